#!/usr/bin/env bash
# One setup at a time on a machine. While an install runs (held in a custom
# tool that waits for a file of this script), a second install, a repair, an
# uninstall (and, on the host, a wizard run) of the same setup end at start
# with exit code 6 and the message, on the trace and on a parent's pipe, and
# the machine is as it was. On the host also: a setup that the running one
# starts itself (its custom tool runs one) is not held up by its own parent,
# a killed setup releases the lock, and temporary files of killed state
# writers are gone after the next start.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
machine_start
cd "$work"
busy='Another setup is running. Finish it, then run this setup again.'

mkdir -p payload/Bulk/Tools payload/Bulk/Support payload/Bin
for i in $(seq 1 40); do head -c 20000 /dev/urandom > "payload/Bulk/Tools/t$i.bin"; done
printf 'Bulk read me\r\n' > payload/Bulk/Support/ReadMe.txt
"$src/tests/support/assemblies/make.sh" payload/Bin Vantrel.Bulk:15.2.5.0::50000 || fail "cannot compile the assembly"

if [ "$backend" = host ]; then
# The custom tool: runs a setup itself (a quiet install without the licence
# accepted: exit code 5 when it got past the start), says it is waiting, and
# waits for the file "release".
cat > hold.sh <<SH
#!/bin/sh
"$build/bin/vtsetup" "$work/setup.exe" /Q > "$work/nested.out" 2>&1
echo \$? > "$work/nested.rc"
: > "$work/holding"
i=0
while [ ! -e "$work/release" ] && [ \$i -lt 1200 ]; do sleep 0.1; i=\$((i + 1)); done
SH
chmod +x hold.sh
"$host_bin/vtmachine" reg add 'SOFTWARE\VantrelTest\Hold' >/dev/null || fail "reg add"
  hold_exe="$(win_path "$work/hold.sh")" hold_args='{Log}'
else
  # The test program that holds a file until it is told to let go.
  hold_exe="$(win_path "$build/bin/hold_file.exe")"
  hold_args="$(win_path "$work/setup.exe") $(win_path "$work/holding") $(win_path "$work/release")"
  "$VT_WINE64" reg add 'HKLM\SOFTWARE\VantrelTest\Hold' /reg:32 /f </dev/null >/dev/null 2>&1 || fail "reg add"
fi
cat > bulk.xml <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup Language="1033">
  <ProductInformation><PublicName>Bulk</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion></ProductInformation>
  <Products>
    <Product Name="Bulk" AddToolBoxIcons="false" ID="7">
      <ProductInformation><PublicName>Vantrel Bulk</PublicName></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Bulk.dll" /></Registrations>
    </Product>
  </Products>
  <CustomTools>
    <Tool Name="Hold" File="hold.dat" RegistryKey="SOFTWARE\VantrelTest\Hold" Exe="$hold_exe" Update="$hold_args"/>
  </CustomTools>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
XML
if [ "$backend" = host ]; then image='{"host": true}'; else image="{\"file\": \"$build/bin/setup.exe\"}"; fi
echo "{\"image\": $image, \"records\": [{\"type\": \"archive\", \"tree\": \"payload\"}, {\"type\": \"config\", \"file\": \"bulk.xml\"}]}" > bulk.json
"$host_bin/vtbuild" bulk.json -o setup.exe >/dev/null 2>err.txt || fail "builder: $(cat err.txt)"
bundle_key='SOFTWARE\Vantrel\Bulk\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Bulk 15.2'

wait_for() {  # FILE WHAT
  local i=0
  while [ ! -e "$1" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "$1" ] || fail "$2"
}

program() {  # ARGS...: the program on this backend, in the current folder
  if [ "$backend" = host ]; then "$build/bin/vtsetup" "$@"; else "$VT_WINE64" "$@" </dev/null; fi
}
# The state of the machine that a refused setup must leave alone.
state() {
  if [ "$backend" = host ]; then
    cat "$VTSETUP_MACHINE/registry.reg"
  else
    "$VT_WINE64" reg query 'HKLM\SOFTWARE\Vantrel' /s /reg:32 </dev/null 2>/dev/null
    "$VT_WINE64" reg query "HKLM\\$uninstall_key" /s /reg:32 </dev/null 2>/dev/null
  fi
}

