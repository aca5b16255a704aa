#!/usr/bin/env bash
# Web installs against servers as users meet them, served by our loopback
# range server: a URL with spaces, a server that answers range requests with
# the whole file (and one that breaks off and then serves ranges), a
# download service that redirects to another host, a cancel while the
# server has sent its headers and then nothing, and a failing download that
# says in words what failed. Under Wine the program downloads with WinINet
# from the host-side servers.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/range_server.sh"
cdn_pid=""
cdn_stop() { if [ -n "$cdn_pid" ]; then kill "$cdn_pid" 2>/dev/null; wait "$cdn_pid" 2>/dev/null; fi; cdn_pid=""; }
on_exit range_server_stop
on_exit cdn_stop
show_on_failure "$work/run/output.txt" output 15
show_on_failure "$work/requests.txt" requests 15
show_on_failure "$work/messages.txt" messages 15
show_on_failure "$work/run/setup_trace.log" trace 15
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
[ -x "$host_bin/range_server" ] || fail "no range server at $host_bin/range_server"
machine_start

components_grid_size=4000000 components_setup full 5 plain
copy_name=VantrelComponents-15.2.5.exe
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
make_web() {  # NAME URL
  build_setup "$work/$1.exe" "{\"type\": \"web\", \"file\": \"$work/full.exe\", \"url\": \"$2\",
    \"fileName\": \"$copy_name\"}, {\"type\": \"config\", \"file\": \"$work/components-5.xml\"}"
}
requests() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
# install NAME: a quiet install that must succeed and leave the served file;
# then an uninstall, so that the next case starts from nothing.
install() {
  rm -f "$work/run/setup_trace.log"
  run_setup "$work/$1.exe" /Q /EULA:Accept /DEBUG; local rc=$?
  [ "$rc" -eq 0 ] || fail "$1: exit code $rc"
  D="$(reg_value "$bundle_key" RootDirectory)" || fail "$1: nothing installed"
  cmp -s "$work/full.exe" "$(host_path "$D")/$copy_name" || fail "$1: the data file is not the served one"
  run_setup "$(host_path "$D")/$copy_name" /Q -U; rc=$?
  [ "$rc" -eq 0 ] || fail "$1: uninstall: exit code $rc"
  rm -f "$(host_path "$D")/$copy_name"
}

# A URL with spaces is sent escaped.
range_server_start "$work/full.exe" "$work/requests.txt"
make_web spaces "http://127.0.0.1:$port/Install 15.2.5 Plexora.aspx"
install spaces
[ "$(requests "$work/requests.txt")" -ge 1 ] || fail "spaces: no request reached the server"

# A server without ranges: every answer is 200 with the whole file.
range_server_start "$work/full.exe" "$work/whole.txt" --default whole
make_web whole "http://127.0.0.1:$port/Install-15.2.5-Plexora.aspx"
install whole
[ "$(requests "$work/whole.txt")" -le 2 ] || fail "whole: $(requests "$work/whole.txt") requests for one file"

# The whole file breaks off in block 2 (after 2.6 MB); later requests
# (ranges, served as such) bring the rest. Blocks 0 and 1 came whole in the
# first answer, so the next request asks for block 2, tells the server that
# the last attempt failed, and no block is asked for twice.
range_server_start "$work/full.exe" "$work/resumed.txt" whole-drop:2600000
make_web resumed "http://127.0.0.1:$port/Install-15.2.5-Plexora.aspx"
install resumed
[ "$(requests "$work/resumed.txt")" -ge 2 ] || fail "resumed: no request after the broken-off answer"
sed -n 2p "$work/resumed.txt" | grep_q '^2097152 ' ||
  fail "resumed: the second request was not a range from block 2: $(cat "$work/resumed.txt")"
sed -n 2p "$work/resumed.txt" | grep_q '?e=0 ' &&
  fail "resumed: the request after the broken-off answer says the last attempt went well (e=0)"
