#!/usr/bin/env bash
# The engine on setup files made by the builder: the EngineFiles tests of
# vt_test_setup (on the host directly, for the Windows build under Wine), and
# the real program's exit codes and messages on machines with and without
# .NET 4.
source "$(dirname "$0")/lib/prologue.sh"
source "$(dirname "$0")/lib/host_tools.sh"
bin="$host_bin"
vtbuild="$host_bin/vtbuild"
cd "$work"

printf '7z\274\257\047\034 archive of the engine test' > a.7z
config() {  # NAME VERSION DISPLAY
  cat > "$1.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup FileCount="10" Language="1033">
  <ProductInformation><PublicName>$1</PublicName><Version>$2</Version><DisplayVersion>$3</DisplayVersion><VSRegistration>VS140;</VSRegistration></ProductInformation>
  <Products>
    <Product Name="$1" AddToolBoxIcons="false"><ProductInformation><PublicName>$1</PublicName></ProductInformation></Product>
  </Products>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
XML
}
config Components 15.2.5 15.2; mv Components.xml one.xml
config Components 15.2.4 15.2; mv Components.xml old.xml
config Components 15.1.3 15.1; mv Components.xml major.xml
config Reporting 15.2.5 15.2; mv Reporting.xml second.xml
setup() {  # NAME RECORDS: a setup file on the host image, and for the Windows
           # build also on its own setup.exe (NAME-win.exe)
  echo "{\"image\": {\"host\": true}, \"records\": [$2]}" > "$1.json"
  "$vtbuild" "$1.json" -o "$1.exe" >/dev/null || fail "builder refused $1.json"
  if [ "$backend" != host ]; then
    echo "{\"image\": {\"file\": \"$build/bin/setup.exe\"}, \"records\": [$2]}" > "$1-win.json"
    "$vtbuild" "$1-win.json" -o "$1-win.exe" >/dev/null || fail "builder refused $1-win.json"
  fi
}
archive='{"type": "archive", "file": "a.7z"}'
setup empty '{"type": "raw", "code": 200, "text": "none"}'
setup one "$archive, {\"type\": \"config\", \"file\": \"one.xml\"}"
setup old "$archive, {\"type\": \"config\", \"file\": \"old.xml\"}"
setup major "$archive, {\"type\": \"config\", \"file\": \"major.xml\"}"
setup two "$archive, {\"type\": \"config\", \"file\": \"one.xml\"}, $archive, {\"type\": \"config\", \"file\": \"second.xml\"}"
setup second-empty "$archive, {\"type\": \"config\", \"file\": \"one.xml\"}, $archive, {\"type\": \"raw\", \"code\": 5, \"text\": \"\"}, {\"type\": \"raw\", \"code\": 200, \"text\": \"tail\"}"
# A stored configuration whose first match reaches before the text: "Corrupt File Format".
setup corrupt "$archive, {\"type\": \"raw\", \"code\": 5, \"text\": \"xab\`% #\"}"
setup web "{\"type\": \"web\", \"file\": \"one.exe\", \"url\": \"https://dl.vantrel.example/Components-15.2.5.aspx\", \"fileName\": \"Components-15.2.5.exe\"}, {\"type\": \"config\", \"file\": \"one.xml\"}"

gtest_group vt_test_setup 'EngineFiles.*' plain VT_ENGINE_FILES="Z:$(echo "$work" | tr / '\\')"

# The real program.
program() {  # SETUP-FILE ARGS...: runs it in the work folder, trace in setup_trace.log
  rm -f setup_trace.log
  "$build/bin/vtsetup" "$@" /DEBUG 2>stderr.txt
}
if [ "$backend" = host ]; then
  export VTSETUP_MACHINE="$work/machine"
  machine() { "$bin/vtmachine" "$@" >/dev/null || fail "vtmachine $*"; }
  machine create
  machine install-dotnet4

  program empty.exe; rc=$?
  [ $rc -eq 6 ] || fail "empty.exe: exit code $rc"
  grep -q '==\[Init aborted\]' setup_trace.log || fail "empty.exe: no Init aborted"
  [ ! -s stderr.txt ] || fail "empty.exe: a message box: $(cat stderr.txt)"
  # The extraction module came from the setup file's own RCDATA 6, behind
  # which the container lies, not from the machine's library.
  grep -q -i 'module 6' setup_trace.log && fail "empty.exe: module 6 was not taken from the setup file"

  program second-empty.exe; rc=$?
  [ $rc -eq 6 ] || fail "second-empty.exe: exit code $rc"
  grep -q 'Internal error - installation corrupted' stderr.txt || fail "second-empty.exe: no message box"

  program two.exe /Q; rc=$?
  [ $rc -eq 7 ] || fail "two.exe /Q: exit code $rc"
  grep -q -A1 'Error\]' setup_trace.log && grep -q '^Quiet mode not supported' setup_trace.log || fail "two.exe /Q: no [Error] block"

  # The assembly cache loads, but no framework folder is registered: the .NET
  # check fails, and the administrator check is not made.
  machine set admin no
  machine reg delete 'SOFTWARE\Microsoft\.NETFramework\Policy\v4.0'
  program one.exe; rc=$?
  [ $rc -eq 6 ] || fail "no framework folder: exit code $rc"
  grep -q 'This setup requires .NET Framework v4.0, which is not installed on this machine.' stderr.txt ||
    fail "no framework folder: no .NET message"
  grep -q 'Administrative' setup_trace.log && fail "no framework folder: the administrator check was made"

  machine remove-dotnet4
  program one.exe; rc=$?
  [ $rc -eq 6 ] || fail "no .NET: exit code $rc"
  grep -q 'Cannot load .NET Framework library DLL' stderr.txt || fail "no .NET: no message box"
else
  # The Windows program on setup files made from its own image: on the plain
  # prefix (no .NET) and on the test machine with .NET 4.
  winprog() {  # SETUP-FILE ARGS...
    rm -f setup_trace.log
    "$src/scripts/wine-run" "$@" /DEBUG 2>/dev/null
  }
  winprog one-win.exe; rc=$?
  [ $rc -eq 6 ] || fail "no .NET (Wine): exit code $rc"
  grep -q 'mscoree.dll loading failed - 126' setup_trace.log || fail "no .NET (Wine): no loading line"
  grep -q '^Cannot load .NET Framework library DLL' setup_trace.log || fail "no .NET (Wine): no [Error] block"

  # A copy of the machine with .NET 4, of this script's own.
  source "$(dirname "$0")/lib/machine.sh"
  machine_start
  winprog empty-win.exe; rc=$?
  [ $rc -eq 6 ] || fail "empty-win.exe: exit code $rc"
  grep -q '==\[Init aborted\]' setup_trace.log || fail "empty-win.exe: no Init aborted"
  grep -q 'Error\]' setup_trace.log && fail "empty-win.exe: an error was reported"

  winprog second-empty-win.exe; rc=$?
  [ $rc -eq 6 ] || fail "second-empty-win.exe: exit code $rc"
  grep -q '^Internal error - installation corrupted' setup_trace.log || fail "second-empty-win.exe: no error"

  winprog two-win.exe /Q; rc=$?
  [ $rc -eq 7 ] || fail "two-win.exe /Q: exit code $rc"
  grep -q '^Quiet mode not supported' setup_trace.log || fail "two-win.exe /Q: no [Error] block"
fi
echo "engine_files: ok"
