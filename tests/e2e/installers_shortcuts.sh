#!/usr/bin/env bash
# Quiet install, modify and uninstall of a bundle with product installers and
# Start-menu shortcuts on one machine. InstallUtil.exe is the recorder test
# program, placed where the machine's .NET 4 keeps it; it records every
# command line. After the install: the installers ran in their install form
# (a library with an empty demos name), the links are there and read back by
# lnkinfo (an independent reader of the link format) with target, arguments,
# working folder, icon and, on Windows 8 and later, the application identity;
# the demo sources link has its localised name; the ".url" item is a copy.
# The modify takes the demos away: their links go, the rest stays, no
# installer runs. The uninstall runs the installers in their removal form and
# leaves nothing in the Start menu or the registry. The trace shows each step.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
command -v lnkinfo >/dev/null || fail "lnkinfo is missing (Debian liblnk-utils, scripts/install-deps.sh)"
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
if [ "$backend" = host ]; then
  "$host_bin/vtmachine" set windows_version 10.0.19045 >/dev/null || fail "vtmachine set"
  recorder="$build/bin/recorder"
else
  recorder="$build/bin/recorder.exe"
fi
bundle_key='SOFTWARE\Vantrel\Components\v15.2'

# The bundle: the suite Components with Grid (an installer, demos, a tool,
# four menu items) and its library Data (an installer of its own).
payload="$work/payload"
put() { mkdir -p "$(dirname "$payload/$1")"; printf '%s\r\n' "${2:-$1}" > "$payload/$1"; }
# The framework assemblies are real ones: they go into the assembly cache.
"$src/tests/support/assemblies/make.sh" "$payload/Bin" Vantrel.Grid:15.2.5.0 Vantrel.Data:15.2.5.0 ||
  fail "cannot compile the assemblies"
put System/Vantrel.Grid.Setup.dll
put System/Vantrel.Data.Setup.dll
put Grid/Tools/GridThemeEditor.exe
put Grid/Support/Site.url "[InternetShortcut]"
put Grid/Demos/DemoCenter/DemoCenter.exe
put Grid/Demos/DemoCenter/app.ico
cat > "$work/config.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="$(find "$payload" -type f | wc -l)" Language="1033" Full="true">
  <ProductInformation>
    <PublicName>Components</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion><Suite>true</Suite>
  </ProductInformation>
  <Products>
    <Product Name="Components" AddToolBoxIcons="false" ID="100">
      <ProductInformation><PublicName>Components</PublicName><Suite>true</Suite></ProductInformation>
      <SubProducts><SubProduct Name="Grid" /></SubProducts>
    </Product>
    <Product Name="Grid" AddToolBoxIcons="false" ID="101">
      <ProductInformation><PublicName>Vantrel Grid</PublicName><DemosName>GridDemos</DemosName></ProductInformation>
      <SubProducts><SubProduct Name="Data" /></SubProducts>
      <Registrations>
        <Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Grid.dll" />
        <Registration RegistrationType="Installer" FileName="System\Vantrel.Grid.Setup.dll" />
      </Registrations>
      <Menu>
        <MenuItem MenuFolder="" Target="Grid\Demos\DemoCenter\DemoCenter.exe" DisplayName="Demo Center 15.2" Icon="app.ico,2" Arguments="/grid /all" />
        <MenuItem MenuFolder="Grid" Target="Grid\Demos\DemoCenter\..\" DisplayName="Demo Source Code" />
        <MenuItem MenuFolder="Grid\Tools" Target="Grid\Tools\GridThemeEditor.exe" />
        <MenuItem MenuFolder="Grid" Target="Grid\Support\Site.url" DisplayName="Vantrel on the Web" />
      </Menu>
    </Product>
    <Product Name="Data" AddToolBoxIcons="false">
      <Registrations>
        <Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Data.dll" />
        <Registration RegistrationType="Installer" FileName="System\Vantrel.Data.Setup.dll" />
      </Registrations>
    </Product>
  </Products>
  <Eula>Licence agreement for {ProductName}</Eula>
