#!/usr/bin/env bash
# The running-program check of a quiet run: a program that uses a file of the
# installation (tests/programs/hold_file, started from the installation folder
# and, on Windows, owning a window) keeps an uninstall waiting. The parent
# (tests/programs/pipe_parent) gets the same process list (type 3) again each
# time it answers, until the program ends; then the uninstall runs.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
if [ "$backend" != host ]; then
  # Windows need a display driver: the null one draws nothing.
  "$VT_WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 ||
    fail "cannot choose the null display driver"
fi
components_setup setup 5 plain
setup="$work/setup.exe"
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
pipes='/Q:vt-e2e-report;vt-e2e-control'
messages="$work/messages.txt"

run_setup "$setup" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "install: exit code $rc"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "no RootDirectory"
held="${D}Bin\\Framework\\Vantrel.Grid.dll"
[ -f "$(host_path "$held")" ] || fail "the installation has no $held"

# The program runs from the installation folder and holds one of its files.
if [ "$backend" = host ]; then
  cp "$build/bin/hold_file" "$(host_path "$D")/hold_file.exe" || fail "cannot place hold_file"
  "$(host_path "$D")/hold_file.exe" "$(host_path "$held")" "$work/held" "$work/release" &
else
  cp "$build/bin/hold_file.exe" "$(host_path "$D")/hold_file.exe" || fail "cannot place hold_file"
  "$VT_WINE64" "${D}hold_file.exe" "$held" "$(win_path "$work/held")" "$(win_path "$work/release")" window \
    </dev/null >/dev/null 2>&1 &
fi
holder=$!
for i in $(seq 1 300); do [ -e "$work/held" ] && break; sleep 0.1; done
[ -e "$work/held" ] || fail "hold_file did not start"

run_parent "$messages" --report vt-e2e-report --control vt-e2e-control --answer -- "$setup" "$pipes" -U &
parent=$!
lists() { local n; n="$(grep -c '^3	' "$messages" 2>/dev/null)"; echo "${n:-0}"; }
# The setup checks its file first (slow under the sanitizers and a loaded
# machine): up to three minutes for three lists.
for i in $(seq 1 1800); do [ "$(lists)" -ge 3 ] && break; sleep 0.1; done
n="$(lists)"
[ "$n" -ge 3 ] || { touch "$work/release"; wait "$holder"; wait "$parent"; fail "the parent got $n process lists"; }
# Nothing of the uninstall has happened yet.
operation_started() { grep -q '^1	.*==\[Uninstall\]' "$messages"; }
operation_started && fail "the uninstall ran while the program held a file"
[ -f "$(host_path "$held")" ] || fail "a file went while the program held it"
touch "$work/release"
wait "$holder"
wait "$parent"; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall: exit code $rc"
# Every list is the same one entry: the program's file name (it has no description).
distinct="$(grep '^3	' "$messages" | sort -u)"
[ "$distinct" = "$(printf '3\thold_file.exe')" ] || fail "process lists: $distinct"
# The uninstall ran after the last list.
last_list=$(grep -n '^3	' "$messages" | tail -n 1 | cut -d: -f1)
first_op=$(grep -n '^1	.*==\[Uninstall\]' "$messages" | head -n 1 | cut -d: -f1)
[ -n "$first_op" ] && [ "$first_op" -gt "$last_list" ] || fail "the uninstall did not run after the last list"
reg_has "$bundle_key" && fail "uninstall: the bundle key is still there"
[ -e "$(host_path "$held")" ] && fail "uninstall: the held file is still there"
echo "quiet_running_programs: ok ($(lists) lists)"
