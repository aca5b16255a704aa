#!/usr/bin/env bash
# A quiet run of a setup file with four bytes changed inside its archive:
# the self check finds it before anything changes, the run ends with exit
# code 6 and the self-check message, and the machine is as it was (no files,
# no installed state, no uninstall entry). With /SKIPVERIFY the run goes on
# and reports what it could not extract.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
machine_start
cd "$work"
message='The installations self check detected that the installation file was corrupt.'

mkdir -p payload/Bulk/Tools payload/Bulk/Support
for i in $(seq 1 20); do head -c 30000 /dev/urandom > "payload/Bulk/Tools/t$i.bin"; done
printf 'Bulk read me\r\n' > payload/Bulk/Support/ReadMe.txt
cat > bulk.xml <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup Language="1033">
  <ProductInformation><PublicName>Bulk</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion></ProductInformation>
  <Products>
    <Product Name="Bulk" AddToolBoxIcons="false" ID="7"><ProductInformation><PublicName>Vantrel Bulk</PublicName></ProductInformation></Product>
  </Products>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
XML
if [ "$backend" = host ]; then image='{"host": true}'; else image="{\"file\": \"$build/bin/setup.exe\"}"; fi
echo "{\"image\": $image, \"records\": [{\"type\": \"archive\", \"tree\": \"payload\"}, {\"type\": \"config\", \"file\": \"bulk.xml\"}]}" > bulk.json
"$host_bin/vtbuild" bulk.json -o good.exe >/dev/null 2>err.txt || fail "builder: $(cat err.txt)"
# Four bytes in the middle of the archive's packed data (the last archive
# signature of the file is the bundle's; the program may carry one too).
cp good.exe damaged.exe
at="$(LC_ALL=C grep -obUaP '7z\xbc\xaf\x27\x1c' damaged.exe | tail -n 1 | cut -d: -f1)"
[ -n "$at" ] || fail "no archive in the setup file"
printf '\x5a\xa5\x5a\xa5' | dd of=damaged.exe bs=1 seek=$((at + 32 + 300000)) conv=notrunc status=none
cmp -s good.exe damaged.exe && fail "the file was not changed"
bundle_key='SOFTWARE\Vantrel\Bulk\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Bulk 15.2'
folder="$(host_path 'C:\Program Files (x86)\Vantrel 15.2\Bulk')"
[ "$backend" = host ] && cp "$VTSETUP_MACHINE/registry.reg" registry.before

for args in "/EULA:Accept" "-R" "-U"; do
  rm -f run/setup_trace.log
  # shellcheck disable=SC2086
  run_setup "$work/damaged.exe" /Q /DEBUG $args; rc=$?
  [ "$rc" -eq 6 ] || fail "/Q $args: exit code $rc, expected 6"
  tr -d '\r' < run/setup_trace.log | grep_q -F "$message" || fail "/Q $args: no self-check message in the trace"
  tr -d '\r' < run/setup_trace.log | grep_q '==\[Install\]\|==\[Uninstall\]' && fail "/Q $args: an operation ran"
  [ -e "$folder" ] && fail "/Q $args: the installation folder was made"
  reg_has "$bundle_key" && fail "/Q $args: the installed state was recorded"
  reg_has "$uninstall_key" && fail "/Q $args: an uninstall entry was made"
done
if [ "$backend" = host ]; then
  cmp -s registry.before "$VTSETUP_MACHINE/registry.reg" || fail "a refused run changed the registry"
fi

# The same file with /SKIPVERIFY: the damage is met by the extraction.
run_setup "$work/damaged.exe" /Q /EULA:Accept /SKIPVERIFY /DEBUG; rc=$?
[ "$rc" -eq 1 ] || fail "/SKIPVERIFY: exit code $rc, expected 1"
tr -d '\r' < run/setup_trace.log | grep_q -F "$message" && fail "/SKIPVERIFY: the self check ran"
# The undamaged file passes its check and installs.
run_setup "$work/good.exe" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "the undamaged file: exit code $rc"
reg_has "$uninstall_key" || fail "the undamaged file: no uninstall entry"
echo "quiet_damaged_setup: ok"