</Setup>
XML
build_setup "$work/setup.exe" "{\"type\": \"archive\", \"tree\": \"$payload\"}, {\"type\": \"config\", \"file\": \"$work/config.xml\"}"
setup="$work/setup.exe"
trace() { tr -d '\r' < "$work/run/setup_trace.log"; }
# The text of the trace lines of one level mark (" ::: ", " ... ", ...).
lines() { trace | grep -F -- "$1" | sed "s/.*$(printf '%s' "$1" | sed 's/[.]/\\./g')//"; }

# Without the licence accepted nothing is installed; the trace names the
# .NET 4 folders, the last of which gets InstallUtil.exe.
run_setup "$setup" /Q /DEBUG; rc=$?
[ "$rc" -eq 5 ] || fail "no licence: exit code $rc"
framework="$(lines ' ::: ' | sed -n 's/ - Yes$//p' | tail -n 1)"
[ -n "$framework" ] || fail "no .NET 4 folder in the trace"
installutil="${framework}InstallUtil.exe"
rm -f "$(host_path "$installutil")"
cp "$recorder" "$(host_path "$installutil")" || fail "cannot place InstallUtil.exe in $framework"
record="$work/record.txt"
if [ "$backend" = host ]; then export VT_RECORD_FILE="$record"; else export VT_RECORD_FILE="$(win_path "$record")"; fi
# InstallUtil.exe's console output reaches the trace.
export VT_RECORD_OUTPUT='Running a transacted installation.\r\nThe Commit phase completed successfully.'
# The recorded command lines without the program, in the order of the lines.
runs() { tr -d '\r' < "$record" 2>/dev/null | sed "s|^InstallUtil.exe \"$(printf '%s' "$installutil" | sed 's/[\\.]/\\&/g')\" ||"; }

# --- install ---
run_setup "$setup" /Q /EULA:Accept /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "install: exit code $rc"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "install: no RootDirectory"
copy="$(reg_value "$bundle_key" SetupFilePath)" || fail "install: no SetupFilePath"
M="$(lines ' ::: DemosDir=' | tail -n 1)"
P="$(lines ' ::: programsmenu=' | tail -n 1)"
[ -n "$M" ] && [ -n "$P" ] || fail "install: no DemosDir or programsmenu line"
trace | grep_q '>>>>>>>>>>>>> UpdateInstallers' || fail "install: no UpdateInstallers step"
trace | grep_q '>>>>>>>>>>>>> UpdateMenu' || fail "install: no UpdateMenu step"
trace | grep_q 'Not done by this version: product' && fail "install: installers still not done"
trace | grep_q 'Not done by this version: shortcuts' && fail "install: shortcuts still not done"
lines ' ::: ' | grep_q -x 'The Commit phase completed successfully.' || fail "install: the installer output is not in the trace"
args() {  # PREFIX COMPONENT DEMOSNAME FILE
  printf '%s/LogToConsole=true /LogFile= /ShowCallStack /InstallDir="%s" /DemosDir="%s" /Version="15.2.5" /Component="%s" /DemosName="%s" "%s"\n' \
    "$1" "${D%\\}" "${M%\\}" "$2" "$3" "$4"
}
# In the order of the product list: Data before Grid.
expected="$(args '' Data '' "${D}System\\Data\\Vantrel.Data.Setup.dll"; args '' Grid GridDemos "${D}System\\Grid\\Vantrel.Grid.Setup.dll")"
[ "$(runs)" = "$expected" ] || fail "install: the installers ran as
$(runs)
not
$expected"
for f in "Demo Center 15.2.lnk" "Grid/Demo Source Code.lnk" "Grid/Tools/GridThemeEditor.lnk" "Grid/Vantrel on the Web.url"; do
  [ -f "$(host_path "$P")/$f" ] || fail "install: no $f in the Start menu"
