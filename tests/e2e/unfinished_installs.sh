#!/usr/bin/env bash
# Installs that do not finish, and the runs after them. An install killed at
# each point of its course (host test switch: the process kills itself at a
# chosen trace line) leaves a record the next run can finish: a repair puts
# every file in place and records the products with a complete uninstall
# entry; an uninstall removes every file, folder and key. A modify mends an
# uninstall entry that lacks a value. On a disk too small for the payload
# (a tmpfs of a few sizes as the installation folder's drive) the products
# are not recorded, the run ends with exit code 1 naming them, and the same
# install after freeing the space completes it.
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # the runs are killed at trace lines through the host machine's test switch
source "$(dirname "$0")/lib/host_tools.sh"
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
}
on_exit cleanup
show_on_failure "$work/run/output.txt" output
source "$(dirname "$0")/lib/machine.sh"
cd "$work"

mkdir -p payload/Bulk/Tools payload/Bulk/Support payload/Bulk/Demos payload/Bin
for i in $(seq 1 60); do head -c 20000 /dev/urandom > "payload/Bulk/Tools/t$i.bin"; done
head -c 2000000 /dev/urandom > payload/Bulk/Tools/large.bin
printf 'Bulk read me\r\n' > payload/Bulk/Support/ReadMe.txt
for i in $(seq 1 20); do printf 'demo %d\r\n' "$i" > "payload/Bulk/Demos/Demo$i.cs"; done
"$src/tests/support/assemblies/make.sh" payload/Bin Vantrel.Bulk:15.2.5.0::50000 || fail "cannot compile the assembly"
cat > bulk.xml <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup Language="1033">
  <ProductInformation><PublicName>Bulk</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion></ProductInformation>
  <Products>
    <Product Name="Bulk" AddToolBoxIcons="false" ID="7">
      <ProductInformation><PublicName>Vantrel Bulk</PublicName><DemosName>Bulk</DemosName></ProductInformation>
      <Registrations><Registration RegistrationType="Assembly" FileName="Bin\Vantrel.Bulk.dll" /></Registrations>
    </Product>
  </Products>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
XML
echo '{"image": {"host": true}, "records": [{"type": "archive", "tree": "payload"}, {"type": "config", "file": "bulk.xml"}]}' > bulk.json
"$host_bin/vtbuild" bulk.json -o setup.exe >/dev/null 2>err.txt || fail "builder: $(cat err.txt)"
setup="$work/setup.exe"
bundle_key='SOFTWARE\Vantrel\Bulk\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Bulk 15.2'
D='C:\Program Files (x86)\Vantrel 15.2\Bulk\'

