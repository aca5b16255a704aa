#!/usr/bin/env bash
# Libraries named in a bundle's Dependences (here the library Shared, which
# no product names as a sub-product) are installed with the main product and
# removed with it, whatever the operation:
#   1. the install of build 15.2.4 places Vantrel.Shared.dll in the framework
#      folder and in the assembly cache;
#   2. the quiet update to 15.2.5 replaces both (the 15.2.4 cache entry goes);
#   3. a repair from outside with the setup file (same version) restores the
#      deleted framework file;
#   4. a quiet -U from outside with the setup file removes the file and the
#      cache entry.
# A second run of each changes nothing.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
token=2c96f1ebd897f21a
gac="$(host_path 'C:\Windows\Microsoft.NET\assembly\GAC_MSIL')"

for n in 4 5; do
  components_payload "$work/payload-$n" "$n"
  "$src/tests/support/assemblies/make.sh" "$work/payload-$n/Bin" "Vantrel.Shared:15.2.$n.0::6000" ||
    fail "cannot compile Vantrel.Shared"
  components_config "$n" "$(find "$work/payload-$n" -type f | wc -l)" |
    sed -e 's|<Suite>true</Suite><VSRegistration>|<Suite>true</Suite><Dependences>Shared</Dependences><VSRegistration>|' \
        -e 's|  </Products>|    <Product Name="Shared" AddToolBoxIcons="false"><Registrations><Registration RegistrationType="Assembly" FileName="Bin\\Vantrel.Shared.dll" /></Registrations></Product>\n&|' \
    > "$work/components-$n.xml"
  grep_q -F '<Dependences>Shared</Dependences>' "$work/components-$n.xml" || fail "no Dependences in build $n"
  grep_q -F 'Name="Shared"' "$work/components-$n.xml" || fail "no Shared library in build $n"
  build_setup "$work/s$n.exe" "{\"type\": \"archive\", \"tree\": \"$work/payload-$n\"}, {\"type\": \"config\", \"file\": \"$work/components-$n.xml\"}"
done

cache_entry() { echo "$gac/Vantrel.Shared/v4.0_15.2.$1.0__$token/Vantrel.Shared.dll"; }
# has_shared BUILD WHAT: the framework folder and the cache hold build BUILD of Vantrel.Shared, and no other.
has_shared() {
  cmp -s "$work/payload-$1/Bin/Vantrel.Shared.dll" "$hD/Bin/Framework/Vantrel.Shared.dll" ||
    fail "$2: the framework folder lacks Vantrel.Shared.dll of 15.2.$1"
  [ -f "$(cache_entry "$1")" ] || fail "$2: the cache lacks Vantrel.Shared 15.2.$1.0"
  local other=$((9 - $1))
  [ ! -e "$(dirname "$(cache_entry "$other")")" ] || fail "$2: the cache still holds Vantrel.Shared 15.2.$other.0"
}
state() {
  (cd "$hD" && find . -type f ! -name '*.log' -exec md5sum {} + | sort)
  (cd "$gac" && find . -path '*Vantrel*' | sort)
}

run_setup "$work/s4.exe" /Q /EULA:Accept; rc=$?
check_rc 0 "$rc" "install of 15.2.4"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "15.2.4: no RootDirectory"
hD="$(host_path "$D")"
has_shared 4 "install of 15.2.4"

for round in 1 2; do
  run_setup "$work/s5.exe" /Q /EULA:Accept; rc=$?
  check_rc 0 "$rc" "update to 15.2.5 (run $round)"
  [ "$(reg_value "$bundle_key" Build)" = 5 ] || fail "update (run $round): Build"
  has_shared 5 "update (run $round)"
  state > "$work/update-$round.txt"
done
cmp -s "$work/update-1.txt" "$work/update-2.txt" || { diff "$work/update-1.txt" "$work/update-2.txt"; fail "the second update changed something"; }

rm -f "$hD/Bin/Framework/Vantrel.Shared.dll"
for round in 1 2; do
  run_setup "$work/s5.exe" /Q -R; rc=$?
  check_rc 0 "$rc" "repair from outside (run $round)"
  has_shared 5 "repair from outside (run $round)"
  state > "$work/repair-$round.txt"
done
cmp -s "$work/repair-1.txt" "$work/repair-2.txt" || { diff "$work/repair-1.txt" "$work/repair-2.txt"; fail "the second repair changed something"; }
cmp -s "$work/update-1.txt" "$work/repair-1.txt" || { diff "$work/update-1.txt" "$work/repair-1.txt"; fail "the repair did not restore the update's files"; }

for round in 1 2; do
  run_setup "$work/s5.exe" /Q -U; rc=$?
  check_rc 0 "$rc" "uninstall from outside (run $round)"
  [ ! -e "$hD/Bin/Framework/Vantrel.Shared.dll" ] || fail "uninstall (run $round): Vantrel.Shared.dll stays"
  [ ! -e "$gac/Vantrel.Shared" ] || fail "uninstall (run $round): the cache holds $(find "$gac/Vantrel.Shared")"
  ! reg_has "$bundle_key" || fail "uninstall (run $round): the bundle key stays"
done
echo "dependences: ok"
