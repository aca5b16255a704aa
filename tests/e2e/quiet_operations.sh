#!/usr/bin/env bash
# Quiet runs of the real program on a builder-made setup file whose bundle
# lies in a nested setup, one machine through a whole story: no licence
# acceptance (exit 5, nothing installed); named products with demos off and
# source code on; uninstall from another folder; the default selection; a
# modify that removes one product; a repair that puts back what was deleted
# or damaged; an uninstall from the setup copy in the installation folder,
# finished by a restart. Files byte for byte, registry, uninstall entry and
# trace after each step.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
components_setup setup 5 nested
setup="$work/setup.exe"
copy_name=VantrelComponents-15.2.5.exe
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Components 15.2'

expect_rc() {  # EXPECTED WHAT
  [ "$rc" -eq "$1" ] || fail "$2: exit code $rc, expected $1"
}
trace() { cat "$work/run/setup_trace.log" 2>/dev/null | tr -d '\r'; }
# The folders of the installation: D from the registry, M from the trace of
# the run (Windows paths, with their trailing backslash).
folders() {  # TRACE-FILE
  D="$(reg_value "$bundle_key" RootDirectory)" || fail "no RootDirectory"
  M="$(tr -d '\r' < "$1" | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
  [ -n "$M" ] || fail "no DemosDir line in $1"
  hD="$(host_path "$D")" hM="$(host_path "$M")"
}
check_registry() {  # PRODUCT=SOURCECODE,DEMOS... (products without a key are not named)
  [ "$(reg_value "$bundle_key" Build)" = 5 ] || fail "Build is not 5"
  [ "$(reg_value "$bundle_key" SetupFilePath)" = "$D$copy_name" ] || fail "SetupFilePath is not $D$copy_name"
  local product expected
  for product in Components Grid Data Charts Editors; do
    expected=""
    for spec in "$@"; do [ "${spec%%=*}" = "$product" ] && expected="${spec#*=}"; done
    if [ -z "$expected" ]; then
      reg_has "$bundle_key\\$product" && fail "a key for $product"
    else
      [ "$(reg_value "$bundle_key\\$product" SourceCode),$(reg_value "$bundle_key\\$product" Demos)" = "$expected" ] ||
        fail "$product: SourceCode,Demos is not $expected"
    fi
  done
  [ "$(reg_value "$uninstall_key" DisplayName)" = "Vantrel Components 15.2" ] || fail "uninstall entry: DisplayName"
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = 15.2.5 ] || fail "uninstall entry: DisplayVersion"
  [ "$(reg_value "$uninstall_key" Publisher)" = "Quorvane Inc." ] || fail "uninstall entry: Publisher"
  [ "$(reg_value "$uninstall_key" DisplayIcon)" = "$D$copy_name,0" ] || fail "uninstall entry: DisplayIcon"
  [ "$(reg_value "$uninstall_key" UninstallString)" = "\"$D$copy_name\" /SKIPVERIFY" ] ||
    fail "uninstall entry: UninstallString"
}
# After an install: the nested setup written out as the setup copy, its log
# beside it with the whole trace, and the licence agreement.
check_copy_and_log() {  # PRODUCT-NAME...
  cmp -s "$work/setup-inner.exe" "$hD/$copy_name" || fail "the setup copy is not the nested setup"
  local log="$hD/${copy_name%.exe}.log"
  [ -f "$log" ] || fail "no trace beside the setup copy"
  tr -d '\r' < "$log" > "$work/copy.log"
  grep -q -- '--- Trace started: ' "$work/copy.log" || fail "the copy's trace does not begin with the run"
  grep -q -F "==[RECONNECT Components to $D$copy_name]" "$work/copy.log" || fail "no RECONNECT to the copy"
  grep -q '==\[Install complete\]' "$work/copy.log" || fail "no Install complete"
  local eula="$hD/Support/eula.txt" name
  [ -f "$eula" ] || fail "no eula.txt"
  for name in "$@"; do grep -q -F "$name" "$eula" || fail "eula.txt does not name $name"; done
}
nothing_installed() {  # WHAT
  reg_has "$bundle_key" && fail "$1: the bundle key is there"
  reg_has 'SOFTWARE\Vantrel\Components' && fail "$1: the family key is there"
  reg_has "$uninstall_key" && fail "$1: the uninstall entry is there"
  local programs
  for programs in 'C:\Program Files' 'C:\Program Files (x86)'; do
    [ -e "$(host_path "$programs\\Vantrel 15.2\\Components")" ] && fail "$1: files in $programs"
  done
  [ -n "${hM:-}" ] && [ -e "$hM" ] && fail "$1: the demos folder is there"
  return 0
}

