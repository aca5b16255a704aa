#!/usr/bin/env bash
# Modifies that remove part of a bundle whose products share folders. In a
# bundle that is not a suite every product's tools and demos share one tools
# folder and one demos folder; in a suite bundle the demos folder holds a
# sub-folder per product.
# 1. Studio, whose main product Studio (not a suite either) holds Grid and
#    Charts: a modify with Demos:no takes Studio's own demos out of the shared
#    demos folder and nothing else: Grid and Charts keep their demos selected
#    (the registry says so) and their files stay byte for byte.
# 2. Kit, whose main product is a suite of Grid and Charts: a modify with
#    Grid:no takes Grid's tools, demos and support files out (no empty folder
#    of them stays) and its key; Charts keeps every file and its key.
# 3. Atlas, the same products as Studio in a suite bundle (each product's
#    demos in a sub-folder of the demos folder): Demos:no takes Studio's demos
#    folder and keeps Grid's and Charts', whose demos stay selected.
# A second run of each modify changes nothing.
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

# --- 2. Kit: a suite product in a bundle that is not a suite.
kit_key='SOFTWARE\Vantrel\Kit\v15.2'
sed -e 's|<PublicName>Studio</PublicName>|<PublicName>Kit</PublicName>|' \
    -e 's|<Product Name="Studio" AddToolBoxIcons="false" ID="200">|<Product Name="Kit" AddToolBoxIcons="false" ID="210">|' \
    -e 's|<PublicName>Vantrel Studio</PublicName><DemosName>Studio</DemosName>|<PublicName>Vantrel Kit</PublicName><Suite>true</Suite>|' "$work/studio.xml" > "$work/kit.xml"
grep_q -F '<Suite>true</Suite>' "$work/kit.xml" || fail "the Kit configuration"
mv "$payload/Studio" "$payload/Kit"
build_setup "$work/kit.exe" "{\"type\": \"archive\", \"tree\": \"$payload\"}, {\"type\": \"config\", \"file\": \"$work/kit.xml\"}"
run_setup "$work/kit.exe" /Q /EULA:Accept; rc=$?
check_rc 0 "$rc" "install of Kit"
D="$(host_path "$(reg_value "$kit_key" RootDirectory)")" || fail "Kit: nothing installed"
M="$(host_path "$(tr -d '\r' < "$D/kit.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)")"
[ -n "$M" ] && [ -d "$M" ] || fail "Kit: no demos folder ($M)"
for p in Grid Charts; do
  cmp -s "$payload/$p/Demos/${p}Demo/Program.cs" "$M/${p}Demo/Program.cs" || fail "Kit install: $p's demo"
  cmp -s "$payload/$p/Tools/$p-Tool.exe" "$D/Tools/$p-Tool.exe" || fail "Kit install: $p's tool"
  cmp -s "$payload/$p/Support/$p-ReadMe.txt" "$D/Support/$p/$p-ReadMe.txt" || fail "Kit install: $p's support file"
done
kit_state() {
  (cd "$D" && find . ! -name '*.log' | sort | while read -r f; do if [ -f "$f" ]; then md5sum "$f"; else echo "dir $f"; fi; done)
  (cd "$M" && find . | sort | while read -r f; do if [ -f "$f" ]; then md5sum "$f"; else echo "dir $f"; fi; done)
  for p in Grid Charts; do
    if reg_has "$kit_key\\$p"; then echo "$p Demos=$(reg_value "$kit_key\\$p" Demos) SourceCode=$(reg_value "$kit_key\\$p" SourceCode)"; else echo "$p -"; fi
  done
}
for round in 1 2; do
  run_setup "$D/kit.exe" /Q Grid:no; rc=$?
  check_rc 0 "$rc" "Kit: modify Grid:no (run $round)"
  cmp -s "$payload/Charts/Tools/Charts-Tool.exe" "$D/Tools/Charts-Tool.exe" || fail "Grid:no (run $round): Charts' tool"
  cmp -s "$payload/Charts/Demos/ChartsDemo/Program.cs" "$M/ChartsDemo/Program.cs" || fail "Grid:no (run $round): Charts' demo"
  cmp -s "$payload/Charts/Support/Charts-ReadMe.txt" "$D/Support/Charts/Charts-ReadMe.txt" ||
    fail "Grid:no (run $round): Charts' support file"
  [ "$(reg_value "$kit_key\\Charts" Demos)" = 1 ] || fail "Grid:no (run $round): the Charts key"
  for gone in "$D/Tools/Grid-Tool.exe" "$M/GridDemo" "$D/Support/Grid"; do
    [ ! -e "$gone" ] || fail "Grid:no (run $round): $gone stays"
  done
  ! reg_has "$kit_key\\Grid" || fail "Grid:no (run $round): the Grid key stays"
  kit_state > "$work/kit-state-$round.txt"
done
cmp -s "$work/kit-state-1.txt" "$work/kit-state-2.txt" ||
  { diff "$work/kit-state-1.txt" "$work/kit-state-2.txt"; fail "the second Grid:no changed something"; }

# --- 3. Atlas: a main product that is not a suite, in a suite bundle.
atlas_key='SOFTWARE\Vantrel\Atlas\v15.2'
mv "$payload/Kit" "$payload/Studio"
sed -e 's|<PublicName>Studio</PublicName><Version>|<PublicName>Atlas</PublicName><Version>|' \
    -e 's|<DisplayVersion>v15.2</DisplayVersion>|<DisplayVersion>v15.2</DisplayVersion><Suite>true</Suite>|' \
    "$work/studio.xml" > "$work/atlas.xml"
grep_q -F '<PublicName>Atlas</PublicName>' "$work/atlas.xml" || fail "the Atlas configuration"
build_setup "$work/atlas.exe" "{\"type\": \"archive\", \"tree\": \"$payload\"}, {\"type\": \"config\", \"file\": \"$work/atlas.xml\"}"
run_setup "$work/atlas.exe" /Q /EULA:Accept; rc=$?
check_rc 0 "$rc" "install of Atlas"
D="$(host_path "$(reg_value "$atlas_key" RootDirectory)")" || fail "Atlas: nothing installed"
M="$(host_path "$(tr -d '\r' < "$D/atlas.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)")"
for p in Studio Grid Charts; do
  cmp -s "$payload/$p/Demos/${p}Demo/Program.cs" "$M/$p/${p}Demo/Program.cs" || fail "Atlas install: $p's demo"
done
for round in 1 2; do
  run_setup "$D/atlas.exe" /Q Demos:no; rc=$?
  check_rc 0 "$rc" "Atlas: modify Demos:no (run $round)"
  for p in Grid Charts; do
    [ "$(reg_value "$atlas_key\\$p" Demos)" = 1 ] || fail "Atlas Demos:no (run $round): $p's Demos value"
    cmp -s "$payload/$p/Demos/${p}Demo/Program.cs" "$M/$p/${p}Demo/Program.cs" ||
      fail "Atlas Demos:no (run $round): $p's demos, still selected, are gone"
  done
  [ "$(reg_value "$atlas_key\\Studio" Demos)" = 0 ] || fail "Atlas Demos:no (run $round): Studio's Demos value"
  [ ! -e "$M/Studio" ] || fail "Atlas Demos:no (run $round): Studio's demos stay"
  (cd "$M" && find . | sort) > "$work/atlas-state-$round.txt"
done
cmp -s "$work/atlas-state-1.txt" "$work/atlas-state-2.txt" || fail "the second Demos:no of Atlas changed something"
echo "plain_bundle_modify: ok"
