#!/usr/bin/env bash
# A quiet install, modify and uninstall of a builder-made setup file whose
# products carry real strong-named assemblies (compiled at test time) and use
# the toolbox, on a machine with .NET 4 and Visual Studio 2015: the assemblies
# enter the machine's assembly cache (the host machine's, or Wine's own fusion
# library), their native images are queued with ngen.exe and toolbox items go
# through toolboxcreator.exe (both the recorder test program, which records
# each command line), toolboxcreator.ini and the assembly folder entry are
# written, the trace shows every step; after the uninstall nothing of it is
# left in the cache or the registry. Under Wine the cache actions' own
# round-trip test also runs against Wine's fusion first.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
command -v mcs >/dev/null || fail "mcs (mono-mcs) is missing"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start

if [ "$backend" = host ]; then recorder="$build/bin/recorder"; else recorder="$build/bin/recorder.exe"; fi
[ -f "$recorder" ] || fail "no recorder at $recorder"
token=2c96f1ebd897f21a
gac="$(host_path 'C:\Windows\Microsoft.NET\assembly\GAC_MSIL')"
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
folders_key='SOFTWARE\Microsoft\.NETFramework\v4.0.30319\AssemblyFoldersEx\Vantrel Components 15.2'
changes_key='SOFTWARE\Microsoft\Fusion\GACChangeNotification\Default'

if [ "$backend" != host ]; then
  out="$("$src/scripts/wine-run" "$build/bin/vt_test_actions.exe" \
    --gtest_filter='AssemblyCacheActions.AnAssemblyInstalledThenRemovedLeavesNoFolderAndNoChangeValue' 2>&1)"
  grep -q '\[  PASSED  \] 1 test' <<<"$out" && ! grep -q SKIPPED <<<"$out" ||
    { echo "$out"; fail "the cache round trip against Wine's fusion"; }
fi

# The machine: ngen.exe is the recorder; Visual Studio 2015 is installed.
for framework in Framework Framework64; do
  ngen="$(host_path "C:\\Windows\\Microsoft.NET\\$framework\\v4.0.30319\\ngen.exe")"
  [ -f "$ngen" ] && { cp --remove-destination "$recorder" "$ngen" || fail "cannot place ngen.exe"; }
done
if [ "$backend" = host ]; then
  "$host_bin/vtmachine" install-ide VS140 >/dev/null || fail "vtmachine install-ide"
else
  mkdir -p "$(host_path 'C:\VS14')" && cp "$recorder" "$(host_path 'C:\VS14')/devenv.exe"
  "$VT_WINE64" reg add 'HKLM\SOFTWARE\Microsoft\VisualStudio\14.0' /v InstallDir /d 'C:\VS14\' /reg:32 /f \
    </dev/null >/dev/null 2>&1 || fail "cannot register Visual Studio"
fi
record="$work/record.txt"
if [ "$backend" = host ]; then export VT_RECORD_FILE="$record"; else export VT_RECORD_FILE="$(win_path "$record")"; fi

# The bundle: a suite whose products Grid and Charts use the toolbox (its
# product list keeps them in name order).
payload="$work/payload"
"$src/tests/support/assemblies/make.sh" "$payload/Bin" Vantrel.Grid:15.2.5.0::2000 Vantrel.Grid:15.2.5.0:de \
  Vantrel.Charts:15.2.5.0::1000 Vantrel.Editors:15.2.5.0 || fail "cannot compile the assemblies"
"$src/tests/support/assemblies/make.sh" "$payload/System" Vantrel.Charts.Setup:15.2.5.0 || fail "mcs"
mkdir -p "$payload/Common/Tools" "$payload/Grid/Support"
cp "$recorder" "$payload/Common/Tools/toolboxcreator.exe"
echo 'Grid' > "$payload/Grid/Support/ReadMe.txt"
cat > "$work/setup.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="$(find "$payload" -type f | wc -l)" Language="1033" Full="true">
  <ProductInformation>
    <PublicName>Components</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion>
    <Suite>true</Suite><VSRegistration>VS140;</VSRegistration>
  </ProductInformation>
  <Products>
    <Product Name="Components" AddToolBoxIcons="false" ID="100">
      <ProductInformation><PublicName>Vantrel Components</PublicName><Suite>true</Suite></ProductInformation>
      <SubProducts><SubProduct Name="Grid" /><SubProduct Name="Charts" /><SubProduct Name="Editors" /></SubProducts>
    </Product>
    <Product Name="Grid" AddToolBoxIcons="true" ID="101">
      <ProductInformation><PublicName>Vantrel Grid</PublicName><DemosName>Grid</DemosName></ProductInformation>
      <Registrations>
        <Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Grid.dll" Locales="de" Ngen="1" />
      </Registrations>
    </Product>
    <Product Name="Charts" AddToolBoxIcons="true" ID="102">
      <ProductInformation><PublicName>Vantrel Charts</PublicName><DemosName>Charts</DemosName></ProductInformation>
      <Registrations>
        <Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Charts.dll" />
        <Registration RegistrationType="CustomAssembly" FileName="System\Vantrel.Charts.Setup.dll" Ngen="2" />
      </Registrations>
    </Product>
    <Product Name="Editors" AddToolBoxIcons="false" ID="103">
      <ProductInformation><PublicName>Vantrel Editors</PublicName></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Editors.dll" /></Registrations>
    </Product>
  </Products>
  <Eula>Licence agreement for {ProductName}</Eula>