fresh_machine() {  # NAME: a machine of its own in $work/NAME
  export VTSETUP_MACHINE="$work/$1"
  "$host_bin/vtmachine" create >/dev/null || fail "vtmachine create"
  hD="$(host_path "$D")"
}
# Every payload file in place, the product and the uninstall entry recorded,
# the record finished.
check_installed() {  # WHAT
  local f
  for f in $(cd payload/Bulk/Tools && ls); do
    cmp -s "payload/Bulk/Tools/$f" "$hD/Tools/$f" || fail "$1: Tools\\$f not in place"
  done
  cmp -s payload/Bin/Vantrel.Bulk.dll "$hD/Bin/Framework/Vantrel.Bulk.dll" || fail "$1: the assembly"
  cmp -s "$setup" "$hD/setup.exe" || fail "$1: the setup copy"
  [ "$(reg_value "$bundle_key" RootDirectory)" = "$D" ] || fail "$1: RootDirectory"
  reg_value "$bundle_key" Incomplete >/dev/null && fail "$1: still recorded as unfinished"
  [ "$(reg_value "$bundle_key\\Bulk" Demos)" = 1 ] || fail "$1: the product is not recorded"
  local name
  for name in DisplayIcon DisplayName DisplayVersion Publisher; do
    reg_value "$uninstall_key" "$name" >/dev/null || fail "$1: the uninstall entry lacks $name"
  done
  [ "$(reg_value "$uninstall_key" UninstallString)" = "\"${D}setup.exe\" /SKIPVERIFY" ] ||
    fail "$1: UninstallString"
}
# Nothing of the installation is left once the restart has carried out what
# was left to it.
check_removed() {  # WHAT
  machine_restart
  [ -e "$hD" ] && fail "$1: left in the installation folder: $(cd "$hD" && find . | head -n 5 | tr '\n' ' ')"
  reg_has "$bundle_key" && fail "$1: the bundle key is left"
  reg_has 'SOFTWARE\Vantrel\Bulk' && fail "$1: the family key is left"
  reg_has "$uninstall_key" && fail "$1: the uninstall entry is left"
  [ -n "$(find "$VTSETUP_MACHINE/drive_c/Users/User/AppData/Local/Temp" -type f 2>/dev/null)" ] &&
    fail "$1: temporary files are left"
  return 0
}
killed_install() {  # LINE: an install that kills itself at the trace line LINE ("during": in the payload)
  mkdir -p "$work/run"
  local rc
  if [ "$1" = during ]; then
    # Killed by its parent on the pipes at the third progress report of the file step.
    run_parent "$work/messages.txt" --report vt-e2e-unf-r --control vt-e2e-unf-c \
      --kill-on-text '>>>>>>>>>>>>> UpdateFiles' --then-progress 3 -- "$setup" '/Q:vt-e2e-unf-r;vt-e2e-unf-c' \
      /EULA:Accept
    rc=$?
  else
    (cd "$work/run" && VTSETUP_KILL_AT="$1" "$build/bin/vtsetup" "$setup" /Q /EULA:Accept >output.txt 2>&1)
    rc=$?
  fi
  [ "$rc" -eq 137 ] || fail "install to be killed at \"$1\": exit code $rc (it ended before the line?)"
}

# The points: before anything is recorded or written, after the record was
# begun (the setup copy not yet there), after the copy (the entry not yet
# written), after the entry (no payload file yet), during the payload, and
# after every file (nothing saved yet).
n=0
for point in '>>>>>>>>>>>>> UpdateFiles' 'Installation begun@1' '==[RECONNECT' 'Installation begun@2' \
  during '---[>>SaveToRegistry]---'; do
  for next in repair uninstall; do
    n=$((n + 1))
    fresh_machine "m$n"
    what="killed at \"$point\", then $next"
    killed_install "$point"
    if [ "$next" = repair ]; then
      run_setup "$setup" /Q -R; rc=$?
      [ "$rc" -eq 0 ] || fail "$what: exit code $rc"
      # Killed before its record was begun, the run left nothing to repair:
      # the install does it. Every later point leaves it to the repair.
      if [ "$point" = '>>>>>>>>>>>>> UpdateFiles' ]; then
        reg_has "$bundle_key" && fail "$what: recorded before its record was begun"
        run_setup "$setup" /Q /EULA:Accept; rc=$?
        [ "$rc" -eq 0 ] || fail "$what: the install after it: exit code $rc"
      fi
      check_installed "$what"
      run_setup "$setup" /Q -U; rc=$?
      [ "$rc" -eq 0 ] || fail "$what: the uninstall after it: exit code $rc"
      check_removed "$what: the uninstall after it"
    else
      run_setup "$setup" /Q -U; rc=$?
      [ "$rc" -eq 0 ] || fail "$what: exit code $rc"
      # A run killed before it began its record wrote nothing but the folder.
      [ "$point" = '>>>>>>>>>>>>> UpdateFiles' ] && rm -rf "$hD"
      check_removed "$what"
    fi
  done
done

# A modify mends an uninstall entry that lacks a value.
fresh_machine mend
run_setup "$setup" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "install: exit code $rc"
"$host_bin/vtmachine" reg delete "$uninstall_key" UninstallString >/dev/null || fail "reg delete"
run_setup "$setup" /Q /EULA:Accept Bulk Demos:no; rc=$?
[ "$rc" -eq 0 ] || fail "modify: exit code $rc"
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"${D}setup.exe\" /SKIPVERIFY" ] ||
  fail "the modify did not mend the uninstall entry"

