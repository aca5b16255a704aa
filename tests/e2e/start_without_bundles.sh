#!/usr/bin/env bash
# The real program on a setup file that carries no bundles: /DEBUG replaces an
# old trace file in the current folder, the run fails its first check with
# exit code 6, and no message box is shown.
source "$(dirname "$0")/lib/prologue.sh"
show_on_failure "$work/setup_trace.log" trace
cd "$work"
printf 'old trace that must go\r\n' > setup_trace.log

if [ "$backend" = host ]; then
  export VTSETUP_MACHINE="$work/machine"
  cp "$build/bin/vtsetup" "$work/stub.exe"   # any file without a container
  # vtsetup refuses such a file unless told not to check it.
  "$build/bin/vtsetup" --no-check "$work/stub.exe" /DEBUG 2>"$work/stderr"
  rc=$?
else
  "$src/scripts/wine-run" "$build/bin/setup.exe" /DEBUG 2>"$work/stderr"
  rc=$?
fi

[ "$rc" -eq 6 ] || fail "exit code $rc, expected 6"
[ "$(head -c 3 setup_trace.log | od -An -tx1 | tr -d ' \n')" = efbbbf ] || fail "no byte order mark"
grep -q 'old trace' setup_trace.log && fail "old trace file was appended to"
grep -q '==\[Init aborted\]' setup_trace.log || fail "no Init aborted line"
grep -q -- '--- Trace started: ' setup_trace.log || fail "no Trace started line"
if [ "$backend" = host ]; then
  [ ! -s "$work/stderr" ] || fail "a message box was shown: $(cat "$work/stderr")"
fi
echo "start_without_bundles: ok"