</Setup>
XML
build_setup "$work/setup.exe" "{\"type\": \"archive\", \"tree\": \"$payload\"}, {\"type\": \"config\", \"file\": \"$work/setup.xml\"}"

# The trace of the last run: beside the setup copy in the installation folder.
trace() { tr -d '\r' < "$hD/setup.log"; }
in_trace() { trace | grep_q -F -- "$1" || fail "$2: the trace has no line with: $1"; }
# The recorded command lines of one program since the last call, in order.
recorded() {  # PROGRAM
  tr -d '\r' < "$record" 2>/dev/null | grep "^$1 " | sed "s/^$1 \"[^\"]*\" //"
}
# The queued native images are compiled by an ngen started without waiting
# ("eqi"): its record may come a moment after the setup has ended.
wait_for_eqi() {
  local i
  for i in $(seq 100); do
    recorded ngen.exe | grep_q -x 'eqi 2' && return 0
    sleep 0.1
  done
  return 0
}
# Wine's fusion reads no culture from an assembly: it files the satellite
# Vantrel.Grid.resources as culture-neutral (Windows and the host machine put
# "de" into the folder's name), and the program's removal, which names the
# culture, does not find it there. Under Wine the satellite is looked for
# where Wine files it, and its removal is not checked.
entry() {  # NAME CULTURE: the cache file of an assembly
  if [ "$backend" = host ]; then
    echo "$gac/$1/v4.0_15.2.5.0_$2_$token/$1.dll"
  else
    echo "$gac/$1/v4.0_15.2.5.0__$token/$1.dll"
  fi
}
# NAME CULTURE: whether the change-notification value is there. Host machines
# record it as the runtime does on Windows; Wine's fusion records none, so
# under Wine the value counts as there for the install and as gone after.
change_value() {
  [ "$backend" = host ] || return 0
  "$host_bin/vtmachine" reg --64 query "$changes_key" "$1,15.2.5.0,$2,$token,msil" >/dev/null 2>&1
}
change_value_left() {
  [ "$backend" = host ] || return 1
  change_value "$@"
}

# Install.
rm -f "$record"
run_setup "$work/setup.exe" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "install: exit code $rc"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "no RootDirectory"
hD="$(host_path "$D")"
F="${D}Bin\\Framework\\"
S="${D}System\\Charts\\"
for a in Vantrel.Grid: Vantrel.Grid.resources:de Vantrel.Charts: Vantrel.Editors: Vantrel.Charts.Setup:; do
  name="${a%%:*}" culture="${a#*:}"
  [ -f "$(entry "$name" "$culture")" ] || fail "install: $name is not in the cache at $(entry "$name" "$culture")"
  change_value "$name" "$culture" || fail "install: no change-notification value for $name"
done
expected_ngen="install \"${F}Vantrel.Grid.dll\" /NoDependencies /Version:v4.0.30319 /queue:1 /nologo
install \"${S}Vantrel.Charts.Setup.dll\" /NoDependencies /Version:v4.0.30319 /queue:2 /nologo"
[ "$(recorded ngen.exe | grep -v '^eqi 2$' | sort)" = "$(sort <<<"$expected_ngen")" ] ||
  fail "install: ngen commands: $(recorded ngen.exe)"