# The first setup, held in its custom tool.
(cd "$work" && mkdir -p first && cd first && program "$work/setup.exe" /Q /EULA:Accept >output.txt 2>&1
 echo $? > "$work/first.rc") &
first=$!
wait_for "$work/holding" "the first setup never reached its custom tool: $(cat first/output.txt 2>/dev/null)"
if [ "$backend" = host ]; then
  [ "$(cat nested.rc)" = 5 ] ||
    fail "the setup started by the running one: exit code $(cat nested.rc), expected 5: $(cat nested.out)"
fi
state > state.before

# Each second setup: exit code 6 and the message, on standard error (the
# host's message box) or in the trace of a quiet run.
n=0
runs=("/Q /EULA:Accept" "/Q -R" "/Q -U")
# A wizard run shows its message in a box, which the host writes out.
[ "$backend" = host ] && runs+=("")
for args in "${runs[@]}"; do
  n=$((n + 1))
  mkdir -p "second$n"
  # shellcheck disable=SC2086
  (cd "second$n" && program "$work/setup.exe" /DEBUG $args >output.txt 2>&1 </dev/null)
  rc=$?
  [ "$rc" -eq 6 ] || fail "second setup ($args): exit code $rc, expected 6: $(cat "second$n/output.txt")"
  tr -d '\r' < "second$n/setup_trace.log" | grep_q -F "$busy" || fail "second setup ($args): no message in the trace"
  [ -z "$args" ] && { grep -qF "[message box, error] Error: $busy" "second$n/output.txt" ||
    fail "second setup with the wizard: no message box: $(cat "second$n/output.txt")"; }
done
# A parent on the pipes gets the message as a recorded error.
run_parent "$work/messages.txt" --report vt-e2e-busy-r --control vt-e2e-busy-c -- "$work/setup.exe" \
  '/Q:vt-e2e-busy-r;vt-e2e-busy-c' -U; rc=$?
[ "$rc" -eq 6 ] || fail "second setup under a parent: exit code $rc, expected 6"
tr -d '\r' < "$work/messages.txt" | grep_q -F "$(printf '2\t')$busy" || fail "the parent got no error message: $(cat "$work/messages.txt")"
state > state.after
cmp -s state.before state.after || fail "a refused setup changed the registry"

: > release
wait "$first"
[ "$(cat first.rc)" = 0 ] || fail "the first setup: exit code $(cat first.rc): $(cat first/output.txt)"
reg_has "$uninstall_key" || fail "the first setup left no uninstall entry"
if [ "$backend" != host ]; then
  echo "one_setup_at_a_time: ok (the nested setup, the kill and the leftovers are host cases)"
  exit 0
fi

# A setup killed while it holds the lock releases it.
rm -f holding release
(cd first && VTSETUP_KILL_AT='>>>>>>>>>>>>> UpdateFiles' "$build/bin/vtsetup" "$work/setup.exe" /Q -R >/dev/null 2>&1)
rc=$?
[ "$rc" -eq 137 ] || fail "the repair to be killed: exit code $rc, expected 137 (SIGKILL)"
: > release
run_setup "$work/setup.exe" /Q -U; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall after a killed setup: exit code $rc"
reg_has "$bundle_key" && fail "the uninstall left the bundle key"

# Leftovers of state writers killed while writing (a process id that no
# longer runs) are swept when the next setup starts, even one that changes
# nothing; those of a running writer stay.
sleep 30 & live=$!
dead=999999999
for f in registry.reg attributes.txt locks.txt profile.ini; do
  echo torn > "$VTSETUP_MACHINE/$f.tmp.$dead.1"
  echo busy > "$VTSETUP_MACHINE/$f.tmp.$live.1"
done
run_setup "$work/setup.exe" /Q; rc=$?
[ "$rc" -eq 5 ] || fail "a quiet install without the licence: exit code $rc, expected 5"
for f in registry.reg attributes.txt locks.txt profile.ini; do
  [ -e "$VTSETUP_MACHINE/$f.tmp.$dead.1" ] && fail "$f.tmp of a killed writer left"
  [ -e "$VTSETUP_MACHINE/$f.tmp.$live.1" ] || fail "$f.tmp of a running writer removed"
done
kill "$live" 2>/dev/null
echo "one_setup_at_a_time: ok"
