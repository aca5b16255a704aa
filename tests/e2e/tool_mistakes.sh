#!/usr/bin/env bash
# Mistakes a person makes with the host tools, one row each: the command, the
# exit code it must end with and a text its output must contain. Every row
# also shows that the tool said something rather than nothing.
# Arguments: BUILD-DIR SOURCE-DIR BACKEND (the tools are host programs).
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # the tools are host programs
bin="$build/bin"
cd "$work"
export VTSETUP_MACHINE="$work/default-machine"
failures=0

# row EXIT-CODE TEXT COMMAND...: runs COMMAND (10 s at most: nothing may hang).
row() {
  local want="$1" text="$2"; shift 2
  local out rc
  out="$(timeout 10 "$@" 2>&1 </dev/null)"
  rc=$?
  if [ "$rc" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $*"
    echo "   exit code $rc (wanted $want), output:"
    sed 's/^/   | /' <<<"$out"
    echo "   wanted the text: $text"
    failures=$((failures + 1))
  fi
}

# --- fixtures: a payload of two files, a configuration that fits it, a manifest
# (Vantrel.Grid.dll is a real strong-named assembly: it goes into the cache).
# Payloads beside it differ in one file each.
assemblies="$src/tests/support/assemblies"
mkdir -p payload/Grid/Support payload/Bin
echo "read me" > payload/Grid/Support/ReadMe.txt
cp "$assemblies/Vantrel.Grid.dll" payload/Bin/Vantrel.Grid.dll
alt_payload() {  # NAME FILE-FOR-Vantrel.Grid.dll
  mkdir -p "$1/Grid/Support" "$1/Bin"
  cp payload/Grid/Support/ReadMe.txt "$1/Grid/Support/"
  cp "$2" "$1/Bin/Vantrel.Grid.dll"
}
echo "assembly" > text.dll
alt_payload p-text text.dll
alt_payload p-private "$assemblies/Vantrel.Private.dll"
alt_payload p-renamed "$assemblies/de/Vantrel.Grid.resources.dll"
good_xml() {
  cat <<'EOF'
<?xml version="1.0"?>
<Setup FileCount="2" Language="1033">
  <ProductInformation>
    <PublicName>Components</PublicName>
    <Version>15.2.5</Version>
    <Suite>true</Suite>
  </ProductInformation>
  <Products>
    <Product Name="Suite" AddToolBoxIcons="false" ID="1">
      <ProductInformation><PublicName>Suite</PublicName><Suite>true</Suite></ProductInformation>
      <SubProducts><SubProduct Name="Grid" /></SubProducts>
    </Product>
    <Product Name="Grid" AddToolBoxIcons="false" ID="2">
      <ProductInformation><PublicName>Grid</PublicName></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Grid.dll" /></Registrations>
      <Mapping><CopyItem Source="Grid\Support\ReadMe.txt" DestTemplate="[VTSRC]\Grid" /></Mapping>
    </Product>
  </Products>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
EOF
}
# variant NAME SED-SCRIPT [TREE]: the good configuration changed, and a manifest
# for it and the payload TREE (default payload).
variant() {
  good_xml | sed "$2" > "$1.xml"
  printf '{"image": {"host": true}, "records": [{"type": "archive", "tree": "%s"}, {"type": "config", "file": "%s.xml"}]}\n' "${3:-payload}" "$1" > "$1.json"
}
variant good ''
variant endtag 's|<Version>15.2.5</Version>|<Version>15.2.5</Versoin>|'
variant element 's|<Suite>true</Suite>|<Siute>true</Siute>|'
variant name 's|<PublicName>Components</PublicName>|<PublicNme>Components</PublicNme>|'
variant attribute 's|AddToolBoxIcons="false" ID="2"|AddToolBoxIcons="false" ID="2" Desing="true"|'
variant subproduct 's|SubProduct Name="Grid"|SubProduct Name="Gird"|'
variant count 's|FileCount="2"|FileCount="5"|'
variant nocount 's| FileCount="2"||'
variant integer 's|ID="2"|ID="one"|'
variant noeula 's|<Eula>.*</Eula>|<Eula></Eula>|'
# What the program would skip or misread without a word.
variant regtype 's|RegistrationType="Assembly"|RegistrationType="Assembley"|'
variant macro 's|\[VTSRC\]|[VTSCR]|'
variant lowmacro 's|\[VTSRC\]|[vtsrc]|'
variant extramacro 's|\[VTSRC\]\\Grid|[VTSRC]\\[PRODUCT]|'
variant copyfile 's|ReadMe.txt" DestTemplate|ReadMe.md" DestTemplate|'
variant copyfolder 's|Source="Grid\\Support\\ReadMe.txt"|Source="Grid\\Support"|'
variant copynofolder 's|Source="Grid\\Support\\ReadMe.txt"|Source="Grid\\Docs" IsDirectory="true"|'
variant regfile 's|Bin\\Vantrel.Grid.dll|Bin\\Vantrel.Grids.dll|'
variant satellite 's|FileName="Bin\\Vantrel.Grid.dll"|FileName="Bin\\Vantrel.Grid.dll" Locales="de"|'
variant full 's|<Setup FileCount="2"|<Setup Full="True" FileCount="2"|'
variant suiteflag 's|<PublicName>Suite</PublicName><Suite>true</Suite>|<PublicName>Suite</PublicName><Suite>True</Suite>|'
variant twice 's|Name="Suite"|Name="Grid"|; s|SubProduct Name="Grid"|SubProduct Name="Suite"|'
variant noversion '/<Version>/d'
variant badversion 's|<Version>15.2.5</Version>|<Version>15.two.5</Version>|'
variant noproduct '/<Products>/,/<\/Products>/c\  <Products></Products>'
variant notoolbox 's|AddToolBoxIcons="false" ID="2"|ID="2"|'
variant yestoolbox 's|AddToolBoxIcons="false" ID="2"|AddToolBoxIcons="yes" ID="2"|'
variant twotops 's|<SubProducts>.*</SubProducts>||'
variant textdll '' p-text
variant private '' p-private
variant renamed '' p-renamed
good_xml | iconv -f UTF-8 -t UTF-16 > utf16.xml
printf '{"image": {"host": true}, "records": [{"type": "archive", "tree": "payload"}, {"type": "config", "file": "utf16.xml"}]}\n' > utf16.json
{ printf '\xEF\xBB\xBF'; cat good.json; } > bom.json
{ printf '\xEF\xBB\xBF'; good_xml; } > bom.xml
printf '{"image": {"host": true}, "records": [{"type": "archive", "tree": "payload"}, {"type": "config", "file": "bom.xml"}]}\n' > bomxml.json
# Payload trees with entries that are no files: each is named.
tree_case() {  # NAME: a copy of the payload and its manifest
  cp -r payload "$1"
  printf '{"image": {"host": true}, "records": [{"type": "archive", "tree": "%s"}, {"type": "config", "file": "good.xml"}]}\n' "$1" > "$1.json"
}
tree_case t-fifo && mkfifo t-fifo/Grid/pipe
tree_case t-dangling && ln -s nowhere t-dangling/Grid/Support/Gone.txt
tree_case t-loop && ln -s .. t-loop/Grid/Support/Again
tree_case t-links && mkdir -p linked/Bin && mv t-links/Bin/Vantrel.Grid.dll linked/Bin/ && rmdir t-links/Bin &&
  ln -s "$work/linked/Bin" t-links/Bin
tree_case t-closed && mkdir t-closed/Grid/Closed && echo x > t-closed/Grid/Closed/x.txt && chmod 000 t-closed/Grid/Closed
mkdir folder.xml
printf '{"image": {"host": true}, "records": [{"type": "archive", "tree": "payload"}, {"type": "config", "file": "folder.xml"}]}\n' > folder.json
printf '{"image": {"host": true}, "records": [{"type": "archive", "tree": "payload"}, {"type": "config", "file": "missing.xml"}]}\n' > missing.json
printf '{"image": {"host": true}, "records": [{"type": "config", "file": "good.xml"}, {"type": "archive", "tree": "payload"}]}\n' > order.json
printf '{"image": {"host": true},\n "records": [{"type": "archive", "tree": "payload", "level": "five"},\n  {"type": "config", "file": "good.xml"}]}\n' > level.json
printf '{"image": {"host": true},\n "records": [{"type": "archive", "tree": "payload", "levle": 9},\n  {"type": "config", "file": "good.xml"}]}\n' > key.json
printf '{"image": {"host": true},\n "records": [\n  {"type": "archive" "tree": "payload"}]}\n' > syntax.json
"$bin/vtbuild" good.json -o good.exe >/dev/null || { echo "FAIL: the good manifest was refused"; exit 1; }
head -c 2000 good.exe > cut.exe
echo "plain text, no program" > text.exe
mkfifo fifo.exe
mkdir folder.exe

# --- vtsetup
row 0 "usage: vtsetup" "$bin/vtsetup" --help
row 0 "Exit codes:" "$bin/vtsetup" -h
row 2 "usage: vtsetup" "$bin/vtsetup"
row 2 "missing.exe: no such file" "$bin/vtsetup" missing.exe /Q
row 2 "folder.exe: is a folder" "$bin/vtsetup" folder.exe /Q
row 2 "fifo.exe: is not a regular file" "$bin/vtsetup" fifo.exe /Q
row 2 "text.exe: is not a setup file: it holds no Windows program image" "$bin/vtsetup" text.exe
row 2 "cut.exe: is not a setup file: no bundle container" "$bin/vtsetup" cut.exe
row 2 "unknown option --frob" "$bin/vtsetup" --frob good.exe
[ -e "$VTSETUP_MACHINE" ] && { echo "FAIL: vtsetup made a machine for a run it refused"; failures=$((failures + 1)); }
# With standard error on a terminal a failed run that showed nothing says
# why: the recorded errors (a quiet run on a machine whose user is no
# administrator), or where it stopped (a file without bundles).
"$bin/vtmachine" -m "$work/user" create admin=no >/dev/null
row 6 "vtsetup: exit code 6: You don't have Administrative privileges" \
  env VTSETUP_MACHINE="$work/user" script -qec "$bin/vtsetup $work/good.exe /Q /EULA:Accept >/dev/null" /dev/null
row 6 "stopped at \"Init aborted\"; the trace was kept in memory" env VTSETUP_MACHINE="$work/user" script -qec "$bin/vtsetup --no-check $work/text.exe" /dev/null
# An error code comes with its text.
row 6 "Cannot open pipe \\\\.\\pipe\\gone - 2 (" \
  env VTSETUP_MACHINE="$work/pipes" script -qec "$bin/vtsetup $work/good.exe /Q:gone >/dev/null" /dev/null
# A quiet install without the licence accepted says so, on the terminal of
# its progress as well as after a run that showed nothing.
row 5 "vtsetup: exit code 5: the licence agreement was not accepted (add /EULA:Accept)" \
  env VTSETUP_MACHINE="$work/eula" script -qec "$bin/vtsetup $work/good.exe /Q" /dev/null
row 5 "vtsetup: exit code 5: the licence agreement was not accepted (add /EULA:Accept)" \
  env VTSETUP_MACHINE="$work/eula" script -qec "$bin/vtsetup $work/good.exe /Q >/dev/null" /dev/null
# Product and option arguments that match nothing are ignored, and named: in
# the trace, on the terminal of the progress and on standard error.
ignored="Ignored arguments (no product or option has these names): Reprots,Demo:no"
row 0 "vtsetup: $ignored" \
  env VTSETUP_MACHINE="$work/names" script -qec "$bin/vtsetup $work/good.exe /Q /EULA:Accept Reprots Demo:no Grid" /dev/null
row 0 "vtsetup: $ignored" \
  env VTSETUP_MACHINE="$work/names2" script -qec "$bin/vtsetup $work/good.exe /Q /EULA:Accept Reprots Demo:no >/dev/null" /dev/null
mkdir traced
row 0 "::: $ignored" env VTSETUP_MACHINE="$work/names" \
  bash -c "cd traced && '$bin/vtsetup' '$work/good.exe' /Q /EULA:Accept /DEBUG Reprots Demo:no Grid && cat setup_trace.log"
# A machine folder that cannot be made says why.
echo "a file" > afile
row 6 "vtsetup: cannot create the machine directory $work/afile/m: $work/afile is a file, not a folder" \
  env VTSETUP_MACHINE="$work/afile/m" "$bin/vtsetup" good.exe /Q /EULA:Accept
row 6 "vtsetup: cannot create the machine directory $work/afile: a file of that name is in the way" \
  env VTSETUP_MACHINE="$work/afile" "$bin/vtsetup" good.exe /Q /EULA:Accept

# --- vtbuild
row 0 "usage: vtbuild" "$bin/vtbuild" --help
row 2 "no MANIFEST given" "$bin/vtbuild"
row 2 "no OUTPUT given" "$bin/vtbuild" good.json
row 2 "unknown option --frob" "$bin/vtbuild" good.json -o x.exe --frob
row 1 "endtag.xml:5:22: Start-end tags mismatch" "$bin/vtbuild" endtag.json -o x.exe
row 1 "element.xml:6: unknown element <Siute> in <ProductInformation>" "$bin/vtbuild" element.json -o x.exe
row 0 "warning: element.xml:6: unknown element <Siute>" "$bin/vtbuild" element.json -o x.exe --warn
# A bundle without a name would install into the folder all bundles share.
row 1 'name.xml:3: the setup program cannot load it: The bundle name "" is unsafe: it is empty' "$bin/vtbuild" name.json -o x.exe --warn
row 1 "attribute.xml:13: unknown attribute Desing of <Product>" "$bin/vtbuild" attribute.json -o x.exe
row 1 "subproduct.xml:11: the sub-product Gird of Suite names no product" "$bin/vtbuild" subproduct.json -o x.exe
row 1 "count.xml:2: FileCount=\"5\" but the bundle's archive holds 2 files" "$bin/vtbuild" count.json -o x.exe
row 0 "vtbuild: wrote nocount.exe" "$bin/vtbuild" nocount.json -o nocount.exe
# An archive made before is checked against the FileCount of the text behind
# it, read with that text's password; an archive made for another text
# cannot be read with it, which is said.
printf '{"image": {"host": true}, "records": [{"type": "archive", "tree": "payload", "passwordFrom": "count.xml", "saveAs": "count.7z"}]}\n' > save.json
"$bin/vtbuild" save.json -o save.exe >/dev/null || { echo "FAIL: the archive for count.xml was not made"; exit 1; }
printf '{"image": {"host": true}, "records": [{"type": "archive", "file": "count.7z"}, {"type": "config", "file": "count.xml"}]}\n' > prebuilt.json
printf '{"image": {"host": true}, "records": [{"type": "archive", "file": "count.7z"}, {"type": "config", "file": "good.xml"}]}\n' > other.json
row 1 "count.xml:2: FileCount=\"5\" but the bundle's archive holds 2 files" "$bin/vtbuild" prebuilt.json -o x.exe
row 0 "good.xml: the file list of the archive before it cannot be read with this text's password" \
  "$bin/vtbuild" other.json -o x.exe
# On a terminal the packing shows how far it is, and ends on one line.
row 0 "packing records[0]: 2 files, level 5: reading 100%" script -qec "$bin/vtbuild $work/good.json -o $work/p.exe" /dev/null
row 1 "integer.xml:13: 'one' is not a valid integer value for ID" "$bin/vtbuild" integer.json -o x.exe
row 1 "regtype.xml:15: RegistrationType=\"Assembley\" is no kind" "$bin/vtbuild" regtype.json -o x.exe
row 1 "macro.xml:16: DestTemplate=\"[VTSCR]\\Grid\" begins with no path macro" "$bin/vtbuild" macro.json -o x.exe
row 1 "lowmacro.xml:16: DestTemplate=\"[vtsrc]\\Grid\" begins with no path macro" "$bin/vtbuild" lowmacro.json -o x.exe
row 0 "warning: extramacro.xml:16: [PRODUCT] in DestTemplate=\"[VTSRC]\\[PRODUCT]\" is no path macro" \
  "$bin/vtbuild" extramacro.json -o x.exe
row 1 "copyfile.xml:16: Source=\"Grid\\Support\\ReadMe.md\" is no file of the bundle's archive" \
  "$bin/vtbuild" copyfile.json -o x.exe
row 1 "(it is a folder: add IsDirectory=\"true\")" "$bin/vtbuild" copyfolder.json -o x.exe
row 1 "copynofolder.xml:16: Source=\"Grid\\Docs\" is no folder of the bundle's archive" \
  "$bin/vtbuild" copynofolder.json -o x.exe
row 1 "regfile.xml:15: FileName=\"Bin\\Vantrel.Grids.dll\" is not in the bundle's archive" "$bin/vtbuild" regfile.json -o x.exe
row 1 "satellite.xml:15: Locales names de but its satellite Bin\\de\\Vantrel.Grid.resources.dll is not in" \
  "$bin/vtbuild" satellite.json -o x.exe
row 1 "full.xml:2: Full=\"True\" reads as false: only the lower-case word \"true\" counts" "$bin/vtbuild" full.json -o x.exe
row 1 "suiteflag.xml:10: <Suite>True</Suite> reads as false" "$bin/vtbuild" suiteflag.json -o x.exe
row 1 "twice.xml:13: a second product named \"Grid\" (the first is on line 9)" "$bin/vtbuild" twice.json -o x.exe
row 1 "noversion.xml:3: the bundle has no <Version>" "$bin/vtbuild" noversion.json -o x.exe
row 1 "badversion.xml:5: 'two' is not a valid integer value for Version" "$bin/vtbuild" badversion.json -o x.exe
row 1 "noproduct.xml:8: the configuration has no product" "$bin/vtbuild" noproduct.json -o x.exe
row 1 "notoolbox.xml:13: Attribute AddToolBoxIcons is missing" "$bin/vtbuild" notoolbox.json -o x.exe
row 1 "yestoolbox.xml:13: 'yes' is not a valid boolean value for AddToolBoxIcons" "$bin/vtbuild" yestoolbox.json -o x.exe
row 0 "warning: twotops.xml: 2 products are contained by no other (Grid, Suite): the main product" \
  "$bin/vtbuild" twotops.json -o x.exe
row 0 "main product: Grid (of the products no other contains (Grid, Suite), the one whose public name sorts first)" \
  "$bin/vtbuild" twotops.json -o x.exe
row 1 "Bin\\Vantrel.Grid.dll (RegistrationType=\"Assembly\") is not a .NET assembly" "$bin/vtbuild" textdll.json -o x.exe
row 1 "is not strong-named: the assembly cache takes only strong-named assemblies" "$bin/vtbuild" private.json -o x.exe
row 1 "holds the assembly Vantrel.Grid.resources: the assembly cache takes it only as Vantrel.Grid.resources.dll" \
  "$bin/vtbuild" renamed.json -o x.exe
row 1 "utf16.xml: the text is UTF-16 (little-endian); the setup program reads configurations as UTF-8" \
  "$bin/vtbuild" utf16.json -o x.exe
row 0 "vtbuild: wrote x.exe" "$bin/vtbuild" bom.json -o x.exe
row 0 "vtbuild: wrote x.exe" "$bin/vtbuild" bomxml.json -o x.exe
row 1 "t-fifo/Grid/pipe: a FIFO, not a file the archive can hold" "$bin/vtbuild" t-fifo.json -o x.exe
row 1 "t-dangling/Grid/Support/Gone.txt: a link to nothing" "$bin/vtbuild" t-dangling.json -o x.exe
row 1 "t-loop/Grid/Support/Again: a link loop" "$bin/vtbuild" t-loop.json -o x.exe
row 0 "bundle Components 15.2.5: 2 files" "$bin/vtbuild" t-links.json -o x.exe
# --warn turns what it names into warnings, and nothing else.
row 0 "warning: count.xml:2: FileCount=\"5\" but the bundle's archive holds 2 files" "$bin/vtbuild" count.json -o x.exe --warn
row 0 "warning: attribute.xml:13: unknown attribute Desing" "$bin/vtbuild" attribute.json -o x.exe --warn
row 1 "the sub-product Gird of Suite names no product of this configuration (the program refuses the whole bundle" \
  "$bin/vtbuild" subproduct.json -o x.exe --warn
row 1 "full.xml:2: Full=\"True\" reads as false" "$bin/vtbuild" full.json -o x.exe --warn
# A folder the builder cannot read is named (root reads every folder: the
# row runs as an ordinary user where the system can switch to one).
if [ "$(id -u)" -ne 0 ]; then
  row 1 "t-closed/Grid/Closed: cannot read the folder: Permission denied" "$bin/vtbuild" t-closed.json -o x.exe
elif command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  chmod 755 "$work" && chmod -R a+rX "$work" && chmod 000 t-closed/Grid/Closed && chmod 777 "$work"
  row 1 "t-closed/Grid/Closed: cannot read the folder: Permission denied" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$bin/vtbuild" t-closed.json -o "$work/closed.exe"
else
  echo "tool_mistakes: the unreadable folder is not checked (running as root without setpriv)"
fi
# The summary: the main product and how it follows, the products, the files.
row 0 "main product: Suite (the one product no other product contains)" "$bin/vtbuild" good.json -o x.exe
row 0 "Grid: core files, source code" "$bin/vtbuild" good.json -o x.exe
row 1 "noeula.xml: the licence agreement text <Eula> is empty" "$bin/vtbuild" noeula.json -o x.exe
row 1 "folder.xml is a folder, not a file" "$bin/vtbuild" folder.json -o x.exe
row 1 "missing.xml: no such file" "$bin/vtbuild" missing.json -o x.exe
row 1 "order.json:1:39: records[0]: a configuration needs an archive or web record before it" \
  "$bin/vtbuild" order.json -o x.exe
row 1 "level.json:2:53: records[0].level: a number was expected" "$bin/vtbuild" level.json -o x.exe
row 1 "key.json:2:53: records[0].levle: unknown key \"levle\"" "$bin/vtbuild" key.json -o x.exe
row 1 "syntax.json:3:22: expected '}'" "$bin/vtbuild" syntax.json -o x.exe
# The success line is on standard output, nothing on standard error.
"$bin/vtbuild" good.json -o good.exe 2>err.txt | grep_q "vtbuild: wrote good.exe" && [ ! -s err.txt ] ||
  { echo "FAIL: the success line is not alone on standard output"; failures=$((failures + 1)); }

# --- vtmachine
m="$work/m"
row 0 "usage: vtmachine" "$bin/vtmachine" --help
row 2 "usage: vtmachine" "$bin/vtmachine"
row 1 "no machine in $m" "$bin/vtmachine" remove-dotnet4 --machine "$m"
row 1 "cannot create the machine directory $work/afile/m: $work/afile is a file, not a folder" \
  "$bin/vtmachine" create --machine "$work/afile/m"
mkdir closed-machines && chmod 555 closed-machines
if [ "$(id -u)" -ne 0 ]; then
  row 1 "cannot create the machine directory $work/closed-machines/m: Permission denied" \
    "$bin/vtmachine" create --machine "$work/closed-machines/m"
elif command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  chmod 755 "$work"
  row 1 "cannot create the machine directory $work/closed-machines/m: Permission denied" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$bin/vtmachine" create --machine "$work/closed-machines/m"
  row 6 "cannot create the machine directory $work/closed-machines/m: Permission denied" env VTSETUP_MACHINE="$work/closed-machines/m" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$bin/vtsetup" "$work/good.exe" /Q /EULA:Accept
else
  echo "tool_mistakes: the folder that cannot be written is not checked (running as root without setpriv)"
fi
row 0 "$m" "$bin/vtmachine" create --machine "$m"
row 1 "a machine with other settings exists in $m" "$bin/vtmachine" create --machine "$m" windows_version=10.0.19045
row 2 "unknown command frob" "$bin/vtmachine" -m "$m" frob
row 2 "unknown option --frob" "$bin/vtmachine" -m "$m" profile --frob
row 2 "--64 and --32 apply to reg only" "$bin/vtmachine" -m "$m" profile --64
row 1 "unknown setting colour (settings: windows_version" "$bin/vtmachine" -m "$m" set colour=red
row 0 "" "$bin/vtmachine" set admin=no -m "$m"
row 0 "admin=no" "$bin/vtmachine" profile -m "$m"
row 0 "" "$bin/vtmachine" -m "$m" reg add 'HKLM\SOFTWARE\Acme' Name REG_SZ acme
row 0 "acme" "$bin/vtmachine" -m "$m" reg query 'HKEY_LOCAL_MACHINE\SOFTWARE\Acme' Name
row 0 "acme" "$bin/vtmachine" -m "$m" reg query 'SOFTWARE\Acme' Name
row 1 "no such key SOFTWARE\Nothing" "$bin/vtmachine" -m "$m" reg query 'SOFTWARE\Nothing'
row 1 "no such value Missing in SOFTWARE\Acme" "$bin/vtmachine" -m "$m" reg query 'SOFTWARE\Acme' Missing
row 1 "no such value Missing in SOFTWARE\Acme" "$bin/vtmachine" -m "$m" reg delete 'SOFTWARE\Acme' Missing
row 1 "only keys of HKEY_LOCAL_MACHINE" "$bin/vtmachine" -m "$m" reg query 'HKCU\Software'
row 1 "top-level key: deleting it with everything below needs --force" "$bin/vtmachine" -m "$m" reg delete 'HKLM\SOFTWARE'
row 0 "acme" "$bin/vtmachine" -m "$m" reg query 'SOFTWARE\Acme' Name
row 0 "" "$bin/vtmachine" -m "$m" reg add 'HKLM\Scratch'
row 0 "" "$bin/vtmachine" -m "$m" reg delete --force 'HKLM\Scratch'
row 1 "VERSION must be 4.MINOR.BUILD" "$bin/vtmachine" -m "$m" install-dotnet4 four
row 1 "RELEASE must be a positive whole number" "$bin/vtmachine" -m "$m" install-dotnet4 4.6.01055 abc
row 2 "install-dotnet4 takes [VERSION [RELEASE]]" "$bin/vtmachine" -m "$m" install-dotnet4 4.6.01055 1 2
row 0 "" "$bin/vtmachine" -m "$m" lock "$work/good.exe"
row 0 "Z:${work//\//\\}\\good.exe" "$bin/vtmachine" -m "$m" locks

[ "$failures" -eq 0 ] || { echo "$failures mistake(s) not handled"; exit 1; }
echo "tool_mistakes: ok"
