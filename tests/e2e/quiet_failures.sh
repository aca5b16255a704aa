#!/usr/bin/env bash
# Quiet runs that do not go to plan, under a parent on the pipes (tests/
# programs/pipe_parent), on a bundle of some thousand files: a cancellation
# through the control pipe during the extraction; a run killed during the
# extraction, after which installing again leaves files, registry and
# uninstall entry consistent and a repair changes nothing; an uninstall that
# meets a file it cannot delete leaves it for the next restart.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
machine_start
cd "$work"

# The bundle: one product in a bundle that is not a suite; its tools folder
# holds about 3000 files of 8 KiB and one of 16 MiB.
mkdir -p payload/Bulk/Tools payload/Bulk/Support payload/Bin
head -c 24000000 /dev/urandom > blob
split -b 8K -d -a 4 blob payload/Bulk/Tools/t
head -c 16777216 /dev/urandom > payload/Bulk/Tools/large.bin
printf 'Bulk read me\r\n' > payload/Bulk/Support/ReadMe.txt
# A real assembly: it goes into the assembly cache.
"$src/tests/support/assemblies/make.sh" payload/Bin Vantrel.Bulk:15.2.5.0::50000 || fail "cannot compile the assembly"
rm -f blob
total=$(find payload -type f | wc -l)
cat > bulk.xml <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="$total" Language="1033">
  <ProductInformation><PublicName>Bulk</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion></ProductInformation>
  <Products>
    <Product Name="Bulk" AddToolBoxIcons="false" ID="7">
      <ProductInformation><PublicName>Vantrel Bulk</PublicName></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Bulk.dll" /></Registrations>
    </Product>
  </Products>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
XML
if [ "$backend" = host ]; then image='{"host": true}'; else image="{\"file\": \"$build/bin/setup.exe\"}"; fi
echo "{\"image\": $image, \"records\": [{\"type\": \"archive\", \"tree\": \"payload\"}, {\"type\": \"config\", \"file\": \"bulk.xml\"}]}" > bulk.json
"$host_bin/vtbuild" bulk.json -o setup.exe >/dev/null 2>err.txt || fail "builder: $(cat err.txt)"
setup="$work/setup.exe"
bundle_key='SOFTWARE\Vantrel\Bulk\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Bulk 15.2'
pipes='/Q:vt-e2e-report;vt-e2e-control'
messages="$work/messages.txt"
log_lines() { sed -n 's/^1\t//p' "$messages"; }
errors() { sed -n 's/^2\t//p' "$messages"; }
# The exit code of a quiet run: 1 when errors were recorded, else 0.
expect_rc_by_errors() {  # WHAT
  local want=0
  [ -n "$(errors)" ] && want=1
  [ "$rc" -eq "$want" ] || fail "$1: exit code $rc with $(errors | wc -l) error(s)"
}
# Where the product's files go (the default installation folder).
default_dir() {
  D="$(log_lines | sed -n 's/.*::: InstallDir=//p' | head -n 1)"
  [ -n "$D" ] || fail "no InstallDir line"
  hD="$(host_path "$D")"
}
installed_files() {  # how many of the tool files are on the machine with their content
  [ -d "$hD/Tools" ] || { echo 0; return; }
  (cd payload/Bulk/Tools && sha256sum -- *) | sort > "$work/want.txt"
  (cd "$hD/Tools" && find . -maxdepth 1 -type f -printf '%P\0' | xargs -0 -r sha256sum --) | sort > "$work/have.txt"
  comm -12 "$work/want.txt" "$work/have.txt" | wc -l
}
check_consistent() {  # WHAT: every file in place, the state and the uninstall entry written
  [ "$(installed_files)" -eq $((total - 2)) ] || fail "$1: not every tool file is in place"
  cmp -s payload/Bulk/Support/ReadMe.txt "$hD/Support/Bulk/ReadMe.txt" || fail "$1: support file"
  cmp -s payload/Bin/Vantrel.Bulk.dll "$hD/Bin/Framework/Vantrel.Bulk.dll" || fail "$1: assembly"
  [ "$(reg_value "$bundle_key" RootDirectory)" = "$D" ] || fail "$1: RootDirectory"
  [ "$(reg_value "$bundle_key" SetupFilePath)" = "${D}setup.exe" ] || fail "$1: SetupFilePath"
  reg_has "$bundle_key\\Bulk" || fail "$1: no product key"
  [ "$(reg_value "$uninstall_key" UninstallString)" = "\"${D}setup.exe\" /SKIPVERIFY" ] || fail "$1: uninstall entry"
  cmp -s "$setup" "$hD/setup.exe" || fail "$1: the setup copy"
}
# Files (without the traces) and registry values of the installation.
snapshot() {
  (cd "$hD" && find . -type f ! -name '*.log' -exec sha256sum {} + | sort)
  local name
  for name in RootDirectory Build SetupFilePath; do echo "$name=$(reg_value "$bundle_key" "$name")"; done
  for name in SourceCode Demos; do echo "$name=$(reg_value "$bundle_key\\Bulk" "$name")"; done
  for name in DisplayIcon DisplayName DisplayVersion Publisher UninstallString; do
    echo "$name=$(reg_value "$uninstall_key" "$name")"
  done
}
# After a stop during the file step no later step ran: no step begins after
# UpdateFiles ends, the state is not saved, no completion line.
check_stopped_in_file_step() {  # WHAT
  log_lines | grep_q '>>>>>>>>>>>>> UpdateFiles' || fail "$1: the file step did not begin"
  log_lines | sed -n '/<<<<<<<<<<<<< UpdateFiles/,$p' | grep_q -e '>>>>>>>>>>>>> ' -e '---\[>>SaveToRegistry\]' &&
    fail "$1: a step ran after the file step"
  log_lines | grep_q '==\[Install complete\]' && fail "$1: Install complete"
  # Recorded as begun and unfinished, the product not recorded.
  [ "$(reg_value "$bundle_key" Incomplete)" = 1 ] || fail "$1: not recorded as unfinished"
  reg_has "$bundle_key\\Bulk" && fail "$1: the product was recorded"
  return 0
}

