#!/usr/bin/env bash
# One setup at a time on a machine. While an install runs (held in a custom
# tool that waits for a file of this script), a second install, a repair, an
# uninstall and a wizard run of the same setup end at start with exit code 6,
# the message, and the machine as it was; a setup that the running one starts
# itself (the custom tool runs one) is not held up by its own parent. A killed
# setup releases the lock. Temporary files of killed state writers are gone
# after the next start.
set -u
build="$1" src="$2" backend="$3"
if [ "$backend" != host ]; then
  echo "the runs are held and killed through host machine scripts (custom tool, test switch)"
  exit 77
fi
source "$(dirname "$0")/lib/host_tools.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [ -f "$work/run/output.txt" ] && sed 's/^/  output: /' "$work/run/output.txt"; exit 1; }
source "$(dirname "$0")/lib/machine.sh"
machine_start
cd "$work"
busy='Another setup is running. Finish it, then run this setup again.'

mkdir -p payload/Bulk/Tools payload/Bulk/Support payload/Bin
for i in $(seq 1 40); do head -c 20000 /dev/urandom > "payload/Bulk/Tools/t$i.bin"; done
printf 'Bulk read me\r\n' > payload/Bulk/Support/ReadMe.txt
"$src/tests/support/assemblies/make.sh" payload/Bin Vantrel.Bulk:15.2.5.0::50000 || fail "cannot compile the assembly"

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
    <Tool Name="Hold" File="hold.dat" RegistryKey="SOFTWARE\VantrelTest\Hold" Exe="$(win_path "$work/hold.sh")" Update="{Log}"/>
  </CustomTools>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
XML
echo '{"image": {"host": true}, "records": [{"type": "archive", "tree": "payload"}, {"type": "config", "file": "bulk.xml"}]}' > bulk.json
"$host_bin/vtbuild" bulk.json -o setup.exe >/dev/null 2>err.txt || fail "builder: $(cat err.txt)"
bundle_key='SOFTWARE\Vantrel\Bulk\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Bulk 15.2'

wait_for() {  # FILE WHAT
  local i=0
  while [ ! -e "$1" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "$1" ] || fail "$2"
}

# The first setup, held in its custom tool.
(cd "$work" && mkdir -p first && cd first && "$build/bin/vtsetup" "$work/setup.exe" /Q /EULA:Accept >output.txt 2>&1
 echo $? > "$work/first.rc") &
first=$!
wait_for "$work/holding" "the first setup never reached its custom tool: $(cat first/output.txt 2>/dev/null)"
[ "$(cat nested.rc)" = 5 ] ||
  fail "the setup started by the running one: exit code $(cat nested.rc), expected 5: $(cat nested.out)"
cp "$VTSETUP_MACHINE/registry.reg" registry.before

# Each second setup: exit code 6 and the message, on standard error (the
# host's message box) or in the trace of a quiet run.
n=0
for args in "/Q /EULA:Accept" "/Q -R" "/Q -U" ""; do
  n=$((n + 1))
  mkdir -p "second$n"
  # shellcheck disable=SC2086
  (cd "second$n" && "$build/bin/vtsetup" "$work/setup.exe" /DEBUG $args >output.txt 2>&1 </dev/null)
  rc=$?
  [ "$rc" -eq 6 ] || fail "second setup ($args): exit code $rc, expected 6: $(cat "second$n/output.txt")"
  grep -qF "$busy" "second$n/setup_trace.log" || fail "second setup ($args): no message in the trace"
  [ -z "$args" ] && { grep -qF "[message box, error] Error: $busy" "second$n/output.txt" ||
    fail "second setup with the wizard: no message box: $(cat "second$n/output.txt")"; }
done
# A parent on the pipes gets the message as a recorded error.
run_parent "$work/messages.txt" --report vt-e2e-busy-r --control vt-e2e-busy-c -- "$work/setup.exe" \
  '/Q:vt-e2e-busy-r;vt-e2e-busy-c' -U; rc=$?
[ "$rc" -eq 6 ] || fail "second setup under a parent: exit code $rc, expected 6"
grep -qF "$(printf '2\t')$busy" "$work/messages.txt" || fail "the parent got no error message: $(cat "$work/messages.txt")"
cmp -s registry.before "$VTSETUP_MACHINE/registry.reg" || fail "a refused setup changed the registry"

: > release
wait "$first"
[ "$(cat first.rc)" = 0 ] || fail "the first setup: exit code $(cat first.rc): $(cat first/output.txt)"
reg_has "$uninstall_key" || fail "the first setup left no uninstall entry"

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
