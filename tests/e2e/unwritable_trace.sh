#!/usr/bin/env bash
# /DEBUG where "setup_trace.log" cannot be written (a folder of that name):
# the start fails inside the program's guard, so the run ends with exit code
# 6 like every failed start, on both backends; a quiet run shows no box, a
# run with the wizard shows the reason in one.
source "$(dirname "$0")/lib/prologue.sh"
cd "$work"
mkdir setup_trace.log

# vtsetup refuses a file without bundles unless told not to check it.
run() {  # ARGS...: the program on a file without bundles; stderr in $work/stderr
  if [ "$backend" = host ]; then
    VTSETUP_MACHINE="$work/machine" "$build/bin/vtsetup" --no-check "$build/bin/vtsetup" "$@" 2>"$work/stderr"
  else
    "$src/scripts/wine-run" "$build/bin/setup.exe" "$@" 2>"$work/stderr"
  fi
}

run /DEBUG /Q; rc=$?
[ "$rc" -eq 6 ] || fail "/DEBUG /Q: exit code $rc, expected 6"
run /DEBUG; rc=$?
[ "$rc" -eq 6 ] || fail "/DEBUG: exit code $rc, expected 6"
if [ "$backend" = host ]; then
  # Message boxes of the host machine go to standard error.
  grep -q 'Cannot initialize setup - Cannot open setup_trace.log' "$work/stderr" ||
    fail "/DEBUG: no message: $(cat "$work/stderr")"
  run /DEBUG /Q
  [ ! -s "$work/stderr" ] || fail "/DEBUG /Q: a message box: $(cat "$work/stderr")"
fi
echo "unwritable_trace: ok"
