# Sourced by the install scripts (after machine.sh): the Components bundle
# they install, in two builds of version 15.2, and the files each selection
# puts on the machine.
#
# The bundle is a suite bundle (per-product folders): the suite product
# Components holds Grid (demos, private and shared sources, a system file, a
# tool, and the library Data), Charts (demos) and Editors. Build 4 has one
# assembly more (Legacy, on Editors), and every file differs between builds.
#
#   components_setup NAME BUILD nested|plain
#       ($components_grid_size, when set, is the size of the Grid assembly:
#       a larger payload for downloads)
#       makes $work/NAME.exe for this backend. nested: the bundle lies in a
#       nested setup file VantrelComponents-15.2.BUILD.exe (also written alone
#       as $work/NAME-inner.exe); plain: in NAME.exe itself. The payload is
#       $work/payload-BUILD.
#   build_setup OUT RECORDS
#       any setup file for this backend from a manifest's records
#   check_files BUILD DIR DEMOS GROUP...
#       the installation folder DIR and the demos folder DEMOS (host paths)
#       hold exactly the files of the groups, byte for byte, besides
#       Support\eula.txt, the setup copy and the trace (*.exe, *.log) directly
#       in DIR. Groups: common (bundle tools and sources, every assembly),
#       grid, grid-src, grid-demos, charts, charts-demos, editors, samples.

components_payload() {  # DIR BUILD
  local dir="$1" number="$2"
  mkdir -p "$dir"
  put() {  # RELATIVE-PATH SIZE
    mkdir -p "$(dirname "$dir/$1")"
    head -c "$2" /dev/urandom > "$dir/$1"
  }
  # Real strong-named assemblies (they go into the assembly cache), each
  # with random bytes inside; Vantrel.Grid.dll is more than two 1 MiB buffers.
  local assemblies=(Vantrel.Grid:15.2.$number.0::${components_grid_size:-2500000} Vantrel.Grid:15.2.$number.0:de:3000
    Vantrel.Grid.Design:15.2.$number.0::7000 Vantrel.Data:15.2.$number.0::40000
    Vantrel.Charts:15.2.$number.0::90000 Vantrel.Editors:15.2.$number.0::30000)
  [ "$number" = 4 ] && assemblies+=(Vantrel.Legacy:15.2.$number.0::5000)
  "$src/tests/support/assemblies/make.sh" "$dir/Bin" "${assemblies[@]}" || fail "cannot compile the assemblies"
  put Common/Tools/LicenseInfo.exe 12000
  put Common/Sources/Vantrel.snk 600
  put Common/SamplesData/Orders.xml 9000
  put Grid/Tools/GridThemeEditor.exe 20000
  put Grid/Support/ReadMe.txt 700
  printf 'Überblick über das Grid (build %s)\r\n' "$number" > "$dir/Grid/Support/Überblick.txt"
  put Grid/Demos/GridDemo/Program.cs 1500
  put Grid/Demos/GridDemo/Bin/GridDemo.exe 16000
  : > "$dir/Grid/Demos/GridDemo/Empty.txt"
  put Charts/Support/ReadMe.txt 800
  put Charts/Demos/ChartsDemo/Program.cs 1200
  put Editors/Support/ReadMe.txt 900
  put Sources/Grid/GridControl.cs 5000
  put Sources/Grid/Rows/RowCollection.cs 3000
  put Sources/Shared/Guard.cs 1000
  put System/Vantrel.Registration.dat 2000
}

