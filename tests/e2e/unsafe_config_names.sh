#!/usr/bin/env bash
# Names in a configuration that would take a path out of its folder, one row
# for each value that becomes a path (each row with another kind of bad
# name): the builder refuses the configuration with its file and line, and
# the setup program, on a setup file packed without the builder's check,
# refuses to load it with "Cannot initialize setup - " and the value, exit
# code 6, and leaves the machine's folders alone.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
failures=0
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
machine_start
cd "$work"

# A payload holding everything the good configuration names.
mkdir -p payload/Bin payload/System payload/Sources/Shared payload/Sources/Grid
"$src/tests/support/assemblies/make.sh" payload/Bin Vantrel.Grid:15.2.5.0 Vantrel.Grid:15.2.5.0:de \
  Vantrel.Grid:15.2.5.0:zh-Hans Grid.Setup:15.2.5.0 >/dev/null || fail "cannot compile the assemblies"
echo "registration" > payload/System/Vantrel.Registration.txt
echo "class Shared {}" > payload/Sources/Shared/Shared.cs
echo "class Grid {}" > payload/Sources/Grid/Grid.cs
# Every value that becomes a path, each on a line of its own.
cat > template.xml <<'XML'
<?xml version="1.0"?>
<Setup FileCount="{FILECOUNT}" Language="1033">
<ProductInformation>
<PublicName>{BUNDLE}</PublicName>
<Version>15.2.5</Version>
<DisplayVersion>{DISPLAYVERSION}</DisplayVersion>
<RootMenuName>{MENUNAME}</RootMenuName>
<DemosName>{BUNDLEDEMOS}</DemosName>
<Suite>true</Suite>
</ProductInformation>
<CustomTools>
<CustomTool Name="Tool" File="{TOOLFILE}" RegistryKey="SOFTWARE\VantrelTool" Exe="{File}" />
</CustomTools>
<Products>
<Product Name="{PRODUCT}" AddToolBoxIcons="false" ID="1">
<ProductInformation><PublicName>Vantrel Grid</PublicName>
<DemosName>{DEMOS}</DemosName>
</ProductInformation>
<Registrations>
<Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Grid.dll" Locales="{CULTURES}" />
<Registration RegistrationType="Installer" FileName="{REGFILE}" />
</Registrations>
<Menu>
<MenuItem Target="Grid\Demos\GridDemo.exe" MenuFolder="{MENUFOLDER}" />
<MenuItem Target="Grid\Demos\GridDemo.exe" DisplayName="{SHORTCUT}" />
</Menu>
<Mapping>
<CopyItem Source="System\Vantrel.Registration.txt" DestTemplate="[VTSYS]" Component="{COMPONENT}" />
<CopyItem Source="{COPYSOURCE}" DestTemplate="[VTSHAREDSRC]" IsDirectory="true" />
<CopyItem Source="Sources\Grid" DestTemplate="{COPYDEST}" IsDirectory="true" />
</Mapping>
</Product>
<Product Name="{LIBRARY}" AddToolBoxIcons="false" />
</Products>
<Eula>Licence for {ProductName}</Eula>
</Setup>
XML
declare -A good=(
  [BUNDLE]=Components [DISPLAYVERSION]=v15.2 [MENUNAME]='Vantrel Components' [BUNDLEDEMOS]=Demos
  [PRODUCT]=Grid [LIBRARY]=Data [DEMOS]=GridDemos [CULTURES]='de;zh-Hans' [MENUFOLDER]='Demos\Tools'
  [SHORTCUT]='Grid Demo' [COMPONENT]=Grid [REGFILE]='Bin\Grid.Setup.dll' [COPYSOURCE]='Sources\Shared'
  [COPYDEST]='[VTSRC]\Shared' [TOOLFILE]='Setup\GridTool.exe' [FILECOUNT]="$(find payload -type f | wc -l)")