# An uninstall from the setup copy, killed in the clean-up as it moves the
# copy to the temporary folder: the moved file is marked for deletion at the
# restart before it is moved, so the restart leaves nothing there.
fresh_machine copy
run_setup "$setup" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "install: exit code $rc"
(cd "$work/run" && VTSETUP_KILL_AT='MarkForDeleting: ' "$build/bin/vtsetup" "${D}setup.exe" /Q -U /SKIPVERIFY \
  >output.txt 2>&1)
rc=$?
[ "$rc" -eq 137 ] || fail "uninstall from the copy to be killed in the clean-up: exit code $rc"
machine_restart
temp="$VTSETUP_MACHINE/drive_c/Users/User/AppData/Local/Temp"
[ -n "$(find "$temp" -type f 2>/dev/null)" ] &&
  fail "files moved to the temporary folder outlive the restart: $(find "$temp" -type f | head -n 3 | tr '\n' ' ')"

# An uninstall killed in the assembly cache removal, right after the assembly
# file went: the next uninstall removes the cache folders and the
# change-notification value that were left.
fresh_machine cache
run_setup "$setup" /Q /EULA:Accept; rc=$?
[ "$rc" -eq 0 ] || fail "install: exit code $rc"
gac="$(host_path 'C:\Windows\Microsoft.NET\assembly\GAC_MSIL')"
notifications='SOFTWARE\Microsoft\Fusion\GACChangeNotification\Default'
[ -d "$gac/Vantrel.Bulk" ] || fail "install: the assembly is not in the cache"
"$host_bin/vtmachine" reg query --64 "$notifications" | grep_q 'Vantrel.Bulk,' || fail "install: no change notification"
(cd "$work/run" && VTSETUP_KILL_AT='Vantrel.Bulk.dll deleted' "$build/bin/vtsetup" "$setup" /Q -U >output.txt 2>&1)
rc=$?
[ "$rc" -eq 137 ] || fail "uninstall to be killed in the cache removal: exit code $rc"
run_setup "$setup" /Q -U; rc=$?
[ "$rc" -eq 0 ] || fail "uninstall after the killed one: exit code $rc"
[ -e "$gac/Vantrel.Bulk" ] && fail "the cache folder of the assembly is left: $(find "$gac/Vantrel.Bulk" | head -n 3 | tr '\n' ' ')"
"$host_bin/vtmachine" reg query --64 "$notifications" | grep_q 'Vantrel.Bulk,' && fail "the change notification is left"
check_removed "uninstall after one killed in the cache removal"

# Full disks: the installation folder's drive holds SIZE; the payload is
# some 3.4 MB.
if [ "$(id -u)" != 0 ]; then
  echo "unfinished_installs: ok (the full-disk cases need root for their mounts and were left out)"
  exit 0
fi
for size in 4k 8k 300k 1m 3m; do
  fresh_machine "full-$size"
  parent="$(host_path 'C:\Program Files (x86)')/Vantrel 15.2"
  mkdir -p "$parent"
  mount -t tmpfs -o "size=$size" tmpfs "$parent" || fail "cannot mount a tmpfs of $size"
  mounted="$parent"
  rm -f run/setup_trace.log
  run_setup "$setup" /Q /EULA:Accept /DEBUG; rc=$?
  [ "$rc" -eq 1 ] || fail "$size free: exit code $rc, expected 1"
  tr -d '\r' < run/setup_trace.log | grep_q "^Not every file of Bulk is in place: the installation is incomplete" ||
    fail "$size free: the trace does not name the incomplete product"
  [ "$(reg_value "$bundle_key" Incomplete)" = 1 ] || fail "$size free: not recorded as unfinished"
  tr -d '\r' < run/setup_trace.log | grep_q '==\[Install complete\]' && fail "$size free: Install complete"
  reg_has "$bundle_key\\Bulk" && fail "$size free: the product was recorded with files missing"
  # Space freed: the same install completes the installation.
  mount -o remount,size=64m "$parent" || fail "remount"
  run_setup "$setup" /Q /EULA:Accept; rc=$?
  [ "$rc" -eq 0 ] || fail "$size free, then space: exit code $rc"
  check_installed "$size free, then space"
  run_setup "$setup" /Q -U; rc=$?
  [ "$rc" -eq 0 ] || fail "$size free: the uninstall: exit code $rc"
  umount "$parent" || fail "umount"
  mounted=""
done
echo "unfinished_installs: ok"
