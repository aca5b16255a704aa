#!/usr/bin/env bash
# A quiet install from a web setup made by the builder: the data file (the
# full setup of the bundle) is served by our loopback range server, which
# drops the connection every few MB, corrupts one block and is restarted
# halfway. The installed files are those of the payload and the data file in
# the installation folder is the served one byte for byte; a second run finds
# it complete and downloads nothing; a download whose blocks keep failing
# ends a quiet run without a question, and the run reports it. Under Wine the
# program downloads with WinINet from the host-side server.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/range_server.sh"
on_exit range_server_stop
show_on_failure "$work/run/output.txt" output 15
show_on_failure "$work/tty.txt" terminal 15
show_on_failure "$work/requests.txt" requests 15
show_on_failure "$work/run/setup_trace.log" trace 15
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
[ -x "$host_bin/range_server" ] || fail "no range server at $host_bin/range_server"
machine_start

# start_server PORT LOG FAULT...: the range server serving the full setup
# (PORT 0: a free one); sets port.
start_server() {
  local listen="$1" log="$2"
  shift 2
  range_server_start --port "$listen" "$work/full.exe" "$log" "$@"
}
requests() { [ -f "$1" ] && wc -l < "$1" || echo 0; }

# The data file: the full setup with a Grid assembly of 14 MB (15 blocks).
components_grid_size=14000000 components_setup full 5 plain
copy_name=VantrelComponents-15.2.5.exe
bundle_key='SOFTWARE\Vantrel\Components\v15.2'

# Every answer is cut after 3 MB and the server crashes (connections cut)
# once it has sent 8.5 MB; it is started again on the same port, where the
# first answer that carries block 12 whole has one byte of it changed.
start_server 0 "$work/requests.txt" --default drop:3000000 --crash-after 8500000
make_web() {  # NAME PORT
  cat > "$work/$1.json" <<JSON
{"image": $(components_image), "records": [
  {"type": "web", "file": "$work/full.exe", "url": "http://127.0.0.1:$2/Install-15.2.5-Plexora.aspx",
   "fileName": "$copy_name"},
  {"type": "config", "file": "$work/components-5.xml"}]}
JSON
  "$host_bin/vtbuild" "$work/$1.json" -o "$work/$1.exe" >/dev/null 2>"$work/vtbuild.err" ||
    fail "builder: $(cat "$work/vtbuild.err")"
}
make_web web "$port"
[ "$(stat -c %s "$work/web.exe")" -lt "$(($(stat -c %s "$work/full.exe") - 14000000))" ] ||
  fail "the web setup carries more than its descriptor"

# On the host the first run is on a terminal: the launcher's line shows the
# download beside the step.
if [ "$backend" = host ]; then
  mkdir -p "$work/run"
  printf -v command '%q ' "$build/bin/vtsetup" "$work/web.exe" /Q /EULA:Accept /DEBUG
  (cd "$work/run" && script -qec "$command" /dev/null </dev/null > "$work/tty.txt") &
else
  run_setup "$work/web.exe" /Q /EULA:Accept /DEBUG &
fi
run_pid=$!
for i in $(seq 1200); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
wait "$server_pid"; crashed=$?
server_pid=""
[ "$crashed" -eq 3 ] || { wait "$run_pid"; fail "the server did not crash halfway (exit $crashed)"; }
kill -0 "$run_pid" 2>/dev/null || fail "the run ended before the server crashed"
sleep 2
start_server "$port" "$work/requests.txt" --default drop:3000000 --corrupt-once 12
wait "$run_pid"; rc=$?
[ "$rc" -eq 0 ] || fail "web install: exit code $rc"
if [ "$backend" = host ]; then
  tr -d '\r' < "$work/tty.txt" | sed 's/\x1b\[K/\n/g' | grep_q -E '^\[[#.]{30}\] +[0-9]+%  UpdateFiles \[download [0-9.]+ of 17\.0 M' ||
    fail "the terminal did not show the download: $(tr -d '\r' < "$work/tty.txt" | sed 's/\x1b\[K/\n/g' | tail -n 5)"
  [ "$(tr -d '\r' < "$work/tty.txt" | sed 's/\x1b\[K/\n/g' | grep -v '^$' | tail -n 1)" = "vtsetup: exit code 0" ] ||
    fail "the terminal does not end with the exit code"
fi
D="$(reg_value "$bundle_key" RootDirectory)" || fail "web install: nothing installed"
M="$(tr -d '\r' < "$work/run/setup_trace.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
hD="$(host_path "$D")" hM="$(host_path "$M")"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos charts charts-demos editors samples
cmp -s "$work/full.exe" "$hD/$copy_name" || fail "the data file in the installation folder is not the served one"
[ "$(reg_value "$bundle_key" SetupFilePath)" = "$D$copy_name" ] || fail "SetupFilePath does not name the data file"
# What the server saw: the faults were met and answered with new requests.
log="$(cat "$work/requests.txt")"
echo "$log" | grep_q -E ' 12$' || fail "block 12 was never served corrupt: $log"
echo "$log" | grep_q -- '?e=-1 ' || fail "no request reported a digest mismatch (e=-1): $log"
[ "$(echo "$log" | wc -l)" -ge 7 ] || fail "too few requests for the faults: $log"
grep -q 'InvalidHash' "$work/run/setup_trace.log" || fail "no digest mismatch in the trace"

# A second run finds the data file complete: no request at all.
before="$(requests "$work/requests.txt")"
run_setup "$work/web.exe" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "second run: exit code $rc"
[ "$(requests "$work/requests.txt")" -eq "$before" ] || fail "the second run downloaded: $(tail -n +$((before + 1)) "$work/requests.txt")"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos charts charts-demos editors samples
cmp -s "$work/full.exe" "$hD/$copy_name" || fail "second run: the data file changed"
range_server_stop

# A download that keeps failing in a quiet run: no question, the run ends
# after ten attempts of the first block and reports it.
run_setup "$hD/$copy_name" /Q -U; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall: exit code $rc"
reg_has "$bundle_key" && fail "uninstall left the installed state"
start_server 0 "$work/failing.txt" --default 500
make_web failing "$port"
rm -f "$work/run/setup_trace.log"
run_setup "$work/failing.exe" /Q /EULA:Accept /DEBUG; rc=$?
# The server logs a request after it has answered it: the last line may come
# a moment after the setup has ended.
for i in $(seq 50); do [ "$(requests "$work/failing.txt")" -ge 10 ] && break; sleep 0.1; done
n="$(requests "$work/failing.txt")"
[ "$n" -eq 10 ] || fail "failing download: $n requests, expected 10"
# The download's failure ends the file step with an exception, which ends
# the run through the entry's guard.
[ "$rc" -eq 6 ] || fail "failing download: exit code $rc, expected 6"
words="The download of $copy_name from 127.0.0.1 failed: the server answered 500 Internal Server Error (10 attempts)"
grep -q -F -x "$words" <(tr -d '\r' < "$work/run/setup_trace.log") ||
  fail "failing download: the trace does not say what failed: $(grep -a -i -A1 'error' "$work/run/setup_trace.log" | tail -n 4)"
grep -q 'Process failed' "$work/run/setup_trace.log" && fail "failing download: reported as a failed extraction"
# The installation stays recorded as begun and unfinished; no product is.
[ "$(reg_value "$bundle_key" Incomplete)" = 1 ] || fail "failing download: not recorded as unfinished"
reg_has "$bundle_key\\Grid" && fail "failing download: a product was recorded"
echo "web_download: ok"