# config FILE [NAME VALUE]: the template with the good values, NAME set to VALUE.
config() {
  local text name value
  text="$(cat template.xml)"
  for name in "${!good[@]}"; do
    value="${good[$name]}"
    [ "$name" = "${2:-}" ] && value="$3"
    text="${text//"{$name}"/"$value"}"
  done
  printf '%s\n' "$text" > "$1"
}
if [ "$backend" = host ]; then image='{"host": true}'; else image="{\"file\": \"$build/bin/setup.exe\"}"; fi
manifest() {  # JSON XML CHECK
  printf '{"image": %s, "records": [{"type": "archive", "tree": "payload"}, {"type": "config", "file": "%s", "check": %s}]}\n' \
    "$image" "$2" "$3" > "$1"
}

# The good configuration builds and loads (the quiet run gets past loading it).
config good.xml
manifest good.json good.xml true
"$host_bin/vtbuild" good.json -o good.exe >/dev/null 2>err.txt || fail "builder refused the good configuration: $(cat err.txt)"

# The machine's folders the bad names point at: none may change.
program_files="$(host_path 'C:\Program Files (x86)')"
documents="$(host_path 'C:\Users\Public\Documents')"
snapshot() { find "$program_files" "$documents" 2>/dev/null | sort; }
snapshot > before.txt
[ -s before.txt ] || fail "the folders $program_files and $documents are not on the machine"

# row NAME VALUE NAMED: NAME set to VALUE; the messages name NAMED.
row() {
  local name="$1" value="$2" named="$3" line out rc
  line="$(grep -n "{$name}" template.xml | head -n 1 | cut -d: -f1)"
  config "bad-$name.xml" "$name" "$value"
  manifest "checked-$name.json" "bad-$name.xml" true
  out="$("$host_bin/vtbuild" "checked-$name.json" -o "checked-$name.exe" 2>&1)"
  rc=$?
  if [ "$rc" -eq 0 ] || ! grep -qF -- "bad-$name.xml:$line: " <<<"$out" || ! grep -qF -- "\"$named\" is unsafe" <<<"$out"; then
    echo "FAIL: $name=$value: the builder (exit code $rc) did not refuse it at bad-$name.xml:$line:"
    sed 's/^/   | /' <<<"$out"
    failures=$((failures + 1))
  fi
  manifest "unchecked-$name.json" "bad-$name.xml" false
  "$host_bin/vtbuild" "unchecked-$name.json" -o "bad-$name.exe" >/dev/null 2>err.txt ||
    fail "builder without the check: $(cat err.txt)"
  rm -f "$work/run/setup_trace.log"
  run_setup "$work/bad-$name.exe" /Q /EULA:Accept /DEBUG
  rc=$?
  if [ "$rc" -ne 6 ] || ! grep -qF -- "Cannot initialize setup - " "$work/run/setup_trace.log" 2>/dev/null ||
    ! grep -qF -- "\"$named\" is unsafe" "$work/run/setup_trace.log"; then
    echo "FAIL: $name=$value: the setup program ended with exit code $rc (wanted 6) and its trace says:"
    grep -F 'Cannot initialize' "$work/run/setup_trace.log" 2>/dev/null | sed 's/^/   | /'
    failures=$((failures + 1))
  fi
}

ctrl="$(printf 'Grid\001')"
row BUNDLE '..\..\..' '..\..\..'
row DISPLAYVERSION 'v15.2\..\..' 'v15.2\..\..'
row MENUNAME '..\..\..\..\Windows' '..\..\..\..\Windows'
row BUNDLEDEMOS 'Demos.' 'Demos.'
row PRODUCT 'C:' 'C:'
row LIBRARY 'NUL' 'NUL'
row DEMOS '..\..' '..\..'
row CULTURES 'de;com1.txt' 'com1.txt'
row MENUFOLDER '..\..\..\Windows' '..\..\..\Windows'
row SHORTCUT '..\..\Windows\evil' '..\..\Windows\evil'
row COMPONENT "$ctrl" "$ctrl"
row REGFILE 'Bin\..\..\Grid.Setup.dll' 'Bin\..\..\Grid.Setup.dll'
row COPYSOURCE '\\server\share\x' '\\server\share\x'
row COPYDEST '[VTSRC]\..\..\..\Windows' '[VTSRC]\..\..\..\Windows'
row TOOLFILE 'Tools*\x.exe' 'Tools*\x.exe'

snapshot > after.txt
diff before.txt after.txt >/dev/null || { echo "FAIL: the machine's folders changed:"; diff before.txt after.txt | head; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "unsafe_config_names: ok"
