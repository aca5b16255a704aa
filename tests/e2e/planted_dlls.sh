#!/usr/bin/env bash
# Libraries planted beside the setup file, in the folder it is started from
# (a downloads folder anyone can write to), under the names of system
# libraries the program or the system loads (tests/e2e/lib/planted_dlls.sh),
# with Wine preferring them: a quiet install of a web setup, which downloads
# with WinINet from our range server, hosts the .NET runtime for the assembly
# cache and reads version resources, runs to its end and loads none of them.
source "$(dirname "$0")/lib/prologue.sh"
only_backend win32   # the host backend loads no Windows libraries
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/range_server.sh"
on_exit range_server_stop
show_on_failure "$work/run/output.txt" output 25
show_on_failure "$work/run/setup_trace.log" trace 25
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
source "$(dirname "$0")/lib/planted_dlls.sh"
[ -x "$host_bin/range_server" ] || fail "no range server at $host_bin/range_server"
machine_start

components_setup full 5 plain
range_server_start "$work/full.exe" "$work/requests.txt"
cat > "$work/web.json" <<JSON
{"image": $(components_image), "records": [
  {"type": "web", "file": "$work/full.exe", "url": "http://127.0.0.1:$port/Install-15.2.5-Plexora.aspx",
   "fileName": "VantrelComponents-15.2.5.exe"},
  {"type": "config", "file": "$work/components-5.xml"}]}
JSON
"$host_bin/vtbuild" "$work/web.json" -o "$work/web.exe" >/dev/null 2>"$work/vtbuild.err" ||
  fail "builder: $(cat "$work/vtbuild.err")"

# The setup file and the planted libraries in one folder, which is also the
# current folder of the run.
mkdir -p "$work/run"
cp "$work/web.exe" "$work/run/setup.exe"
plant_dlls "$work/run" "$build/bin/planted.dll"
run_setup "$work/run/setup.exe" /Q /EULA:Accept /DEBUG; rc=$?
marks="$(planted_marks "$work/run")"
[ -z "$marks" ] || fail "the setup loaded planted libraries: $(echo $marks | sed 's/\.loaded//g')"
[ "$rc" -eq 0 ] || fail "exit code $rc"
trace() { tr -d '\r' < "$work/run/setup_trace.log"; }
trace | grep_q '==\[Install complete\]' || fail "no Install complete"
[ -s "$work/requests.txt" ] || fail "nothing was downloaded"
D="$(reg_value 'SOFTWARE\Vantrel\Components\v15.2' RootDirectory)" || fail "no RootDirectory"
M="$(trace | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
[ -n "$M" ] || fail "no DemosDir line"
check_files 5 "$(host_path "$D")" "$(host_path "$M")" common grid grid-src grid-demos charts charts-demos editors samples
echo "planted_dlls: ok"
