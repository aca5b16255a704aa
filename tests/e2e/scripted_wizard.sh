#!/usr/bin/env bash
# The wizard run with a scripted wizard (tests/support/scripted_ui), whose
# script is the setup file's RCDATA 7, added by the builder. On the host the
# program is tests/programs/scripted_setup; under Wine the setup file itself,
# whose runtime host (tests/programs/test_mscoree) gives the scripted wizard
# to the program as a COM object, so the program's marshalling and method
# order are what the wizard meets.
#
#   1. A full run of a web setup: captions, products, licence names and
#      texts, destination, validation, availability, Install with the
#      download of a 3-block data file from the range server and the self
#      check, progress, Finish. The files are installed byte for byte; the
#      download shows (0, 3145728) first and (3145728, 3145728) last; the
#      first install progress comes after the self check has ended (the log
#      the wizard saves at that moment holds its end).
#   2. Every request fails: the wizard answers Abort to the process error;
#      the download and the operation end and the wizard gets Finish.
#   3. A failing Load_3: "Can not load assembly - " with a negative decimal,
#      exit code 6 (under Wine the test runtime host fails it; on the host the
#      plain program, whose runtime runs no managed code).
#   4. Host only: Finish during the self check (30 runs), during an open retry
#      question (12 runs) and during the extraction (24 runs) ends the process
#      within 10 s each time; VT_WIZARD_STRESS=N runs N times as many, 0
#      none (CTest's plain entry; the stress entry e2e_scripted_wizard_stress
#      runs them).
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/range_server.sh"
on_exit range_server_stop
show_on_failure "$work/run/output.txt" output 25
show_on_failure "$work/record.txt" record 25
show_on_failure "$work/run/setup_trace.log" trace 25
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
[ -x "$host_bin/range_server" ] || fail "no range server at $host_bin/range_server"
if [ "$backend" = host ]; then
  [ -x "$build/bin/scripted_setup" ] || fail "no scripted setup program at $build/bin/scripted_setup"
fi
machine_start

# run_wizard FILE ARGS...: runs a setup file with its scripted wizard (exit code).
run_wizard() {
  local file="$1"
  shift
  mkdir -p "$work/run"
  if [ "$backend" = host ]; then
    (cd "$work/run" && timeout 120 "$build/bin/scripted_setup" "$file" "$@" >output.txt 2>&1 </dev/null)
  else
    (cd "$work/run" && timeout 180 "$VT_WINE64" "$file" "$@" >output.txt 2>&1 </dev/null)
  fi
}

# The path of a host file as the wizard's own process writes it.
native_path() { if [ "$backend" = host ]; then echo "$1"; else win_path "$1"; fi; }

# start_server LOG FAULT...: the range server serving the data file; sets port.
start_server() { range_server_start "$work/data.7z" "$@"; }

# The data file: the Components archive alone (the payload's random 2.7 MB:
# three 1 MiB blocks), served by the range server.
components_payload "$work/payload-5" 5
components_config 5 "$(find "$work/payload-5" -type f | wc -l)" > "$work/components-5.xml"
cat > "$work/full.json" <<JSON
{"image": $(components_image), "records": [
  {"type": "archive", "tree": "$work/payload-5", "saveAs": "$work/data.7z"},
  {"type": "config", "file": "$work/components-5.xml"}]}
JSON
"$host_bin/vtbuild" "$work/full.json" -o "$work/full.exe" >/dev/null 2>"$work/vtbuild.err" ||
  fail "builder: $(cat "$work/vtbuild.err")"
size="$(stat -c %s "$work/data.7z")"
[ "$size" -gt 2097152 ] && [ "$size" -le 3145728 ] || fail "the data file has $size bytes, not three blocks"
# Bytes behind the container's records make the self check of the setup file
# take a while.
head -c 120000000 /dev/zero > "$work/ballast.bin"

# make_wizard NAME SCRIPT: the web setup NAME.exe whose wizard runs SCRIPT.
make_wizard() {
  local image
  if [ "$backend" = host ]; then
    image="{\"host\": true, \"rcdata\": {\"7\": \"$2\"}}"
  else
    image="{\"file\": \"$build/bin/setup.exe\", \"rcdata\": {\"7\": \"$2\"}}"
  fi
  cat > "$work/$1.json" <<JSON
{"image": $image, "records": [
  {"type": "web", "file": "$work/data.7z", "archiveOffset": 0,
   "url": "http://127.0.0.1:$port/Install-15.2.5-Plexora.aspx", "fileName": "VantrelComponents-15.2.5.exe"},
  {"type": "config", "file": "$work/components-5.xml"},
  {"type": "raw", "code": 3, "file": "$work/ballast.bin"}]}
JSON
  "$host_bin/vtbuild" "$work/$1.json" -o "$work/$1.exe" >/dev/null 2>"$work/vtbuild.err" ||
    fail "builder: $(cat "$work/vtbuild.err")"
}

