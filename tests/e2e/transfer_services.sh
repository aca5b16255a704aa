#!/usr/bin/env bash
# The core's services for the wizard on setup files made by the builder: the
# TransferServices tests of vt_test_uibridge (on the host directly, for the
# Windows build under Wine) with VT_TRANSFER_FILES naming the folder of the
# files. The files: a suite bundle (suite.exe) and an older build of it
# (old.exe), a copy of the suite under another name (again.exe), single
# bundles named as the services expect (tarnwick.exe, and
# library-toolbox.exe, whose only toolbox items are a library's,
# pellbrook.exe, plexora.exe), three bundles in one file (three.exe), and a
# suite of one product whose data comes from the web (web.exe, marked).
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/components.sh"
cd "$work"

printf '7z\274\257\047\034 archive of the services test' > a.7z
# The web data file: 1.5 MiB (1,572,864 bytes).
head -c 1572864 /dev/zero > web-data.bin

suite_config() {  # VERSION
  cat <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="10" Language="1031">
  <ProductInformation><PublicName>Components</PublicName><Version>$1</Version><DisplayVersion>15.2</DisplayVersion>
    <Suite>true</Suite><DemosName>Center</DemosName><Comments>Controls for every screen</Comments><VSRegistration>VS140;</VSRegistration></ProductInformation>
  <Products>
    <Product Name="Components" AddToolBoxIcons="false"><ProductInformation><PublicName>Vantrel Components</PublicName><Suite>true</Suite></ProductInformation>
      <SubProducts><SubProduct Name="Grid"/><SubProduct Name="Charts"/><SubProduct Name="Beta"/><SubProduct Name="Editors"/><SubProduct Name="Maps"/><SubProduct Name="SKYVOLT"/><SubProduct Name="ZavoRU"/></SubProducts>
      <Registrations><Registration RegistrationType="Installer" FileName="Tools\Center.exe"/><Registration RegistrationType="Installer" FileName="Tools\Demos\ReadMe.txt"/><Registration RegistrationType="Installer" FileName="Tools\Demos\DemoCenter.exe"/></Registrations></Product>
    <Product Name="Grid" ID="1" AddToolBoxIcons="true">
      <ProductInformation><PublicName>Vantrel Grid</PublicName><ShortName>Grid</ShortName><Comments>The data grid</Comments><SortIndex>2</SortIndex><Eula><ProductName>Vantrel Grid</ProductName></Eula></ProductInformation>
      <SubProducts><SubProduct Name="Data"/></SubProducts></Product>
    <Product Name="Charts" ID="2" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Charts</PublicName><Eula><ProductName>Vantrel Charts</ProductName></Eula></ProductInformation></Product>
    <Product Name="Beta" ID="3" AddToolBoxIcons="false">
      <ProductInformation><PublicName>beta tools</PublicName></ProductInformation></Product>
    <Product Name="Editors" ID="4" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Vantrel Editors</PublicName><SortIndex>1</SortIndex></ProductInformation></Product>
    <Product Name="Maps" ID="5" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Vantrel Maps</PublicName><SortIndex>100001</SortIndex>
        <Prerequisites><Prerequisite><RegistryKey>HKEY_LOCAL_MACHINE\SOFTWARE\VantrelTest\MapsEngine</RegistryKey><WarningText>Maps need the map engine</WarningText></Prerequisite>
          <Prerequisite><RegistryKey>HKEY_LOCAL_MACHINE\SOFTWARE\VantrelTest\Tiles</RegistryKey><WarningText>Maps need the tiles</WarningText></Prerequisite></Prerequisites></ProductInformation></Product>
    <Product Name="SKYVOLT" ID="6" AddToolBoxIcons="false">
      <ProductInformation><PublicName>SKYVOLT HTML JS</PublicName></ProductInformation></Product>
    <Product Name="ZavoRU" ID="7" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Zavo RU</PublicName></ProductInformation></Product>
    <Product Name="Data" AddToolBoxIcons="false"/>
  </Products>
  <Eula>Licence for {ProductName}.</Eula>
</Setup>
XML
}
single_config() {  # NAME [SUITE-OF-ONE]
  local suite="" products="<Product Name=\"$1\" AddToolBoxIcons=\"false\"><ProductInformation><PublicName>$1</PublicName><Eula><ProductName>Vantrel $1</ProductName></Eula></ProductInformation></Product>"
  if [ "${2:-}" = suite ]; then
    suite="<Suite>true</Suite>"
    products="<Product Name=\"$1\" AddToolBoxIcons=\"false\"><ProductInformation><PublicName>$1</PublicName><Suite>true</Suite></ProductInformation><SubProducts><SubProduct Name=\"${1}Designer\"/></SubProducts></Product>
    <Product Name=\"${1}Designer\" AddToolBoxIcons=\"false\"><ProductInformation><PublicName>$1 Designer</PublicName><Eula><ProductName>Vantrel $1 Designer</ProductName></Eula></ProductInformation></Product>"
  fi
  cat <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="10" Language="1033">
  <ProductInformation><PublicName>$1</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion>$suite<VSRegistration>VS140;</VSRegistration></ProductInformation>
  <Products>
    $products
  </Products>
  <Eula>Licence for {ProductName}.</Eula>
</Setup>
XML
}
suite_config 15.2.5 > suite.xml
suite_config 15.2.4 > old.xml
for name in Tarnwick Pellbrook Plexora Reporting; do single_config $name > $name.xml; done
single_config Reporting suite > web.xml
# Tarnwick with a library whose toolbox items the toolbox step registers.
sed 's|  </Products>|    <Product Name="TarnwickCore" AddToolBoxIcons="true"/>\n&|' Tarnwick.xml > library-toolbox.xml
grep -q 'TarnwickCore' library-toolbox.xml || fail "no library in library-toolbox.xml"

setup() { build_setup "$work/$1.exe" "$2"; }  # NAME RECORDS
archive='{"type": "archive", "file": "a.7z"}'
config() { echo "{\"type\": \"config\", \"file\": \"$1.xml\"}"; }
setup suite "$archive, $(config suite)"
setup old "$archive, $(config old)"
setup tarnwick "$archive, $(config Tarnwick)"
setup library-toolbox "$archive, $(config library-toolbox)"
setup pellbrook "$archive, $(config Pellbrook)"
setup plexora "$archive, $(config Plexora)"
setup three "$archive, $(config suite), $archive, $(config Reporting), $archive, $(config Tarnwick)"
# The same setup as suite.exe, downloaded again under another name.
cp suite.exe again.exe
setup web "{\"type\": \"web\", \"file\": \"web-data.bin\", \"archiveOffset\": 0, \"url\": \"https://dl.vantrel.example/Reporting.aspx\", \"fileName\": \"Reporting-15.2.5.exe\", \"marked\": true}, $(config web)"

# Under Wine on a machine with .NET 4 (the test runtime host), as the engine expects.
gtest_group vt_test_uibridge 'TransferServices.*' dotnet VT_TRANSFER_FILES="Z:$(echo "$work" | tr / '\\')"
echo "transfer_services: ok"
