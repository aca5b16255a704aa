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
mkdir -p payload/Grid/Support payload/Bin
echo "read me" > payload/Grid/Support/ReadMe.txt
echo "assembly" > payload/Bin/Vantrel.Grid.dll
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
    </Product>
  </Products>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
EOF
}
# variant NAME SED-SCRIPT: the good configuration changed, and a manifest for it.
variant() {
  good_xml | sed "$2" > "$1.xml"
  printf '{"image": {"host": true}, "records": [{"type": "archive", "tree": "payload"}, {"type": "config", "file": "%s.xml"}]}\n' "$1" > "$1.json"
}
variant good ''
variant endtag 's|<Version>15.2.5</Version>|<Version>15.2.5</Versoin>|'
variant element 's|<PublicName>Components</PublicName>|<PublicNme>Components</PublicNme>|'
variant attribute 's|AddToolBoxIcons="false" ID="2"|AddToolBoxIcons="false" ID="2" Desing="true"|'
variant subproduct 's|SubProduct Name="Grid"|SubProduct Name="Gird"|'
variant count 's|FileCount="2"|FileCount="5"|'
variant nocount 's| FileCount="2"||'
variant integer 's|ID="2"|ID="one"|'
variant noeula 's|<Eula>.*</Eula>|<Eula></Eula>|'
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

# --- vtbuild
row 0 "usage: vtbuild" "$bin/vtbuild" --help
row 2 "no MANIFEST given" "$bin/vtbuild"
row 2 "no OUTPUT given" "$bin/vtbuild" good.json
row 2 "unknown option --frob" "$bin/vtbuild" good.json -o x.exe --frob
row 1 "endtag.xml:5:22: Start-end tags mismatch" "$bin/vtbuild" endtag.json -o x.exe
row 1 "element.xml:4: unknown element <PublicNme> in <ProductInformation>" "$bin/vtbuild" element.json -o x.exe
row 0 "warning: element.xml:4: unknown element <PublicNme>" "$bin/vtbuild" element.json -o x.exe --warn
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
row 1 "integer.xml: the setup program cannot load it: 'one' is not a valid integer value for ID" \
  "$bin/vtbuild" integer.json -o x.exe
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