components_config() {  # BUILD FILE-COUNT
  local legacy=""
  [ "$1" = 4 ] && legacy='<Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Legacy.dll" />'
  cat <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="$2" Language="1033" Full="true">
  <ProductInformation>
    <PublicName>Components</PublicName><Version>15.2.$1</Version><DisplayVersion>v15.2</DisplayVersion>
    <Suite>true</Suite><VSRegistration>VS140;</VSRegistration>
  </ProductInformation>
  <Products>
    <Product Name="Components" AddToolBoxIcons="false" ID="100">
      <ProductInformation><PublicName>Vantrel Components</PublicName><Suite>true</Suite></ProductInformation>
      <SubProducts><SubProduct Name="Grid" /><SubProduct Name="Charts" /><SubProduct Name="Editors" /></SubProducts>
    </Product>
    <Product Name="Grid" AddToolBoxIcons="false" ID="101">
      <ProductInformation><PublicName>Vantrel Grid</PublicName><DemosName>Grid</DemosName>
        <Eula><ProductName>Vantrel Grid</ProductName><Redistributable>Vantrel.Grid.dll</Redistributable></Eula>
      </ProductInformation>
      <SubProducts><SubProduct Name="Data" /></SubProducts>
      <Registrations>
        <Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Grid.dll" Locales="de" />
        <Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Grid.Design.dll" Design="true" />
      </Registrations>
      <Mapping>
        <CopyItem Source="Sources\Grid" DestTemplate="[VTSRC]\Grid" IsDirectory="true" />
        <CopyItem Source="Sources\Shared" DestTemplate="[VTSHAREDSRC]\Shared" IsDirectory="true" />
        <CopyItem Source="System\Vantrel.Registration.dat" DestTemplate="[VTSYS]" Component="Grid" />
      </Mapping>
    </Product>
    <Product Name="Data" AddToolBoxIcons="false">
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Data.dll" /></Registrations>
    </Product>
    <Product Name="Charts" AddToolBoxIcons="false" ID="102">
      <ProductInformation><PublicName>Vantrel Charts</PublicName><DemosName>Charts</DemosName>
        <Eula><ProductName>Vantrel Charts</ProductName></Eula></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Charts.dll" /></Registrations>
    </Product>
    <Product Name="Editors" AddToolBoxIcons="false" ID="103">
      <ProductInformation><PublicName>Vantrel Editors</PublicName>
        <Eula><ProductName>Vantrel Editors</ProductName></Eula></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Editors.dll" />$legacy</Registrations>
    </Product>
  </Products>
  <Eula>Licence agreement for:
{ProductName}
Redistributable: {Redistributable}</Eula>
</Setup>
XML
}

components_image() {
  if [ "$backend" = host ]; then echo '{"host": true}'; else echo "{\"file\": \"$build/bin/setup.exe\"}"; fi
}

# build_setup OUT RECORDS: the setup file OUT (a host path) for this backend
# from the manifest's records (JSON, without the brackets); OUT.json keeps
# the manifest. A refusal fails the script with the builder's words.
build_setup() {
  echo "{\"image\": $(components_image), \"records\": [$2]}" > "$1.json"
  "$host_bin/vtbuild" "$1.json" -o "$1" >/dev/null 2>"$1.err" || fail "builder: $(cat "$1.err")"
}

components_setup() {  # NAME BUILD nested|plain
  local name="$1" number="$2" kind="$3" payload="$work/payload-$2"
  [ -d "$payload" ] || components_payload "$payload" "$number"
  components_config "$number" "$(find "$payload" -type f | wc -l)" > "$work/components-$number.xml"
  local records="{\"type\": \"archive\", \"tree\": \"$payload\"}, {\"type\": \"config\", \"file\": \"$work/components-$number.xml\"}"
  if [ "$kind" = nested ]; then
    build_setup "$work/$name-inner.exe" "$records"
    records="{\"type\": \"nested\", \"name\": \"VantrelComponents-15.2.$number.exe\", \"file\": \"$work/$name-inner.exe\"}"
  fi
  build_setup "$work/$name.exe" "$records"
}