# record_has LINE...: each line is in the record, in this order.
record_has() {
  local line at=0 n
  for line in "$@"; do
    n="$(tail -n +$((at + 1)) "$work/record.txt" | grep -n -x -F -- "$line" | head -n 1 | cut -d: -f1)"
    [ -n "$n" ] || fail "the record lacks \"$line\" (after line $at)"
    at=$((at + n))
  done
}

record="$(native_path "$work/record.txt")"
saved="$(win_path "$work/saved.log")"
# The first answer is slow: the first timer tick sees the download before its
# first piece, on a loaded machine too.
start_server "$work/requests.txt" slow:150

# --- 1. A full wizard run.
if [ -z "${VT_WIZARD_SKIP_FULL:-}" ]; then
destination='C:\Vantrel Wizard\Components\'
quoted_destination="$(printf '%s' "$destination" | sed 's/\\/\\\\/g')"  # as the script and the record write it
cat > "$work/full-run.txt" <<SCRIPT
# A full installation by the wizard's pages.
record "$record"
call GetInstallationCaption
call GetVersion
call GetInstallState
call IsNeedDestination
call GetProductNames
call GetProduct Grid
call GetEulasNames false [ Grid Charts Editors ] true true
call GetEula Components
call GetDestination
call SetDestination "$quoted_destination"
call GetDestination
call ValidateBeforeInstall
wait ValidateBeforeInstallFinish
call GetInstallAvailability
call Install
call IsDownloadFromWeb
wait SetProgressInstall
call SaveLog "$saved"
wait Finish
call GetProcessErrors
call Finish
SCRIPT
make_wizard full-run "$work/full-run.txt"
rm -f "$work/record.txt"
run_wizard "$work/full-run.exe" /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "wizard run: exit code $rc"
[ -f "$work/record.txt" ] || fail "the wizard wrote no record"
! grep -q '^!' "$work/record.txt" || fail "the script met a fault: $(grep '^!' "$work/record.txt")"
! grep -q '^> .* ! 0x' "$work/record.txt" || fail "a call on the core failed: $(grep '^> .* ! 0x' "$work/record.txt")"
record_has "< Show" "> GetInstallState = 1" "> IsNeedDestination = true" \
  "> SetDestination \"$quoted_destination\" = ok" "> GetDestination = \"$quoted_destination\"" \
  "> ValidateBeforeInstall = ok" "< ValidateBeforeInstallFinish" "> GetInstallAvailability = [] 0" \
  "> Install = ok" "> IsDownloadFromWeb = true" "< Finish" "> GetProcessErrors = null" "> Finish = ok" ". end"
grep -q -x -F '> GetEulasNames false ["Grid" "Charts" "Editors"] true true = ["Components"]' "$work/record.txt" ||
  fail "the licence names: $(grep GetEulasNames "$work/record.txt")"
grep '^> GetProductNames = ' "$work/record.txt" | grep_q '"Grid"' || fail "the product names lack Grid"
grep '^> GetEula "Components" = ' "$work/record.txt" | grep_q 'Licence agreement for:' || fail "no licence text"
downloads="$(grep '^< SetProgressDownload ' "$work/record.txt")"
[ "$(echo "$downloads" | head -n 1)" = "< SetProgressDownload 0 3145728" ] ||
  fail "the first download progress: $(echo "$downloads" | head -n 1)"
[ "$(echo "$downloads" | tail -n 1)" = "< SetProgressDownload 3145728 3145728" ] ||
  fail "the last download progress: $(echo "$downloads" | tail -n 1)"
grep -q '^< SetProgressInstall [0-9]* [1-9][0-9]*$' "$work/record.txt" || fail "no install progress reached the wizard"
[ -f "$work/saved.log" ] || fail "the wizard could not save the log"
grep -q 'Archive verifying complete:Yes' "$work/saved.log" ||
  fail "install progress reached the wizard before the self check had ended"
D="$(reg_value 'SOFTWARE\Vantrel\Components\v15.2' RootDirectory)" || fail "nothing installed"
[ "$D" = "$destination" ] || fail "installed into $D, not $destination"
M="$(tr -d '\r' < "$work/run/setup_trace.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
check_files 5 "$(host_path "$D")" "$(host_path "$M")" common grid grid-src grid-demos charts charts-demos editors samples