again="$(awk 'NR > 1 && $1 < 2097152 { print $1 }' "$work/resumed.txt")"
[ -z "$again" ] || fail "resumed: a block of the first answer asked for again (from $again): $(cat "$work/resumed.txt")"
twice="$(cut -d' ' -f1 "$work/resumed.txt" | sort | uniq -d)"
[ -z "$twice" ] || fail "resumed: blocks asked for twice (from $twice): $(cat "$work/resumed.txt")"

# The download service redirects every request to another host (a CDN).
range_server_start "$work/full.exe" "$work/cdn.txt"
cdn_port="$port" cdn_pid="$server_pid" server_pid=""
range_server_start "$work/full.exe" "$work/service.txt" --default redirect-other --redirect-base "http://localhost:$cdn_port"
make_web redirected "http://127.0.0.1:$port/Install-15.2.5-Plexora.aspx"
install redirected
[ "$(requests "$work/service.txt")" -ge 1 ] && [ "$(requests "$work/cdn.txt")" -ge 1 ] ||
  fail "redirected: service $(requests "$work/service.txt") requests, CDN $(requests "$work/cdn.txt")"
cdn_stop

# A cancel through the control pipe while the server has sent its headers
# and 300,000 bytes and then nothing: the run ends at once, not after the
# connection's minute-long low-speed limit, and under Wine too, where
# closing the WinINet handles does not end the waiting read.
range_server_start "$work/full.exe" "$work/stalled.txt" --default stall:300000
make_web stalled "http://127.0.0.1:$port/Install-15.2.5-Plexora.aspx"
started=$SECONDS
run_parent "$work/messages.txt" --report vt-web-report --control vt-web-control --timeout 40000 \
  --cancel-on-text '>>>>>>>>>>>>> UpdateFiles' --then-download 2 -- "$work/stalled.exe" '/Q:vt-web-report;vt-web-control' \
  /EULA:Accept; rc=$?
took=$((SECONDS - started))
echo "web_faults: the cancelled run took $took s"
[ "$rc" -ne 254 ] || fail "stalled: the run did not end (the parent ended it)"
[ "$(requests "$work/stalled.txt")" -ge 1 ] || fail "stalled: no request reached the server"
[ "$took" -lt 10 ] || fail "stalled: the run took $took s with the cancel"
# The installation stays recorded as begun and unfinished; no product is.
[ "$(reg_value "$bundle_key" Incomplete)" = 1 ] || fail "stalled: the cancelled install is not recorded as unfinished"
reg_has "$bundle_key\\Grid" && fail "stalled: the cancelled install recorded a product"

# A download that keeps failing says what failed and where: in the trace
# and on the terminal.
range_server_start "$work/full.exe" "$work/failing.txt" --default 500
make_web failing "http://127.0.0.1:$port/Install-15.2.5-Plexora.aspx"
rm -f "$work/run/setup_trace.log"
if [ "$backend" = host ]; then  # on a terminal, which shows the errors as they are recorded
  printf -v command '%q ' "$build/bin/vtsetup" "$work/failing.exe" /Q /EULA:Accept /DEBUG
  (cd "$work/run" && script -qec "$command" /dev/null </dev/null > "$work/tty.txt")
  tr -d '\r' < "$work/tty.txt" | sed 's/\x1b\[K/\n/g' | grep_q -x 'vtsetup: exit code 6' ||
    fail "failing: not exit code 6: $(tail -c 300 "$work/tty.txt")"
else
  run_setup "$work/failing.exe" /Q /EULA:Accept /DEBUG; rc=$?
  [ "$rc" -eq 6 ] || fail "failing: exit code $rc, expected 6"
fi
words="The download of $copy_name from 127.0.0.1 failed: the server answered 500 Internal Server Error (10 attempts)"
grep -q -F "$words" <(tr -d '\r' < "$work/run/setup_trace.log") || fail "failing: the trace does not say what failed"
if [ "$backend" = host ]; then
  tr -d '\r' < "$work/tty.txt" | sed 's/\x1b\[K/\n/g' | grep_q -F "$words" ||
    fail "failing: the terminal does not say what failed: $(tail -c 600 "$work/tty.txt")"
fi
echo "web_faults: ok"
