#!/usr/bin/env bash
# The download against an independent server: Debian's nginx, started by this
# script on a free loopback port with a private configuration, serves the
# data file of a web setup made by the builder. A quiet install fetches it
# with range requests (206 answers only) into the installation folder and
# installs the payload; a second run requests nothing. Under Wine the
# program downloads with WinINet from the host-side nginx.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/nginx.sh"
on_exit nginx_stop
show_on_failure "$work/run/output.txt" output 20
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start

components_grid_size=6000000 components_setup full 5 plain
copy_name=VantrelComponents-15.2.5.exe
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
nginx_start "$work/nginx" "$work/full.exe" Install-15.2.5-Plexora.aspx
build_setup "$work/web.exe" "{\"type\": \"web\", \"file\": \"$work/full.exe\",
  \"url\": \"http://127.0.0.1:$nginx_port/Install-15.2.5-Plexora.aspx\", \"fileName\": \"$copy_name\"},
  {\"type\": \"config\", \"file\": \"$work/components-5.xml\"}"

run_setup "$work/web.exe" /Q /EULA:Accept /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "install: exit code $rc"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "install: nothing installed"
M="$(tr -d '\r' < "$work/run/setup_trace.log" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
hD="$(host_path "$D")" hM="$(host_path "$M")"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos charts charts-demos editors samples
cmp -s "$work/full.exe" "$hD/$copy_name" || fail "the data file in the installation folder is not the served one"
log="$work/nginx/access.log"
[ -s "$log" ] || fail "nginx served nothing"
head -n 1 "$log" | grep_q '^206 "bytes=0-" ' || fail "the first request was not a range from 0: $(head -n 1 "$log")"
grep -v -q '^206 ' "$log" && fail "nginx gave other answers than ranges: $(grep -v '^206 ' "$log" | head -n 3)"
grep -q '?e=0"$' "$log" || fail "no referer with e=0: $(head -n 1 "$log")"

before="$(wc -l < "$log")"
run_setup "$work/web.exe" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "second run: exit code $rc"
[ "$(wc -l < "$log")" -eq "$before" ] || fail "the second run downloaded: $(tail -n +$((before + 1)) "$log")"
cmp -s "$work/full.exe" "$hD/$copy_name" || fail "second run: the data file changed"
echo "nginx_download: ok"
