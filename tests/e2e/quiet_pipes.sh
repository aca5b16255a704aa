#!/usr/bin/env bash
# The Windows program reports to its parent over named pipes: every log line
# arrives as one type 1 message, every recorded error as a type 2 message
# right after its [Error] block, and the exit code reaches the parent.
# (The host build has the same test in its unit tests.)
source "$(dirname "$0")/lib/prologue.sh"
only_backend win32   # the host backend has the same checks in vt_test_setup
show_on_failure "$work/messages.txt" messages
cd "$work"
"$src/scripts/wine-run" "$build/bin/pipe_parent.exe" --report vt-rep --control vt-ctl --out messages.txt \
  -- "$build/bin/setup.exe" /Q:vt-rep\;vt-ctl
rc=$?
[ "$rc" -eq 6 ] || fail "exit code $rc, expected 6"
[ -s messages.txt ] || fail "no messages"
grep -v -q $'^[12]\t' messages.txt && fail "a message that is neither a log line nor an error"
# Every error follows the log line of its [Error] block.
prev=""
while IFS= read -r line; do
  if [ "${line%%$'\t'*}" = 2 ]; then
    text="${line#*$'\t'}"
    case "$prev" in *"[Error]"*"$text"*) ;; *) fail "error without its [Error] block: $text" ;; esac
  fi
  prev="$line"
done < messages.txt
grep -q $'^1\t.*==\\[Init aborted\\]' messages.txt || fail "no Init aborted line"
echo "quiet_pipes: ok ($(wc -l < messages.txt) messages)"
