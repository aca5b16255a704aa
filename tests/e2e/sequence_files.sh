#!/usr/bin/env bash
# Installations on setup files made by the builder: the SequenceFiles tests of
# vt_test_setup install, modify, repair, update and remove a suite of two
# products (on the host directly, for the Windows build under Wine on a
# machine with .NET 4 and the Windows archive module).
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
vtbuild="$host_bin/vtbuild"
cd "$work"
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

payload() {  # FOLDER VERSION
  local d="$1" v="$2" p i
  mkdir -p "$d/Common/Tools" "$d/Common/Sources" "$d/Common/SamplesData" "$d/Bin/de" "$d/Src/Grid" "$d/Src/Charts"
  printf 'common tool %s\r\n' "$v" > "$d/Common/Tools/common-tool.txt"
  printf 'common source %s\r\n' "$v" > "$d/Common/Sources/Common.cs"
  head -c 3000 /dev/urandom > "$d/Common/SamplesData/sample.dat"
  # Real strong-named assemblies: they go into the assembly cache.
  "$src/tests/support/assemblies/make.sh" "$d/Bin" Vantrel.Grid:$v.0::70000 Vantrel.Charts:$v.0::70000 \
    Vantrel.Core:$v.0::70000 Vantrel.Grid:$v.0:de:5000 || fail "cannot compile the assemblies"
  for p in Grid Charts; do
    mkdir -p "$d/$p/Tools" "$d/$p/Support" "$d/$p/Demos"
    printf '%s tool %s\r\n' "$p" "$v" > "$d/$p/Tools/$p-tool.txt"
    printf '%s read me\r\n' "$p" > "$d/$p/Support/$p-readme.txt"
    printf 'class %s {}\r\n' "$p" > "$d/Src/$p/$p.cs"
    # Enough demos that a run stopped at its first file leaves most unwritten.
    for i in $(seq 1 200); do printf '// %s demo %d, version %s\r\n' "$p" "$i" "$v" > "$d/$p/Demos/Demo$i.cs"; done
  done
}
payload payload-5 15.2.5
payload payload-4 15.2.4
printf 'only in the older version\r\n' > payload-4/Grid/Tools/old-only.txt

# The custom tools: one that succeeds and writes a file named by its
# arguments, one that fails.
if [ "$backend" = host ]; then
  cat > good.sh <<'SH'
#!/bin/sh
# $1: a C: path of the test machine
p=$(printf '%s' "$1" | sed 's/^[Cc]://' | tr '\\' '/')
echo ran > "$VTSETUP_MACHINE/drive_c$p"
SH
  printf '#!/bin/sh\nexit 3\n' > bad.sh
  chmod +x good.sh bad.sh
  good_exe="$(winpath "$work/good.sh")" good_args='{Log}'
  bad_exe="$(winpath "$work/bad.sh")" bad_args=''
else
  good_exe='C:\windows\system32\cmd.exe' good_args='/c echo ran&gt;{Log}'
  bad_exe='C:\windows\system32\cmd.exe' bad_args='/c exit 3'
fi

# FileCount is left to the builder, which counts the archive.
config() {  # VERSION
  cat <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup Language="1033">
  <ProductInformation><PublicName>Components</PublicName><Version>$1</Version><DisplayVersion>15.2</DisplayVersion><Suite>true</Suite><VSRegistration>VS140;</VSRegistration></ProductInformation>
  <Products>
    <Product Name="Components" AddToolBoxIcons="false"><ProductInformation><PublicName>Components</PublicName><Suite>true</Suite></ProductInformation>
      <SubProducts><SubProduct Name="Grid"/><SubProduct Name="Charts"/></SubProducts></Product>
    <Product Name="Grid" ID="1" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Grid</PublicName><DemosName>GridDemos</DemosName><Eula><ProductName>Vantrel Grid</ProductName><Redistributable>Vantrel.Grid.dll</Redistributable></Eula></ProductInformation>
      <SubProducts><SubProduct Name="Core"/></SubProducts>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Grid.dll" Locales="de"/></Registrations>
      <Mapping><CopyItem Source="Src\Grid" DestTemplate="[VTSHAREDSRC]\Grid" IsDirectory="true"/></Mapping></Product>
    <Product Name="Charts" ID="2" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Charts</PublicName><DemosName>ChartsDemos</DemosName><Eula><ProductName>Vantrel Charts</ProductName></Eula></ProductInformation>
      <SubProducts><SubProduct Name="Core"/></SubProducts>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Charts.dll"/></Registrations>
      <Mapping><CopyItem Source="Src\Charts" DestTemplate="[VTSHAREDSRC]\Charts" IsDirectory="true"/></Mapping></Product>
    <Product Name="Core" AddToolBoxIcons="false">
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Core.dll"/></Registrations></Product>
  </Products>
  <CustomTools>
    <Tool Name="Good" File="good.dat" RegistryKey="SOFTWARE\VantrelTest\Good" Exe="$good_exe" Update="$good_args"/>
    <Tool Name="Bad" File="bad.dat" RegistryKey="SOFTWARE\VantrelTest\Bad" Exe="$bad_exe" Update="$bad_args"/>
  </CustomTools>
  <Eula>Licence for {ProductName}.
Redistributable: {Redistributable}</Eula>
</Setup>
XML
}
config 15.2.5 > suite.xml
config 15.2.4 > old.xml
build_setup() {  # NAME RECORDS
  echo "{\"image\": {\"host\": true}, \"records\": [$2]}" > "$1.json"
  "$vtbuild" "$1.json" -o "$1.exe" 2>err.txt || fail "builder refused $1.json: $(cat err.txt)"
}
build_setup suite '{"type": "archive", "tree": "payload-5"}, {"type": "config", "file": "suite.xml"}'
build_setup old '{"type": "archive", "tree": "payload-4"}, {"type": "config", "file": "old.xml"}'
build_setup nested '{"type": "nested", "name": "VantrelComponents-15.2.5.exe", "file": "suite.exe"}'

gtest_group vt_test_setup 'SequenceFiles.*' dotnet VT_SEQUENCE_FILES="$(winpath "$work")" \
  VT_ARCHIVE_MODULE="$(winpath "$src/.deps/7z-win/x64/7z.dll")"
echo "sequence_files: ok"