done
cmp -s "$payload/Grid/Support/Site.url" "$(host_path "$P")/Grid/Vantrel on the Web.url" || fail "install: the .url copy differs"
info="$(lnkinfo "$(host_path "$P")/Demo Center 15.2.lnk" 2>&1)" || fail "lnkinfo: $info"
field() { printf '%s\n' "$info" | sed -n "s/^[[:space:]]*$1[[:space:]]*:[[:space:]]*//p" | head -n 1; }
center="${M}GridDemos\\DemoCenter\\"
[ "$(field 'Local path')" = "${center}DemoCenter.exe" ] || fail "Demo Center link: target $(field 'Local path')"
[ "$(field 'Command line arguments')" = "/grid /all" ] || fail "Demo Center link: arguments $(field 'Command line arguments')"
[ "$(field 'Working directory')" = "$center" ] || fail "Demo Center link: working folder $(field 'Working directory')"
[ "$(field 'Icon location')" = "${center}app.ico" ] || fail "Demo Center link: icon $(field 'Icon location')"
[ "$(field 'Icon index')" = 2 ] || fail "Demo Center link: icon index $(field 'Icon index')"
# The identity is a UTF-16 string of the link's property store. (Wine's link
# object takes the property but does not save it.)
identity=Components_15_2_Demo_Center_15_2
if [ "$backend" = host ]; then
  tr -d '\0' < "$(host_path "$P")/Demo Center 15.2.lnk" | grep_q -a -F "$identity" ||
    fail "Demo Center link: no application identity $identity"
fi
info="$(lnkinfo "$(host_path "$P")/Grid/Demo Source Code.lnk" 2>&1)" || fail "lnkinfo: $info"
[ "$(field 'Local path')" = "${M}GridDemos\\" ] || fail "Demo Source Code link: target $(field 'Local path')"
if [ "$backend" = host ]; then
  ini="$(host_path "$P")/Grid/desktop.ini"
  [ -f "$ini" ] || fail "no desktop.ini beside the demo sources link"
  iconv -f UTF-16 -t UTF-8 "$ini" | tr -d '\r' | grep_q -x -F "Demo Source Code.lnk=@$copy,-101" ||
    fail "desktop.ini: $(iconv -f UTF-16 -t UTF-8 "$ini")"
fi

# --- modify: the demos go ---
: > "$record"
run_setup "$setup" /Q /EULA:Accept Grid Demos:no /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "modify: exit code $rc"
[ -z "$(runs)" ] || fail "modify: installers ran: $(runs)"
[ -e "$(host_path "$P")/Demo Center 15.2.lnk" ] && fail "modify: the Demo Center link is still there"
[ -e "$(host_path "$P")/Grid/Demo Source Code.lnk" ] && fail "modify: the demo sources link is still there"
[ -f "$(host_path "$P")/Grid/Tools/GridThemeEditor.lnk" ] || fail "modify: the tool link is gone"
trace | grep_q -F "del link:${P}Demo Center 15.2.lnk" || fail "modify: no del link line"

# --- uninstall from the setup copy ---
: > "$record"
run_setup "$copy" /Q -U /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall: exit code $rc"
expected="$(args '/u ' Data '' "${D}System\\Data\\Vantrel.Data.Setup.dll"; args '/u ' Grid GridDemos "${D}System\\Grid\\Vantrel.Grid.Setup.dll")"
[ "$(runs)" = "$expected" ] || fail "uninstall: the installers ran as
$(runs)
not
$expected"
trace | grep_q -F "del link dir:${P}Grid\\Tools\\" || fail "uninstall: no del link dir line"
[ -e "$(host_path "$P")" ] && fail "uninstall: the Start-menu folder is still there: $(find "$(host_path "$P")")"
[ -d "$(dirname "$(host_path "$P")")" ] || fail "uninstall: the Start menu's programs folder went too"
reg_has "$bundle_key" && fail "uninstall: the bundle key is still there"
[ -e "$(host_path "$D")" ] && fail "uninstall: the installation folder is still there"
echo "installers_shortcuts: ok"