echo "scripted wizard: full run passed"
# The next runs install again, on a machine with nothing installed.
if [ "$backend" = host ]; then
  rm -rf "$work/machine"
else
  "$VT_WINESERVER" -k 2>/dev/null
  "$VT_WINESERVER" -w 2>/dev/null
  rm -rf "$work/prefix"
fi
machine_start
fi

# --- 2. Every request fails: the wizard answers Abort to the process error.
range_server_stop
start_server "$work/requests-500.txt" --default 500
cat > "$work/abort.txt" <<SCRIPT
record "$record"
answer Abort
call Install
wait RiseProcessError 1
wait Finish
call GetProcessErrors
call Finish
SCRIPT
make_wizard abort "$work/abort.txt"
rm -f "$work/record.txt"
run_wizard "$work/abort.exe" /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "abort run: exit code $rc"
record_has "> Install = ok" "< RiseProcessError 1" "> RiseProcessErrorResult 1 = ok" "< Finish" "> Finish = ok" ". end"
[ "$(grep -c '^< RiseProcessError' "$work/record.txt")" -eq 1 ] || fail "the question was asked again after Abort"
requests_then="$(wc -l < "$work/requests-500.txt")"
sleep 1
[ "$(wc -l < "$work/requests-500.txt")" -eq "$requests_then" ] || fail "the download went on after the run"
echo "scripted wizard: abort passed"

# --- 3. A failing Load_3 (the test runtime host fails it with 0x80131018).
if [ "$backend" != host ]; then
  cat > "$work/no-load.txt" <<SCRIPT
load-fails 0x80131018
record "$record"
call Finish
SCRIPT
  make_wizard no-load "$work/no-load.txt"
  rm -f "$work/record.txt"
  run_wizard "$work/no-load.exe" /DEBUG; rc=$?
  [ "$rc" -eq 6 ] || fail "failing Load_3: exit code $rc, not 6"
  [ ! -f "$work/record.txt" ] || fail "a wizard was shown although its assembly did not load"
  grep -q -F 'Can not load assembly - -2146234344' "$work/run/setup_trace.log" ||
    fail "no \"Can not load assembly - -2146234344\" in the trace"
  grep -q 'Cannot initialize setup - ' "$work/run/setup_trace.log" || fail "no \"Cannot initialize setup - \" in the trace"
  echo "scripted wizard: failing Load_3 passed"
else
  # The host's runtime runs no managed code: the plain program (vtsetup, no
  # wizard of its own) fails to load the wizard assembly as a bad image.
  cat > "$work/no-load.txt" <<SCRIPT
record "$record"
call Finish
SCRIPT
  make_wizard no-load "$work/no-load.txt"
  rm -f "$work/record.txt"
  (cd "$work/run" && timeout 60 "$build/bin/vtsetup" "$work/no-load.exe" /DEBUG >output.txt 2>&1 </dev/null); rc=$?
  [ "$rc" -eq 6 ] || fail "a wizard assembly the host cannot load: exit code $rc, not 6"
  [ ! -f "$work/record.txt" ] || fail "a wizard was shown although its assembly did not load"
  trace_text="$(tr -d '\r' < "$work/run/setup_trace.log")"
  grep -q -F 'Host Started' <<<"$trace_text" || fail "no \"Host Started\" in the trace"
  grep -q -F 'Can not load assembly - -2147024885' <<<"$trace_text" ||
    fail "no \"Can not load assembly - -2147024885\" in the trace"
  grep -q 'Cannot initialize setup - ' <<<"$trace_text" || fail "no \"Cannot initialize setup - \" in the trace"
  echo "scripted wizard: a wizard the host cannot load passed"
fi
range_server_stop

# --- 4. No deadlock (host): Finish while the operation runs, $rounds runs of
# each case, each within 10 s. The program's pauses are 50 times shorter
# (scripted_setup's VT_SLEEP_DIVISOR), so that the download's retry
# question comes within a second.
[ "$backend" = host ] || exit 0
scale="${VT_WIZARD_STRESS:-1}"
if [ "$scale" = 0 ]; then
  echo "scripted wizard: the runs that end the wizard mid-operation are left to the stress test (VT_WIZARD_STRESS=0)"
  exit 0
