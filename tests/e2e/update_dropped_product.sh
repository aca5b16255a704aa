#!/usr/bin/env bash
# Update to a version that no longer has a product: build 15.2.4 of the
# Components bundle carries the product Reports as well, build 15.2.5 does
# not. After the quiet update the registry names no product whose files are
# gone: the Reports key is removed, the keys of the products both builds have
# are the new version's, value by value. A second run of the update changes
# nothing.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
bundle_key='SOFTWARE\Vantrel\Components\v15.2'

# Build 4 with the product Reports (a support file of its own) inside the suite.
components_payload "$work/payload-4" 4
mkdir -p "$work/payload-4/Reports/Support" && printf 'reports\r\n' > "$work/payload-4/Reports/Support/ReadMe.txt"
components_config 4 "$(find "$work/payload-4" -type f | wc -l)" |
  sed -e 's|<SubProduct Name="Editors" />|&<SubProduct Name="Reports" />|' \
      -e 's|  </Products>|    <Product Name="Reports" AddToolBoxIcons="false" ID="104"><ProductInformation><PublicName>Vantrel Reports</PublicName><Eula><ProductName>Vantrel Reports</ProductName></Eula></ProductInformation></Product>\n&|' \
  > "$work/components-4.xml"
grep_q -F 'SubProduct Name="Reports"' "$work/components-4.xml" || fail "the configuration of build 4 has no Reports"
build_setup "$work/old.exe" "{\"type\": \"archive\", \"tree\": \"$work/payload-4\"}, {\"type\": \"config\", \"file\": \"$work/components-4.xml\"}"
components_setup new 5 plain

run_setup "$work/old.exe" /Q /EULA:Accept; rc=$?
check_rc 0 "$rc" "install of 15.2.4"
reg_has "$bundle_key\\Reports" || fail "15.2.4: no Reports key"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "15.2.4: no RootDirectory"
[ -f "$(host_path "$D")/Support/Reports/ReadMe.txt" ] || fail "15.2.4: Reports' support file is not installed"

state() {
  local p
  for p in Grid Charts Editors Data Reports; do
    if reg_has "$bundle_key\\$p"; then
      echo "$p SourceCode=$(reg_value "$bundle_key\\$p" SourceCode) Demos=$(reg_value "$bundle_key\\$p" Demos)"
    else
      echo "$p -"
    fi
  done
  echo "Build=$(reg_value "$bundle_key" Build) SetupFilePath=$(reg_value "$bundle_key" SetupFilePath)"
  (cd "$(host_path "$D")" && find . -type f ! -name '*.log' -exec md5sum {} + | sort)
}
state > "$work/state-0.txt"
run_setup "$work/new.exe" /Q /EULA:Accept; rc=$?
check_rc 0 "$rc" "update"
[ "$(reg_value "$bundle_key" Build)" = 5 ] || fail "update: Build"
! reg_has "$bundle_key\\Reports" || fail "update: the key of Reports, which 15.2.5 does not have, stays"
[ ! -e "$(host_path "$D")/Support/Reports" ] || fail "update: Reports' files stay"
# The products both builds have keep their keys, value by value.
state | grep -E '^(Grid|Charts|Editors|Data) ' > "$work/keys-after.txt"
grep -E '^(Grid|Charts|Editors|Data) ' "$work/state-0.txt" | cmp -s - "$work/keys-after.txt" ||
  { diff <(grep -E '^(Grid|Charts|Editors|Data) ' "$work/state-0.txt") "$work/keys-after.txt"; fail "update: the keys of the staying products"; }
grep_q -x 'Grid SourceCode=1 Demos=1' "$work/keys-after.txt" || fail "update: the Grid key"
state > "$work/state-1.txt"
run_setup "$work/new.exe" /Q /EULA:Accept; rc=$?
check_rc 0 "$rc" "second update"
state > "$work/state-2.txt"
cmp -s "$work/state-1.txt" "$work/state-2.txt" || { diff "$work/state-1.txt" "$work/state-2.txt"; fail "the second run changed something"; }
echo "update_dropped_product: ok"