# ARCHIVE-PATH|D or M|PATH BELOW THAT FOLDER, for each file of the groups.
components_expected() {
  local group
  for group in "$@"; do
    case "$group" in
      common) printf '%s\n' \
        'Common/Tools/LicenseInfo.exe|D|Tools/LicenseInfo.exe' \
        'Common/Sources/Vantrel.snk|D|Sources/Vantrel.snk' \
        'Bin/Vantrel.Grid.dll|D|Bin/Framework/Vantrel.Grid.dll' \
        'Bin/de/Vantrel.Grid.resources.dll|D|Bin/Framework/de/Vantrel.Grid.resources.dll' \
        'Bin/Vantrel.Grid.Design.dll|D|Bin/Framework/Design/Vantrel.Grid.Design.dll' \
        'Bin/Vantrel.Data.dll|D|Bin/Framework/Vantrel.Data.dll' \
        'Bin/Vantrel.Charts.dll|D|Bin/Framework/Vantrel.Charts.dll' \
        'Bin/Vantrel.Editors.dll|D|Bin/Framework/Vantrel.Editors.dll' ;;
      legacy) echo 'Bin/Vantrel.Legacy.dll|D|Bin/Framework/Vantrel.Legacy.dll' ;;
      grid) printf '%s\n' \
        'Grid/Tools/GridThemeEditor.exe|D|Tools/Grid/GridThemeEditor.exe' \
        'Grid/Support/ReadMe.txt|D|Support/Grid/ReadMe.txt' \
        'Grid/Support/Überblick.txt|D|Support/Grid/Überblick.txt' \
        'System/Vantrel.Registration.dat|D|System/Grid/Vantrel.Registration.dat' ;;
      grid-src) printf '%s\n' \
        'Sources/Grid/GridControl.cs|D|Sources/Grid/GridControl.cs' \
        'Sources/Grid/Rows/RowCollection.cs|D|Sources/Grid/Rows/RowCollection.cs' \
        'Sources/Shared/Guard.cs|D|Sources/Shared/Guard.cs' ;;
      grid-demos) printf '%s\n' \
        'Grid/Demos/GridDemo/Program.cs|M|Grid/GridDemo/Program.cs' \
        'Grid/Demos/GridDemo/Bin/GridDemo.exe|M|Grid/GridDemo/Bin/GridDemo.exe' \
        'Grid/Demos/GridDemo/Empty.txt|M|Grid/GridDemo/Empty.txt' ;;
      charts) echo 'Charts/Support/ReadMe.txt|D|Support/Charts/ReadMe.txt' ;;
      charts-demos) echo 'Charts/Demos/ChartsDemo/Program.cs|M|Charts/ChartsDemo/Program.cs' ;;
      editors) echo 'Editors/Support/ReadMe.txt|D|Support/Editors/ReadMe.txt' ;;
      samples) echo 'Common/SamplesData/Orders.xml|M|Data/Orders.xml' ;;
      *) fail "no file group $group" ;;
    esac
  done
}

check_files() {  # BUILD DIR DEMOS GROUP...
  local payload="$work/payload-$1" dir="$2" demos="$3"
  shift 3
  local expected="$work/expected.txt" found="$work/found.txt" line archive base rel target
  : > "$expected"
  while IFS='|' read -r archive base rel; do
    [ "$base" = D ] && target="$dir/$rel" || target="$demos/$rel"
    [ -f "$target" ] || fail "missing $target"
    cmp -s "$payload/$archive" "$target" || fail "$target differs from $archive"
    echo "$target" >> "$expected"
  done < <(components_expected "$@")
  { [ -d "$dir" ] && find "$dir" -type f; [ -d "$demos" ] && find "$demos" -type f; } |
    grep -v -x -F -e "$dir/Support/eula.txt" |
    grep -v -E "^$(printf '%s' "$dir" | sed 's/[][\.*^$()+?{}|]/\\&/g')/[^/]+\.(exe|log)$" | sort > "$found"
  sort -o "$expected" "$expected"
  if ! cmp -s "$expected" "$found"; then
    diff "$expected" "$found" | sed 's/^/  /'
    fail "the files on the machine are not those of: $*"
  fi
}
