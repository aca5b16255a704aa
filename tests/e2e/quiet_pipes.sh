#!/usr/bin/env bash
# The Windows program reports to its parent over named pipes: every log line
# arrives as one type 1 message, every recorded error as a type 2 message
# right after its [Error] block, and the exit code reaches the parent.
# (The host build has the same test in its unit tests.)
set -u
build="$1" src="$2" backend="$3"
if [ "$backend" = host ]; then echo "quiet_pipes: host covered by vt_test_setup"; exit 0; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$src/scripts/wine-run" "$build/bin/pipe_parent.exe" --report vt-rep --control vt-ctl --out messages.txt \
  -- "$build/bin/setup.exe" /Q:vt-rep\;vt-ctl
rc=$?
fail() { echo "FAIL: $*"; cat messages.txt 2>/dev/null; exit 1; }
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
