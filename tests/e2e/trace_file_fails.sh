#!/usr/bin/env bash
# The trace file of an install cannot be written: at the switch to the
# installation folder (a folder holds the log's name), and, on the host, at a
# later line (another program takes the file while the run goes on). Only the
# file stops: the run goes to its end with every file, the installed state and
# the uninstall entry, its lines still reach the parent, and the failure is
# reported once with the file and the reason.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
machine_start
cd "$work"

mkdir -p payload/Bulk/Tools payload/Bulk/Support
for i in $(seq 1 30); do head -c 10000 /dev/urandom > "payload/Bulk/Tools/t$i.bin"; done
printf 'Bulk read me\r\n' > payload/Bulk/Support/ReadMe.txt
bundle_key='SOFTWARE\Vantrel\Bulk\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Bulk 15.2'
D='C:\Program Files (x86)\Vantrel 15.2\Bulk\'
hD="$(host_path "$D")"
tools=""
if [ "$backend" = host ]; then
  # The custom tool runs after the files: it takes the log file away.
  printf '#!/bin/sh\n"%s" lock "$1"\n' "$host_bin/vtmachine" > take.sh
  chmod +x take.sh
  "$host_bin/vtmachine" reg add 'SOFTWARE\VantrelTest\Take' >/dev/null || fail "reg add"
  tools="<CustomTools><Tool Name=\"Take\" File=\"take.dat\" RegistryKey=\"SOFTWARE\\VantrelTest\\Take\" Exe=\"$(win_path "$work/take.sh")\" Update=\"&quot;${D}setup.log&quot;\"/></CustomTools>"
fi
config() {  # TOOLS
  cat <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup Language="1033">
  <ProductInformation><PublicName>Bulk</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion></ProductInformation>
  <Products>
    <Product Name="Bulk" AddToolBoxIcons="false" ID="7"><ProductInformation><PublicName>Vantrel Bulk</PublicName></ProductInformation></Product>
  </Products>
  $1
  <Eula>Licence for {ProductName}</Eula>
</Setup>
XML
}
if [ "$backend" = host ]; then image='{"host": true}'; else image="{\"file\": \"$build/bin/setup.exe\"}"; fi
make_setup() {  # OUT TOOLS
  mkdir -p "$work/$1.d"
  config "$2" > "$work/$1.d/bulk.xml"
  echo "{\"image\": $image, \"records\": [{\"type\": \"archive\", \"tree\": \"$work/payload\"}, {\"type\": \"config\", \"file\": \"$work/$1.d/bulk.xml\"}]}" > "$work/$1.d/bulk.json"
  "$host_bin/vtbuild" "$work/$1.d/bulk.json" -o "$work/$1.d/setup.exe" >/dev/null 2>"$work/err.txt" ||
    fail "builder: $(cat "$work/err.txt")"
}
messages="$work/messages.txt"
pipes='/Q:vt-e2e-trace-r;vt-e2e-trace-c'

check_run() {  # WHAT: exit 1, one report of the trace file, everything installed and recorded
  [ "$rc" -eq 1 ] || fail "$1: exit code $rc, expected 1"
  local errors
  errors="$(sed -n 's/^2\t//p' "$messages")"
  [ "$(printf '%s\n' "$errors" | grep -c .)" -eq 1 ] || fail "$1: expected one error, got: $errors"
  printf '%s\n' "$errors" | grep_q "^The trace file ${D//\\/\\\\}setup.log cannot be written (.*, code [0-9]*); the trace goes on without it$" ||
    fail "$1: error: $errors"
  sed -n 's/^1\t//p' "$messages" | grep_q '==\[Install complete\]' || fail "$1: the parent got no Install complete"
  local f
  for f in payload/Bulk/Tools/*; do cmp -s "$f" "$hD/Tools/$(basename "$f")" || fail "$1: $f not installed"; done
  reg_has "$bundle_key\\Bulk" || fail "$1: the product was not recorded"
  [ "$(reg_value "$uninstall_key" UninstallString)" = "\"${D}setup.exe\" /SKIPVERIFY" ] || fail "$1: uninstall entry"
}

# A folder in the way of the log file: the switch fails.
make_setup plain ""
mkdir -p "$hD/setup.log"
run_parent "$messages" --report vt-e2e-trace-r --control vt-e2e-trace-c -- "$work/plain.d/setup.exe" "$pipes" /EULA:Accept
rc=$?
check_run "a folder in the way"
[ -d "$hD/setup.log" ] || fail "the folder in the way was replaced"
run_setup "$work/plain.d/setup.exe" /Q -U; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall: exit code $rc"
reg_has "$bundle_key" && fail "uninstall: the bundle key is left"
[ "$backend" = host ] || { echo "trace_file_fails: ok"; exit 0; }

# The log file taken by another program during the run.
rm -rf "$hD"
make_setup take "$tools"
run_parent "$messages" --report vt-e2e-trace-r --control vt-e2e-trace-c -- "$work/take.d/setup.exe" "$pipes" /EULA:Accept
rc=$?
check_run "the file taken during the run"
tr -d '\r' < "$hD/setup.log" | grep_q "UpdateFiles" || fail "the log file lacks the lines before it was taken"
echo "trace_file_fails: ok"