# Cancellation through the control pipe once the extraction is under way:
# the second progress message of the file step comes when a thousand files
# have been started.
run_parent "$messages" --report vt-e2e-report --control vt-e2e-control --cancel-on-text '>>>>>>>>>>>>> UpdateFiles' \
  --then-progress 2 -- "$setup" "$pipes" /EULA:Accept; rc=$?
expect_rc_by_errors "cancelled install"
check_stopped_in_file_step "cancelled install"
default_dir
extracted=$(installed_files)
[ "$extracted" -gt 0 ] || fail "cancelled install: no file was written (the cancellation came before the extraction)"
[ "$extracted" -lt $((total - 2)) ] || fail "cancelled install: every file was written (the cancellation came too late)"
log_lines | grep_q '==\[Terminate\]' && fail "cancelled install: a Terminate line with a report pipe"

# A run killed during the extraction.
run_parent "$messages" --report vt-e2e-report --control vt-e2e-control --kill-on-text '>>>>>>>>>>>>> UpdateFiles' \
  --then-progress 2 -- "$setup" "$pipes" /EULA:Accept; rc=$?
[ "$rc" -eq 137 ] || fail "killed install: exit code $rc (the program ended before it was killed?)"
check_stopped_in_file_step "killed install"
killed_at=$(installed_files)
[ "$killed_at" -gt 0 ] && [ "$killed_at" -lt $((total - 2)) ] || fail "killed install: not killed during the extraction"

# The killed run recorded its installation as begun and unfinished:
# installing again puts everything in place and finishes the record, and a
# repair then changes nothing.
run_parent "$messages" --report vt-e2e-report --control vt-e2e-control -- "$setup" "$pipes" /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "install after the killed one: exit code $rc: $(errors)"
check_consistent "install after the killed one"
snapshot > before.txt
run_parent "$messages" --report vt-e2e-report --control vt-e2e-control -- "$setup" "$pipes" -R; rc=$?
[ "$rc" -eq 0 ] || fail "repair: exit code $rc: $(errors)"
log_lines | grep_q '==\[Install complete\]' || fail "repair: no Install complete"
check_consistent "repair"
snapshot > after.txt
diff before.txt after.txt >/dev/null || { diff before.txt after.txt | head; fail "the repair changed the installation"; }
grep -q '^4	' "$messages" || fail "repair: no progress messages"

# An uninstall that cannot delete one file (held open by another program):
# the file and the folders that hold it are marked for deletion at the next
# restart, the run reports no error and ends with exit code 0, and the parent
# is told that a restart is required.
locked="${D}Bin\\Framework\\Vantrel.Bulk.dll"
if [ "$backend" = host ]; then
  "$host_bin/vtmachine" lock "$locked" >/dev/null || fail "vtmachine lock"
  release() { "$host_bin/vtmachine" unlock "$locked" >/dev/null; }
else
  "$VT_WINE64" "$build/bin/hold_file.exe" "$locked" "$(win_path "$work/held")" "$(win_path "$work/release")" \
    </dev/null >/dev/null 2>&1 &
  holder=$!
  for i in $(seq 1 200); do [ -e "$work/held" ] && break; sleep 0.1; done
  [ -e "$work/held" ] || fail "hold_file did not open $locked"
  release() { touch "$work/release"; wait "$holder"; }
fi
run_parent "$messages" --report vt-e2e-report --control vt-e2e-control -- "$setup" "$pipes" -U; rc=$?
release
[ "$rc" -eq 0 ] || fail "uninstall with a file in use: exit code $rc: $(errors)"
[ -z "$(errors)" ] || fail "uninstall with a file in use: errors $(errors)"
log_lines | grep_q -F '==[restart required]==' || fail "uninstall with a file in use: the parent is not told that a restart is required"
[ -f "$(host_path "$locked")" ] || fail "uninstall with a file in use: the file in use is gone"
pending="$(reg_value 'SYSTEM\CurrentControlSet\Control\Session Manager' PendingFileRenameOperations | tr '\0' '\n')"
has "$pending" "Vantrel\.Bulk\.dll" || fail "uninstall with a file in use: the file is not marked for deletion at the restart: $pending"
[ -e "$hD/Tools/large.bin" ] && fail "uninstall with a file in use: the other files are still there"
reg_has "$bundle_key" && fail "uninstall with a file in use: the bundle key is there"
echo "quiet_failures: ok (cancelled with $extracted, killed with $killed_at of $((total - 2)) tool files written)"
