#!/usr/bin/env bash
# Update: build 15.2.4 of the Components bundle is installed from its setup
# file, then the quiet run of build 15.2.5 finds it and updates: the older
# files go (the uninstall half, keeping folders and keys), the newer ones come
# (the install half), the state and the uninstall entry name the new build;
# what is not the products' stays.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
components_setup old 4 plain
components_setup new 5 plain
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Components 15.2'
all="common grid grid-src grid-demos charts charts-demos editors samples"

run_setup "$work/old.exe" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "install of 15.2.4: exit code $rc"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "15.2.4: no RootDirectory"
hD="$(host_path "$D")"
M="$(tr -d '\r' < "$hD/old.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
hM="$(host_path "$M")"
# shellcheck disable=SC2086
check_files 4 "$hD" "$hM" $all legacy
[ "$(reg_value "$bundle_key" Build)" = 4 ] || fail "15.2.4: Build"
printf 'my notes\r\n' > "$hD/Notes.txt"
mkdir -p "$hD/Projects" && printf 'mine' > "$hD/Projects/Mine.cs"

run_setup "$work/new.exe" /Q /EULA:Accept /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "update: exit code $rc"
tr -d '\r' < "$work/run/setup_trace.log" > "$work/trace.txt" || fail "update: no trace"
# The real pass (after its state dumps): the uninstall half, then the install half.
order="$(sed -n '/!!! OPERATION=/,$p' "$work/trace.txt" | grep -o -E '==\[(Update|Uninstall|Install|Install complete)\]' |
  tr '\n' ' ')"
[ "$order" = "==[Update] ==[Uninstall] ==[Install] ==[Install complete] " ] || fail "update: operations $order"
grep -q '!!! OPERATION=2 ' "$work/trace.txt" || fail "update: not the update operation"

[ "$(reg_value "$bundle_key" RootDirectory)" = "$D" ] || fail "update: RootDirectory changed"
[ "$(reg_value "$bundle_key" Build)" = 5 ] || fail "update: Build"
[ "$(reg_value "$bundle_key" SetupFilePath)" = "${D}new.exe" ] || fail "update: SetupFilePath"
[ "$(reg_value "$bundle_key\\Grid" SourceCode),$(reg_value "$bundle_key\\Grid" Demos)" = 1,1 ] || fail "update: Grid key"
reg_has "$bundle_key\\Charts" || fail "update: no Charts key"
reg_has "$bundle_key\\Editors" || fail "update: no Editors key"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = 15.2.5 ] || fail "update: uninstall entry DisplayVersion"
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"${D}new.exe\" /SKIPVERIFY" ] || fail "update: UninstallString"
cmp -s "$work/new.exe" "$hD/new.exe" || fail "update: the new setup copy"
[ -f "$hD/old.exe" ] || fail "update: the older setup copy is gone (the folder is kept)"
[ "$(cat "$hD/Notes.txt")" = $'my notes\r' ] || fail "update: a file of the user's in the folder is gone"
[ "$(cat "$hD/Projects/Mine.cs")" = mine ] || fail "update: a folder of the user's is gone"
rm -r "$hD/Notes.txt" "$hD/Projects"
# shellcheck disable=SC2086
check_files 5 "$hD" "$hM" $all
echo "quiet_update: ok"