# No licence acceptance: exit 5 before any operation.
run_setup "$setup" /Q /DEBUG; rc=$?
expect_rc 5 "no /EULA"
nothing_installed "no /EULA"
trace | grep_q -E '==\[(Install|Uninstall|Update)\]' && fail "no /EULA: an operation was logged"
run_setup "$setup" /Q /EULA:yes; rc=$?
expect_rc 5 "/EULA:yes"

# Named products: Grid (with its library) without demos, with source code.
run_setup "$setup" /Q /EULA:accept Grid Demos:no SourceCode; rc=$?
expect_rc 0 "named products"
[ -s "$work/run/output.txt" ] && fail "named products: output without a terminal"
folders "$(host_path "$(reg_value "$bundle_key" RootDirectory)${copy_name%.exe}.log")"
check_files 5 "$hD" "$hM" common grid grid-src
check_registry Grid=1,0
check_copy_and_log "Vantrel Grid"

# Uninstall from another folder: everything goes at once.
run_setup "$setup" /Q -U /DEBUG; rc=$?
expect_rc 0 "uninstall from another folder"
trace | grep_q '==\[Uninstall\]' || fail "uninstall from another folder: no Uninstall line"
[ -e "$hD" ] && fail "uninstall from another folder: the installation folder is still there"
nothing_installed "uninstall from another folder"

# The default selection: every product with its demos and source code.
run_setup "$setup" /Q /EULA:Accept; rc=$?
expect_rc 0 "default install"
folders "$hD/${copy_name%.exe}.log"
check_files 5 "$hD" "$hM" common grid grid-src grid-demos charts charts-demos editors samples
check_registry Grid=1,1 Charts=1,1 Editors=1,0
check_copy_and_log "Vantrel Grid" "Vantrel Charts" "Vantrel Editors"

# Modify: Grid goes, Charts and Editors stay with what they have.
run_setup "$setup" /Q /EULA:Accept Grid:no /DEBUG; rc=$?
expect_rc 0 "modify"
check_files 5 "$hD" "$hM" common charts charts-demos editors samples
check_registry Charts=1,1 Editors=1,0
trace | grep_q '==\[Install complete\]' || fail "modify: no Install complete"

# Repair: a deleted and a damaged file come back, nothing else changes.
rm "$hD/Support/Charts/ReadMe.txt"
printf 'damaged' > "$hD/Bin/Framework/Vantrel.Charts.dll"
run_setup "$setup" /Q -R /DEBUG; rc=$?
expect_rc 0 "repair"
check_files 5 "$hD" "$hM" common charts charts-demos editors samples
check_registry Charts=1,1 Editors=1,0

# Uninstall from the setup copy: the files of the program's own folder are
# moved into the temporary folder and go at the next restart.
run_setup "$D$copy_name" /Q -U /DEBUG; rc=$?
expect_rc 0 "uninstall from the setup copy"
trace | grep_q -- '--- MarkForDeleting: ' || fail "uninstall from the setup copy: nothing marked for deleting"
# With its files moved out the folder is empty and goes at once; a folder
# that still holds something is marked for deletion at the restart.
if trace | grep_q -- '--- InstallDir is not empty'; then
  [ -d "$hD" ] || fail "uninstall from the setup copy: the folder marked for the restart is already gone"
else
  trace | grep_q -- '--- DelInstDir - empty' || fail "uninstall from the setup copy: the folder was not cleaned up"
  [ -e "$hD" ] && fail "uninstall from the setup copy: the empty folder is still there"
fi
pending="$(reg_value 'SYSTEM\CurrentControlSet\Control\Session Manager' PendingFileRenameOperations)" ||
  fail "uninstall from the setup copy: no pending deletions"
reg_has "$bundle_key" && fail "uninstall from the setup copy: the bundle key is there"
[ -n "$(find "$hD" -type f 2>/dev/null)" ] && fail "uninstall from the setup copy: files left in the folder"
moved="$(trace | sed -n 's/.*--- MarkForDeleting: //p')"
for f in $(echo "$moved" | tr ' ' '?'); do
  [ -e "$(host_path "${f//\?/ }")" ] || fail "uninstall from the setup copy: $f was not moved to the temporary folder"
done
machine_restart
[ -e "$hD" ] && fail "after the restart: the installation folder is still there"
for f in $(echo "$moved" | tr ' ' '?'); do
  [ -e "$(host_path "${f//\?/ }")" ] && fail "after the restart: $f is still there"
done
nothing_installed "after the restart"
echo "quiet_operations: ok"