fi
mkdir -p "$work/run"
stress() {  # RUNS NAME...: runs the setups in turn, RUNS runs in all
  local i rc name start=$SECONDS
  rounds="$1"
  shift
  local -a names=("$@")
  for i in $(seq "$rounds"); do
    name="${names[$(( (i - 1) % ${#names[@]} ))]}"
    rm -f "$work/record.txt"
    (cd "$work/run" && VT_SLEEP_DIVISOR=50 timeout 10 "$build/bin/scripted_setup" "$work/$name.exe" /DEBUG >output.txt 2>&1 </dev/null)
    rc=$?
    [ "$rc" -ne 124 ] || fail "$name, run $i: the process did not end within 10 s"
    [ "$rc" -eq 0 ] || fail "$name, run $i: exit code $rc"
    grep -q -x -F '> Finish = ok' "$work/record.txt" || fail "$name, run $i: the wizard's Finish did not return"
    ! grep -q '^!' "$work/record.txt" || fail "$name, run $i: $(grep '^!' "$work/record.txt")"
    check_run "$name" "$i"
  done
  echo "scripted wizard: ${names[*]}: $rounds runs in $((SECONDS - start)) s"
}

# During the self check: Finish at once after Install (the ballast keeps the
# check busy): the trace ends the run before the check has ended.
cat > "$work/stop-check.txt" <<SCRIPT
record "$record"
call Install
call Finish
SCRIPT
make_wizard stop-check "$work/stop-check.txt"
during_check=0
check_run() {
  local terminate verified
  terminate="$(grep -n -m 1 '==\[Terminate\]' "$work/run/setup_trace.log" | cut -d: -f1)"
  verified="$(grep -n -m 1 'Archive verifying complete' "$work/run/setup_trace.log" | cut -d: -f1)"
  [ -n "$terminate" ] && { [ -z "$verified" ] || [ "$terminate" -lt "$verified" ]; } && during_check=$((during_check + 1))
  return 0
}
stress $((30 * scale)) stop-check
[ "$during_check" -gt 0 ] || fail "no Finish came during the self check"
echo "scripted wizard: $during_check of $rounds runs ended during the self check"

# During an open retry question: every request fails, the question stays
# unanswered, and the wizard calls Finish.
start_server "$work/requests-500.txt" --default 500
cat > "$work/stop-question.txt" <<SCRIPT
record "$record"
answer none
call Install
wait RiseProcessError 1
call Finish
SCRIPT
make_wizard stop-question "$work/stop-question.txt"
check_run() {
  grep -q -x -F '< RiseProcessError 1' "$work/record.txt" || fail "$1, run $2: no question was asked"
  ! grep -q '^> RiseProcessErrorResult' "$work/record.txt" || fail "$1, run $2: the question was answered"
}
stress $((12 * scale)) stop-question
range_server_stop

# During the extraction: a setup that carries its data file, Finish a little
# after the first install progress (0 to 120 ms later). An install that ends
# within one progress tick after the self check shows no progress: then the
# wizard finishes after the core's Finish.
# Its Grid assembly is large enough that the files step lasts several
# progress ticks (deriving the archive's key takes next to no time).
components_grid_size=24000000 components_payload "$work/payload-5-large" 5
stress_names=()
for delay in 0 30 60 120; do
  cat > "$work/stop-extract-$delay.txt" <<SCRIPT
record "$record"
call Install
wait SetProgressInstall|Finish
sleep $delay
call Finish
SCRIPT
  cat > "$work/stop-extract-$delay.json" <<JSON
{"image": {"host": true, "rcdata": {"7": "$work/stop-extract-$delay.txt"}}, "records": [
  {"type": "archive", "tree": "$work/payload-5-large"}, {"type": "config", "file": "$work/components-5.xml"}]}
JSON
  "$host_bin/vtbuild" "$work/stop-extract-$delay.json" -o "$work/stop-extract-$delay.exe" >/dev/null 2>"$work/vtbuild.err" ||
    fail "builder: $(cat "$work/vtbuild.err")"
  stress_names+=("stop-extract-$delay")
done
during_files=0
check_run() {
  grep -q -e '^< SetProgressInstall ' -e '^< Finish$' "$work/record.txt" || fail "$1, run $2: no install progress"
  # The files step had begun and not ended when the run was terminated.
  tr -d '\r' < "$work/run/setup_trace.log" | sed -n '/>>>>>>>>>>>>> UpdateFiles/,/==\[Terminate\]/p' |
    grep_q '<<<<<<<<<<<<< UpdateFiles' || during_files=$((during_files + 1))
  [ -z "${VT_WIZARD_SHOW:-}" ] || { cat "$work/record.txt"; tr -d '\r' < "$work/run/setup_trace.log" | grep -n -E 'UpdateFiles|Terminate|Extract'; }
  return 0
}
stress $((24 * scale)) "${stress_names[@]}"
[ "$during_files" -gt 0 ] || fail "no Finish came during the extraction"
echo "scripted wizard: $during_files of $rounds runs ended during the extraction"
