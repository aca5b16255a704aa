#!/usr/bin/env bash
# vtsetup on a terminal (a pseudo-terminal made by script) with /Q and no
# pipe names plays the parent of the quiet run: one progress bar redrawn in
# place with the current step, the errors as they happen, the exit code at
# the end, and the reason of a failure that recorded no error; the exit code
# is the program's. Without a terminal it prints nothing. (Host only: the launcher is the host's.)
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # the terminal launcher is vtsetup
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/tty.txt" terminal 20
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
components_setup setup 5 nested
cd "$work"
on_terminal() {  # ARGS...: vtsetup on a pseudo-terminal; what it shows in tty.txt
  local command
  printf -v command '%q ' "$build/bin/vtsetup" "$work/setup.exe" "$@"
  script -qec "$command" /dev/null </dev/null > tty.txt
}
# The lines the terminal ends up showing: each redraw (CR, erase line)
# replaces what the line showed before.
shown() { tr -d '\r' < tty.txt | sed 's/\x1b\[K/\n/g' | grep -v '^$'; }
bar='^\[[#.]{30}\] +[0-9]{1,3}%  '

# A run that fails without recording an error says why.
on_terminal /Q; rc=$?
[ "$rc" -eq 5 ] || fail "install without the licence accepted: exit code $rc"
shown | grep_q -F "vtsetup: exit code 5: the licence agreement was not accepted (add /EULA:Accept)" ||
  fail "install without the licence accepted: no reason shown"
[ "$(shown | tail -n 1)" = "vtsetup: exit code 5" ] || fail "install without the licence accepted: no exit code at the end"

on_terminal /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "install: exit code $rc"
reg_has 'SOFTWARE\Vantrel\Components\v15.2' || fail "install: nothing installed"
shown | grep_q -E "${bar}UpdateFiles" || fail "install: no bar at the file step"
[ "$(shown | grep -c -E "$bar")" -ge 3 ] || fail "install: the bar was not redrawn"
[ "$(shown | tail -n 1)" = "vtsetup: exit code 0" ] || fail "install: no exit code at the end"
shown | grep -E "$bar" | tail -n 1 | grep_q -F '[##############################] 100%' || fail "install: the bar does not end full"
shown | grep_q '^error: ' && fail "install: errors shown"
[ "$(grep -c $'\n' tty.txt)" -le 3 ] || fail "install: the bar took more than one line"

# Errors as they happen: a modify that cannot delete a file in use.
D="$(reg_value 'SOFTWARE\Vantrel\Components\v15.2' RootDirectory)"
"$host_bin/vtmachine" lock "${D}Tools\\Grid\\GridThemeEditor.exe" >/dev/null || fail "vtmachine lock"
on_terminal /Q Grid:no; rc=$?
[ "$rc" -eq 1 ] || fail "modify with a file in use: exit code $rc"
shown | grep_q -F "error: Cannot delete ${D}Tools\\Grid\\GridThemeEditor.exe" || fail "modify: the error is not shown"
[ "$(shown | tail -n 1)" = "vtsetup: exit code 1" ] || fail "modify: no exit code at the end"

# An uninstall leaves a file in use (and its folders) for the next restart:
# no error, and the terminal says that a restart is required.
on_terminal /Q -U; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall with a file in use: exit code $rc"
shown | grep_q -F "restart required: files in use are deleted at the next restart" || fail "uninstall: no restart required shown"
shown | grep_q '^error: ' && fail "uninstall with a file in use: errors shown"
[ "$(shown | tail -n 1)" = "vtsetup: exit code 0" ] || fail "uninstall: no exit code at the end"
"$host_bin/vtmachine" restart >/dev/null
[ ! -e "$(host_path "$D")" ] || fail "uninstall with a file in use: the folder stays after the restart: $(find "$(host_path "$D")")"

# Without a terminal nothing is shown: no bar, no errors, no exit code.
"$build/bin/vtsetup" "$work/setup.exe" /Q /EULA:Accept > out.txt 2> err.txt; rc=$?
[ "$rc" -eq 0 ] || fail "install without a terminal: exit code $rc"
[ -s out.txt ] && fail "install without a terminal: output $(head -c 300 out.txt)"
[ -s err.txt ] && fail "install without a terminal: error output $(head -c 300 err.txt)"
reg_has 'SOFTWARE\Vantrel\Components\v15.2' || fail "install without a terminal: nothing installed"
echo "terminal_progress: ok"
