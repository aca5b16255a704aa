#!/usr/bin/env bash
# Files in the system folder are counted the Windows way (the SharedDLLs
# values): versions 15.2 and 16.1 of a bundle, installed side by side, both
# place vtshared.dll there. Removing either keeps the file for the other; the
# file goes with the last one. A repair does not count again, a second
# uninstall changes nothing, and a file of the same name that someone else
# put there without a count is never removed.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
shared_key='SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs'

make_version() {  # MAJOR.MINOR
  local v="$1" payload="$work/payload-$1"
  mkdir -p "$payload/System" "$payload/Grid/Support"
  printf 'shared library of %s\r\n' "$v" > "$payload/System/vtshared.dll"
  printf 'grid %s\r\n' "$v" > "$payload/Grid/Support/ReadMe.txt"
  cat > "$work/kit-$v.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="2" Language="1033" Full="true">
  <ProductInformation>
    <PublicName>Kit</PublicName><Version>$v.5</Version><DisplayVersion>v$v</DisplayVersion><Suite>true</Suite>
  </ProductInformation>
  <Products>
    <Product Name="Kit" AddToolBoxIcons="false" ID="300">
      <ProductInformation><PublicName>Vantrel Kit</PublicName><Suite>true</Suite></ProductInformation>
      <SubProducts><SubProduct Name="Grid" /></SubProducts>
    </Product>
    <Product Name="Grid" AddToolBoxIcons="false" ID="301">
      <ProductInformation><PublicName>Vantrel Grid</PublicName></ProductInformation>
      <Mapping><CopyItem Source="System\vtshared.dll" DestTemplate="[WINSYS32]" /></Mapping>
    </Product>
  </Products>
  <Eula>Licence agreement</Eula>
</Setup>
XML
  build_setup "$work/kit-$v.exe" "{\"type\": \"archive\", \"tree\": \"$payload\"}, {\"type\": \"config\", \"file\": \"$work/kit-$v.xml\"}"
}
make_version 15.2
make_version 16.1

install() {  # VERSION
  run_setup "$work/kit-$1.exe" /Q /EULA:Accept; rc=$?
  check_rc 0 "$rc" "install of $1"
  reg_has "SOFTWARE\\Vantrel\\Kit\\v$1" || fail "install of $1: nothing installed"
}
install 15.2
windows="$(host_path 'C:\Windows')"
file="$(find "$windows" -name vtshared.dll | head -n 1)"
[ -n "$file" ] || fail "install of 15.2: vtshared.dll is not in the system folder"
# The value is named by the path the program placed the file at.
if [ "$backend" = host ]; then
  winfile="$("$host_bin/vtmachine" reg query "$shared_key" 2>/dev/null | grep -o -i '^[^	]*\\vtshared\.dll' | head -n 1)"
else
  winfile="$("$VT_WINE64" reg query "HKLM\\$shared_key" /reg:32 2>/dev/null </dev/null | tr -d '\r' |
    grep -o -i '[a-z]:\\[^ ]*\\vtshared\.dll' | head -n 1)"
fi
[ -n "$winfile" ] || fail "install of 15.2: no count for vtshared.dll"
count() {
  if [ "$backend" = host ]; then reg_value "$shared_key" "$winfile" || echo none; return; fi
  # reg prints "    NAME    REG_DWORD    0x1"; the name is a path, no pattern.
  local data
  data="$("$VT_WINE64" reg query "HKLM\\$shared_key" /reg:32 2>/dev/null </dev/null | tr -d '\r' |
    name="$winfile" awk 'tolower($1) == tolower(ENVIRON["name"]) && $2 == "REG_DWORD" { print $3; exit }')"
  if [ -n "$data" ]; then echo $((data)); else echo none; fi
}
[ "$(count)" = 1 ] || fail "install of 15.2: count $(count) for $winfile"

for round in 1 2; do
  run_setup "$work/kit-15.2.exe" /Q -R; rc=$?
  check_rc 0 "$rc" "repair of 15.2 (run $round)"
  [ "$(count)" = 1 ] || fail "repair of 15.2 (run $round): count $(count)"
done

install 16.1
[ "$(count)" = 2 ] || fail "install of 16.1 beside 15.2: count $(count)"
cmp -s "$work/payload-16.1/System/vtshared.dll" "$file" || fail "install of 16.1: the system file is not 16.1's"

for round in 1 2; do
  run_setup "$work/kit-15.2.exe" /Q -U; rc=$?
  check_rc 0 "$rc" "uninstall of 15.2 (run $round)"
  ! reg_has 'SOFTWARE\Vantrel\Kit\v15.2' || fail "uninstall of 15.2 (run $round): still installed"
  cmp -s "$work/payload-16.1/System/vtshared.dll" "$file" || fail "uninstall of 15.2 (run $round): 16.1's system file is gone"
  [ "$(count)" = 1 ] || fail "uninstall of 15.2 (run $round): count $(count)"
done

run_setup "$work/kit-16.1.exe" /Q -U; rc=$?
check_rc 0 "$rc" "uninstall of 16.1"
[ ! -e "$file" ] || fail "uninstall of 16.1, the last: the system file stays"
[ "$(count)" = none ] || fail "uninstall of 16.1: the count stays: $(count)"

# Someone else's file of the same name, without a count.
printf 'not ours\r\n' > "$file"
install 15.2
[ "$(count)" = 2 ] || fail "install over an uncounted file: count $(count)"
run_setup "$work/kit-15.2.exe" /Q -U; rc=$?
check_rc 0 "$rc" "uninstall over an uncounted file"
[ -f "$file" ] || fail "uninstall: the file someone else placed first is gone"
[ "$(count)" = 1 ] || fail "uninstall over an uncounted file: count $(count)"
echo "shared_system_files: ok"
