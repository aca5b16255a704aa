#!/usr/bin/env bash
# An uninstall while a program without a window (which the running-program
# check does not list) holds one of the installed files: the file and the
# folders that hold it are marked for deletion at the next restart, the run
# reports no error, the trace says "restart required", and so does the report
# pipe to the parent (a type 1 line). Everything else is gone at once; after
# the restart nothing is left. A second uninstall before the restart finds
# nothing installed: it changes nothing and reports nothing. An installation
# before the restart takes the pending deletions back: the restart keeps it.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
show_on_failure "$work/messages.txt" pipe 30
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
components_setup s 5 plain
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
session_key='SYSTEM\CurrentControlSet\Control\Session Manager'
pipes='/Q:vt-e2e-report;vt-e2e-control'
messages="$work/messages.txt"

run_setup "$work/s.exe" /Q /EULA:Accept; rc=$?
check_rc 0 "$rc" "install"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "nothing installed"
hD="$(host_path "$D")"
held="${D}Bin\\Framework\\Vantrel.Grid.dll"
cp "$(host_path "$held")" "$work/held.dll"
if [ "$backend" = host ]; then
  "$host_bin/vtmachine" lock "$held" >/dev/null || fail "vtmachine lock"
else
  # A program without a window holds the file open until it is told to end.
  "$VT_WINE64" "$build/bin/hold_file.exe" "$held" "$(win_path "$work/held")" "$(win_path "$work/release")" \
    </dev/null >/dev/null 2>&1 &
  holder=$!
  for i in $(seq 1 200); do [ -e "$work/held" ] && break; sleep 0.1; done
  [ -e "$work/held" ] || fail "hold_file did not open $held"
  on_exit 'touch "$work/release"; wait "$holder" 2>/dev/null'
fi

for round in 1 2; do
  run_parent "$messages" --report vt-e2e-report --control vt-e2e-control -- "$work/s.exe" "$pipes" -U /DEBUG; rc=$?
  check_rc 0 "$rc" "uninstall with a file in use (run $round)"
  grep_q -P '^2\t' "$messages" && fail "uninstall (run $round): errors on the pipe: $(grep -P '^2\t' "$messages")"
  if [ "$round" = 1 ]; then
    grep_q -F -- '==[restart required]==' "$messages" || fail "uninstall: the parent is not told that a restart is required"
    tr -d '\r' < "$work/run/setup_trace.log" | grep_q -F '==[restart required]==' || fail "uninstall: the trace does not say restart required"
  fi
  cmp -s "$work/held.dll" "$(host_path "$held")" || fail "uninstall (run $round): the file in use changed"
  # Only the held file and the folders that hold it are left.
  left="$(cd "$hD/.." && find . | sort | tr '\n' ' ')"
  [ "$left" = ". ./Components ./Components/Bin ./Components/Bin/Framework ./Components/Bin/Framework/Vantrel.Grid.dll " ] ||
    fail "uninstall (run $round): left $left"
  ! reg_has "$bundle_key" || fail "uninstall (run $round): the bundle key stays"
  pending="$(reg_value "$session_key" PendingFileRenameOperations | tr '\0' '\n' | sed 's/\\0/\n/g')"
  for path in "$held" "${D}Bin\\Framework" "${D}Bin" "${D%\\}"; do
    has "$pending" "$(printf '%s' "$path" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$" || fail "uninstall (run $round): $path is not marked for deletion at the restart: $pending"
  done
  echo "$left $pending" > "$work/state-$round.txt"
done
cmp -s "$work/state-1.txt" "$work/state-2.txt" || { diff "$work/state-1.txt" "$work/state-2.txt"; fail "the second uninstall changed something"; }
# The program lets go; the product is installed again before the restart,
# which then deletes nothing of the new installation.
if [ "$backend" = host ]; then
  "$host_bin/vtmachine" unlock "$held" >/dev/null || fail "vtmachine unlock"
else
  touch "$work/release"; wait "$holder"
fi
run_setup "$work/s.exe" /Q /EULA:Accept; rc=$?
check_rc 0 "$rc" "install again before the restart"
(cd "$hD" && find . -type f ! -name '*.log' -exec md5sum {} + | sort) > "$work/reinstalled.txt"
machine_restart
(cd "$hD" && find . -type f ! -name '*.log' -exec md5sum {} + | sort) > "$work/after-restart.txt"
cmp -s "$work/reinstalled.txt" "$work/after-restart.txt" ||
  { diff "$work/reinstalled.txt" "$work/after-restart.txt"; fail "the restart deleted files of the new installation"; }
grep_q 'Vantrel.Grid.dll' "$work/after-restart.txt" || fail "the restart deleted the file that was in use"
run_setup "$work/s.exe" /Q -U; rc=$?
check_rc 0 "$rc" "uninstall after the restart"
machine_restart
[ ! -e "$hD/.." ] || fail "after the last uninstall and a restart: left $(find "$hD/..")"
echo "uninstall_file_in_use: ok"
