#!/usr/bin/env bash
# A bundle that is not a suite: its main product Studio holds the products
# Grid and Charts, and every product's tools and demos share one tools folder
# and one demos folder. A modify with Demos:no takes Studio's own demos out of
# the shared demos folder and nothing else: Grid and Charts keep their demos
# selected (the registry says so) and their files stay byte for byte. A
# second run of the same modify changes nothing.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
bundle_key='SOFTWARE\Vantrel\Studio\v15.2'

payload="$work/payload"
put() { mkdir -p "$(dirname "$payload/$1")" && head -c "$2" /dev/urandom > "$payload/$1"; }
"$src/tests/support/assemblies/make.sh" "$payload/Bin" Vantrel.Studio:15.2.5.0::20000 Vantrel.Grid:15.2.5.0::30000 \
  Vantrel.Charts:15.2.5.0::25000 || fail "cannot compile the assemblies"
put Common/Tools/LicenseInfo.exe 3000
for p in Studio Grid Charts; do
  put "$p/Tools/$p-Tool.exe" 4000
  put "$p/Support/$p-ReadMe.txt" 500
  put "$p/Demos/${p}Demo/Program.cs" 1500
done
cat > "$work/studio.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="$(find "$payload" -type f | wc -l)" Language="1033" Full="true">
  <ProductInformation>
    <PublicName>Studio</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion>
    <VSRegistration>VS140;</VSRegistration>
  </ProductInformation>
  <Products>
    <Product Name="Studio" AddToolBoxIcons="false" ID="200">
      <ProductInformation><PublicName>Vantrel Studio</PublicName><DemosName>Studio</DemosName></ProductInformation>
      <SubProducts><SubProduct Name="Grid" /><SubProduct Name="Charts" /></SubProducts>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Studio.dll" /></Registrations>
    </Product>
    <Product Name="Grid" AddToolBoxIcons="false" ID="201">
      <ProductInformation><PublicName>Vantrel Grid</PublicName><DemosName>Grid</DemosName></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Grid.dll" /></Registrations>
    </Product>
    <Product Name="Charts" AddToolBoxIcons="false" ID="202">
      <ProductInformation><PublicName>Vantrel Charts</PublicName><DemosName>Charts</DemosName></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Charts.dll" /></Registrations>
    </Product>
  </Products>
  <Eula>Licence agreement</Eula>
</Setup>
XML
build_setup "$work/studio.exe" "{\"type\": \"archive\", \"tree\": \"$payload\"}, {\"type\": \"config\", \"file\": \"$work/studio.xml\"}"

run_setup "$work/studio.exe" /Q /EULA:Accept; rc=$?
check_rc 0 "$rc" "install"
D="$(host_path "$(reg_value "$bundle_key" RootDirectory)")" || fail "nothing installed"
M="$(host_path "$(tr -d '\r' < "$D/studio.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)")"
[ -n "$M" ] && [ -d "$M" ] || fail "no demos folder ($M)"
for p in Studio Grid Charts; do
  cmp -s "$payload/$p/Demos/${p}Demo/Program.cs" "$M/${p}Demo/Program.cs" || fail "install: $p's demo"
  cmp -s "$payload/$p/Tools/$p-Tool.exe" "$D/Tools/$p-Tool.exe" || fail "install: $p's tool"
  [ "$(reg_value "$bundle_key\\$p" Demos)" = 1 ] || fail "install: $p has no demos in the registry"
done

# state: the files below both folders and every value under the bundle key.
state() {
  (cd "$D" && find . -type f ! -name '*.log' -exec md5sum {} + | sort)
  (cd "$M" && find . -type f -exec md5sum {} + | sort)
  for p in Studio Grid Charts; do echo "$p Demos=$(reg_value "$bundle_key\\$p" Demos) SourceCode=$(reg_value "$bundle_key\\$p" SourceCode)"; done
}
for round in 1 2; do
  run_setup "$D/studio.exe" /Q Demos:no; rc=$?
  check_rc 0 "$rc" "modify Demos:no (run $round)"
  for p in Grid Charts; do
    cmp -s "$payload/$p/Demos/${p}Demo/Program.cs" "$M/${p}Demo/Program.cs" ||
      fail "Demos:no (run $round): $p's demos, still selected, are gone"
    [ "$(reg_value "$bundle_key\\$p" Demos)" = 1 ] || fail "Demos:no (run $round): $p's Demos value"
    cmp -s "$payload/$p/Tools/$p-Tool.exe" "$D/Tools/$p-Tool.exe" || fail "Demos:no (run $round): $p's tool"
  done
  [ ! -e "$M/StudioDemo" ] || fail "Demos:no (run $round): Studio's demos stay: $(find "$M/StudioDemo")"
  [ "$(reg_value "$bundle_key\\Studio" Demos)" = 0 ] || fail "Demos:no (run $round): Studio's Demos value"
  if [ "$round" = 1 ]; then state > "$work/state-1.txt"; else state > "$work/state-2.txt"; fi
done
cmp -s "$work/state-1.txt" "$work/state-2.txt" || { diff "$work/state-1.txt" "$work/state-2.txt"; fail "the second modify changed something"; }
echo "plain_bundle_modify: ok"
