#!/usr/bin/env bash
# What an uninstall takes and what it leaves, on the Components bundle:
# - a foreign installation folder (the user's Documents) keeps the user's
#   files byte for byte, and the folder stays with a trace line naming what
#   kept it; the setup copy and its trace go;
# - the setup copy's trace keeps every run, each after a header line;
# - a modify that deselects everything removes the installation whole;
# - the folders and keys of the default layout go when they are empty, and
#   so do the folders setup made above a custom installation folder (never
#   one that holds anything, nor one that was there before);
# - a modify that removes the sources leaves no empty folder;
# - /INSTALLPATH: a relative folder is refused, a folder with doubled or
#   trailing backslashes is normalised and made;
# - a selection that installs nothing ends alike with and without /DEBUG.
# A second run of each removal changes nothing.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
source "$(dirname "$0")/lib/components.sh"
machine_start
components_setup s 5 plain
root_key='SOFTWARE\Vantrel'
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Components 15.2'
trace() { tr -d '\r' < "$work/run/setup_trace.log"; }
nothing_installed() {  # WHAT
  ! reg_has "$root_key" || fail "$1: the key $root_key is there"
  ! reg_has "$uninstall_key" || fail "$1: an uninstall entry is there"
  local folder left
  for folder in 'C:\Program Files' 'C:\Program Files (x86)' 'C:\Users\Public\Documents'; do
    left="$(find "$(host_path "$folder")" -maxdepth 1 -iname 'Vantrel*' 2>/dev/null)"
    [ -z "$left" ] || fail "$1: left $left"
  done
}

# A relative installation folder is refused before anything is done.
run_setup "$work/s.exe" /Q /EULA:Accept '/INSTALLPATH:Dev\Vantrel' /DEBUG; rc=$?
[ "$rc" -eq 6 ] || fail "relative /INSTALLPATH: exit code $rc"
trace | grep_q -F 'Cannot initialize setup - the installation folder must be a full path: Dev\Vantrel' ||
  fail "relative /INSTALLPATH: no refusal in the trace"
[ ! -e "$work/run/Dev" ] || fail "relative /INSTALLPATH: installed below the current folder"
nothing_installed "relative /INSTALLPATH"

# A selection that installs no core files: the same end with and without /DEBUG.
rm -f "$work/run/setup_trace.log"
run_setup "$work/s.exe" /Q /EULA:Accept Components:no; rc=$?
[ "$rc" -eq 0 ] || fail "nothing selected: exit code $rc"
run_setup "$work/s.exe" /Q /EULA:Accept Components:no /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "nothing selected with /DEBUG: exit code $rc"
nothing_installed "nothing selected"

# The user's Documents as the installation folder, given with a doubled
# trailing backslash.
docs='C:\Users\Public\Documents\Mine'
mkdir -p "$(host_path "$docs")"
hD="$(host_path "$docs")"
printf 'my thesis\r\n' > "$hD/thesis.docx"
head -c 5000 /dev/urandom > "$hD/budget.xlsx"
mkdir -p "$hD/Projects" && printf 'mine' > "$hD/Projects/Mine.cs"
# An older setup file of someone else's beside them.
cp "$work/s.exe.json" "$hD/setup.exe"
(cd "$hD" && find . -type f -exec md5sum {} + | sort) > "$work/user-files.txt"
run_setup "$work/s.exe" /Q /EULA:Accept "/INSTALLPATH:$docs\\\\"; rc=$?
[ "$rc" -eq 0 ] || fail "install into Documents: exit code $rc"
[ "$(reg_value "$bundle_key" RootDirectory)" = "$docs\\" ] || fail "RootDirectory $(reg_value "$bundle_key" RootDirectory)"
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"$docs\\s.exe\" /SKIPVERIFY" ] ||
  fail "UninstallString $(reg_value "$uninstall_key" UninstallString)"
cmp -s "$work/s.exe" "$hD/s.exe" || fail "no setup copy in Documents"
# A repair from outside: the copy's trace keeps the install's run.
run_setup "$work/s.exe" /Q -R; rc=$?
[ "$rc" -eq 0 ] || fail "repair: exit code $rc"
tr -d '\r' < "$hD/s.log" > "$work/copy-log.txt"
grep -o '==== .*' "$work/copy-log.txt" | sed -E 's/^==== .* (AM|PM) //' > "$work/headers.txt"
[ "$(cut -d: -f1 "$work/headers.txt" | tr '\n' ' ')" = "Install Repair " ] ||
  fail "the copy's trace holds the runs: $(cat "$work/headers.txt")"
grep -q -F -- "/INSTALLPATH:$docs\\\\" "$work/headers.txt" || fail "the install's header has no command line"
[ "$(grep -c -F '==[Install complete]' "$work/copy-log.txt")" = 2 ] || fail "the copy's trace lost a run"

# What a killed extraction leaves: the decoder's spill file is setup's own.
printf 'awaited bytes' > "$hD/~VtSetup.awaited.tmp"
run_setup "$work/s.exe" /Q -U /DEBUG; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall from Documents: exit code $rc"
[ ! -e "$hD/~VtSetup.awaited.tmp" ] || fail "uninstall from Documents: a spill file of an extraction stays"
(cd "$hD" && find . -type f -exec md5sum {} + | sort) > "$work/after.txt"
cmp -s "$work/user-files.txt" "$work/after.txt" || { diff "$work/user-files.txt" "$work/after.txt"; fail "the user's files changed"; }
for kept in thesis.docx budget.xlsx setup.exe Projects; do
  trace | grep_q -F -- "--- InstallDir kept by: $docs\\$kept" || fail "no trace line names $kept"