[ "$(recorded ngen.exe | tail -n 1)" = "eqi 2" ] || fail "install: eqi 2 is not the last ngen command"
[ "$(recorded ngen.exe | grep -c '^eqi 2$')" = 1 ] || fail "install: eqi 2 not once"
tail_args="/PATH:\"${F%\\}\" /SLPATH:\"${D}Bin\\Silverlight\" /WINRTPATH:\"${D}Bin\\WinRT\" /COMPONENTSXML:\"${D}Tools\\components.xml\""
[ "$(recorded toolboxcreator.exe)" = "/Q  /APP:Charts;Grid $tail_args" ] ||
  fail "install: toolboxcreator: $(recorded toolboxcreator.exe)"
[ "$(cat "$hD/Tools/toolboxcreator.ini")" = "$(printf 'Charts;Grid\r')" ] || fail "install: toolboxcreator.ini"
reg_has "$folders_key" || fail "install: no assembly folder entry"
in_trace ">>>>>>>>>>>>> UpdateToolbox" install
in_trace "ExecuteApp: ${D}Tools\\toolboxcreator.exe /Q  /APP:Charts;Grid" install
in_trace "StartApp: " install
in_trace "eqi 2" install
in_trace "==[Install complete]" install

# Modify: Charts goes. Its own assembly and its native image go, its framework
# assembly stays with the suite; the toolbox loses Charts and keeps Grid.
rm -f "$record"
run_setup "$work/setup.exe" /Q /EULA:Accept Charts:no; rc=$?
[ "$rc" -eq 0 ] || fail "modify: exit code $rc"
[ -e "$gac/Vantrel.Charts.Setup" ] && fail "modify: Vantrel.Charts.Setup is still in the cache"
change_value_left Vantrel.Charts.Setup "" && fail "modify: the change-notification value of Vantrel.Charts.Setup is left"
[ -f "$(entry Vantrel.Charts "")" ] || fail "modify: the framework assembly Vantrel.Charts left the cache"
[ -f "$(entry Vantrel.Grid "")" ] || fail "modify: Vantrel.Grid left the cache"
wait_for_eqi
[ "$(recorded ngen.exe)" = "uninstall \"${S}Vantrel.Charts.Setup.dll\" /nologo
eqi 2" ] || fail "modify: ngen commands: $(recorded ngen.exe)"
[ "$(recorded toolboxcreator.exe)" = "/Q /REMOVE  /APP:Charts $tail_args
/Q  /APP:Grid $tail_args" ] || fail "modify: toolboxcreator: $(recorded toolboxcreator.exe)"
[ "$(cat "$hD/Tools/toolboxcreator.ini")" = "$(printf 'Grid\r')" ] || fail "modify: toolboxcreator.ini"

# Uninstall: nothing is left in the cache or the registry.
rm -f "$record"
run_setup "$work/setup.exe" /Q -U /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall: exit code $rc"
for name in Vantrel.Grid Vantrel.Grid.resources Vantrel.Charts Vantrel.Editors Vantrel.Charts.Setup; do
  [ "$backend" != host ] && [ "$name" = Vantrel.Grid.resources ] && continue
  [ -e "$gac/$name" ] && fail "uninstall: $gac/$name is left"
done
for a in Vantrel.Grid: Vantrel.Grid.resources:de Vantrel.Charts: Vantrel.Editors:; do
  change_value_left "${a%%:*}" "${a#*:}" && fail "uninstall: the change-notification value of ${a%%:*} is left"
done
wait_for_eqi
[ "$(recorded ngen.exe)" = "uninstall \"${F}Vantrel.Grid.dll\" /nologo
eqi 2" ] || fail "uninstall: ngen commands: $(recorded ngen.exe)"
[ "$(recorded toolboxcreator.exe)" = "/Q /REMOVE  /APP:Grid $tail_args" ] ||
  fail "uninstall: toolboxcreator: $(recorded toolboxcreator.exe)"
reg_has "$folders_key" && fail "uninstall: the assembly folder entry is left"
reg_has "$bundle_key" && fail "uninstall: the bundle key is left"
# The installation folder is gone with its trace: /DEBUG kept one in the run's folder.
trace() { tr -d '\r' < "$work/run/setup_trace.log"; }
in_trace "StartApp: " uninstall
in_trace "ExecuteApp: ${D}Tools\\toolboxcreator.exe /Q /REMOVE  /APP:Grid" uninstall
trace | grep_q -i -F "Directory C:\\windows\\Microsoft.NET\\assembly\\GAC_MSIL\\Vantrel.Grid deleted" ||
  fail "uninstall: the trace does not show the cache folder of Vantrel.Grid deleted"
echo "assembly_cache_toolbox: ok"