done
! reg_has "$bundle_key" || fail "uninstall from Documents: the bundle key stays"
! reg_has "$root_key" || fail "uninstall from Documents: $root_key stays"
# Again: nothing changes.
run_setup "$work/s.exe" /Q -U; rc=$?
[ "$rc" -eq 0 ] || fail "second uninstall: exit code $rc"
(cd "$hD" && find . -type f -exec md5sum {} + | sort) > "$work/after.txt"
cmp -s "$work/user-files.txt" "$work/after.txt" || fail "the second uninstall changed the user's files"
rm -rf "$hD"
nothing_installed "uninstall from Documents"

# A new folder chain given with a trailing backslash is made.
run_setup "$work/s.exe" /Q /EULA:Accept '/INSTALLPATH:C:\New\\Deep\' Grid; rc=$?
[ "$rc" -eq 0 ] || fail "install into C:\\New\\Deep\\: exit code $rc"
[ "$(reg_value "$bundle_key" RootDirectory)" = 'C:\New\Deep\' ] || fail "RootDirectory $(reg_value "$bundle_key" RootDirectory)"
[ -f "$(host_path 'C:\New\Deep\Bin\Framework\Vantrel.Grid.dll')" ] || fail "nothing installed into C:\\New\\Deep\\"
# C:\New is setup's own, but it holds a file of the user's by now.
printf 'mine\r\n' > "$(host_path 'C:\New')/mine.txt"
# The modify that deselects every product is an uninstall (run from the copy).
run_setup 'C:\New\Deep\s.exe' /Q Grid:no; rc=$?
[ "$rc" -eq 0 ] || fail "modify to nothing: exit code $rc"
[ ! -e "$(host_path 'C:\New\Deep')" ] || fail "modify to nothing: the folder stays: $(find "$(host_path 'C:\New\Deep')")"
[ "$(find "$(host_path 'C:\New')" | sed "s|^$(host_path 'C:\New')||" | sort | tr '\n' ' ')" = " /mine.txt " ] ||
  fail "modify to nothing: C:\\New holds $(find "$(host_path 'C:\New')")"
! reg_has "$uninstall_key" || fail "modify to nothing: the uninstall entry stays"
! reg_has "$root_key" || fail "modify to nothing: $root_key stays"
rm -rf "$(host_path 'C:\New')"
nothing_installed "modify to nothing"

# The folders setup made above a custom installation folder go with it when
# they are empty; a folder that was there before stays, empty or not.
mkdir -p "$(host_path 'C:\Dev')"
run_setup "$work/s.exe" /Q /EULA:Accept '/INSTALLPATH:C:\Dev\Made\Deeper\Vantrel' Grid; rc=$?
check_rc 0 "$rc" "install into C:\\Dev\\Made\\Deeper\\Vantrel"
[ "$(reg_value "$bundle_key" MadeFolder)" = 'C:\Dev\Made\' ] || fail "MadeFolder $(reg_value "$bundle_key" MadeFolder)"
# The repair keeps what the install made.
run_setup "$work/s.exe" /Q -R; rc=$?
check_rc 0 "$rc" "repair in C:\\Dev\\Made\\Deeper\\Vantrel"
[ "$(reg_value "$bundle_key" MadeFolder)" = 'C:\Dev\Made\' ] || fail "repair: MadeFolder $(reg_value "$bundle_key" MadeFolder)"
for round in 1 2; do
  run_setup "$work/s.exe" /Q -U; rc=$?
  check_rc 0 "$rc" "uninstall from C:\\Dev\\Made\\Deeper\\Vantrel (run $round)"
  [ ! -e "$(host_path 'C:\Dev\Made')" ] || fail "uninstall (run $round): left $(find "$(host_path 'C:\Dev\Made')")"
  [ -d "$(host_path 'C:\Dev')" ] || fail "uninstall (run $round): C:\\Dev, which setup did not make, is gone"
  nothing_installed "uninstall from C:\\Dev\\Made\\Deeper\\Vantrel (run $round)"
done
rm -rf "$(host_path 'C:\Dev')"

# The default layout, removed from the setup copy: its family folders go too.
run_setup "$work/s.exe" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "default install: exit code $rc"
D="$(reg_value "$bundle_key" RootDirectory)"
case "$D" in 'C:\Program Files'*'\Vantrel 15.2\Components\') ;; *) fail "default install: RootDirectory $D" ;; esac
# A modify that removes the sources leaves no empty folder of theirs.
hD="$(host_path "$D")"
[ -f "$hD/Sources/Grid/Rows/RowCollection.cs" ] || fail "default install: no Grid sources"
for round in 1 2; do
  run_setup "${D}s.exe" /Q SourceCode:no; rc=$?
  check_rc 0 "$rc" "modify SourceCode:no (run $round)"
  [ -z "$(find "$hD" -type d -empty)" ] || fail "SourceCode:no (run $round): empty folders $(find "$hD" -type d -empty)"
  [ ! -e "$hD/Sources/Grid" ] && [ ! -e "$hD/Sources/Shared" ] || fail "SourceCode:no (run $round): the sources stay"
  [ -f "$hD/Sources/Vantrel.snk" ] || fail "SourceCode:no (run $round): the bundle's own sources are gone"
done
run_setup "${D}s.exe" /Q -U; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall from the copy: exit code $rc"
nothing_installed "uninstall from the copy"
machine_restart
nothing_installed "uninstall from the copy, after the restart"
echo "quiet_removal: ok"
