#!/usr/bin/env bash
# The machine tool on a fresh machine: profile, registry in both views,
# presets, locks and the restart that carries out pending deletions; numbers
# read as reg.exe reads them, no machine made but by create, a reset that
# removes only a machine of its own and says so, links, and a registry file
# that reaches the disk before its name does.
# Arguments: BUILD-DIR SOURCE-DIR BACKEND (only the host backend has the tool).
source "$(dirname "$0")/lib/prologue.sh"
set -e
only_backend host   # vtmachine is a host tool
tool="$build/bin/vtmachine"
[ -x "$tool" ] || tool="$build/tools/vtmachine/vtmachine"
machine="$work"
export VTSETUP_MACHINE="$machine/m"
expect() {  # expect EXPECTED COMMAND...
  local expected="$1"; shift
  local got
  got="$("$@")" || fail "$* exited with $?"
  [ "$got" = "$expected" ] || fail "$*: expected [$expected], got [$got]"
}

# Only create makes a machine: a mistyped folder is an error and stays absent.
"$tool" --machine "$machine/mistyped" reg add 'SOFTWARE\X' 2>/dev/null && fail "a command made a machine"
"$tool" --machine "$machine/mistyped" profile 2>/dev/null && fail "profile of a missing machine"
[ ! -e "$machine/mistyped" ] || fail "a mistyped machine folder was created"

"$tool" create wow64=yes admin=no >/dev/null
expect "admin=no" bash -c "\"$tool\" profile | grep '^admin='"
"$tool" set admin yes windows_version 10.0.19045
expect "windows_version=10.0.19045" bash -c "\"$tool\" profile | grep '^windows_version='"
"$tool" set colour blue 2>/dev/null && fail "an unknown setting was accepted"

# Registry: the 32-bit view of a WOW64 machine lands under Wow6432Node.
"$tool" reg add 'SOFTWARE\Vantrel\Suite' RootDirectory REG_SZ 'C:\Program Files (x86)\Vantrel\'
"$tool" reg add 'SOFTWARE\Vantrel\Suite' Build REG_DWORD 17
"$tool" reg add 'SOFTWARE\Vantrel\Suite' Blob REG_BINARY 01,ff
expect 'C:\Program Files (x86)\Vantrel\' "$tool" reg query 'software\vantrel\suite' rootdirectory
expect 17 "$tool" reg query 'SOFTWARE\Wow6432Node\Vantrel\Suite' Build --64
expect 01,ff "$tool" reg query 'SOFTWARE\Vantrel\Suite' Blob
# Numbers are decimal, or hexadecimal after 0x, as reg.exe reads them.
"$tool" reg add 'SOFTWARE\Vantrel\Suite' Ten REG_DWORD 010
expect 10 "$tool" reg query 'SOFTWARE\Vantrel\Suite' Ten
"$tool" reg add 'SOFTWARE\Vantrel\Suite' Hex REG_QWORD 0x100000000
expect 4294967296 "$tool" reg query 'SOFTWARE\Vantrel\Suite' Hex
for bad in 0x 1e3 -1 4294967296 0o7 ' 1'; do
  "$tool" reg add 'SOFTWARE\Vantrel\Suite' Bad REG_DWORD "$bad" 2>/dev/null && fail "REG_DWORD [$bad] was taken"
done
"$tool" reg query 'SOFTWARE\Vantrel\Suite' --64 2>/dev/null && fail "the 64-bit view sees the 32-bit key"
"$tool" reg delete 'SOFTWARE\Vantrel\Suite' Blob
"$tool" reg query 'SOFTWARE\Vantrel\Suite' Blob 2>/dev/null && fail "deleted value still there"
"$tool" reg delete 'SOFTWARE\Vantrel'
"$tool" reg query 'SOFTWARE\Vantrel' 2>/dev/null && fail "deleted key still there"

# Presets.
"$tool" install-dotnet4 4.6.01055
expect 1 "$tool" reg query 'SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full' Install
expect 'C:\Windows\Microsoft.NET\Framework\v4.0.30319\' "$tool" reg query 'SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full' InstallPath
expect 30319-30319 "$tool" reg query 'SOFTWARE\Microsoft\.NETFramework\Policy\v4.0' 30319
[ -f "$("$tool" path 'C:\WINDOWS\Microsoft.NET\Framework\v4.0.30319\ngen.exe')" ] || fail "no ngen.exe"
[ -f "$("$tool" path 'C:\Windows\Microsoft.NET\Framework\v4.0.30319\installutil.exe')" ] || fail "no InstallUtil.exe"
[ -d "$("$tool" path 'C:\Windows\Microsoft.NET\assembly\GAC_MSIL')" ] || fail "no GAC_MSIL"
"$tool" install-ide VS140 'WDExpress\14.0'
dir="$("$tool" reg query 'SOFTWARE\Microsoft\VisualStudio\14.0' InstallDir)"
[ -f "$("$tool" path "${dir}devenv.exe")" ] || fail "no devenv.exe in $dir"
expect 'C:\Windows\Microsoft.NET\Framework64\v4.0.30319\' "$tool" reg query 'SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full' InstallPath --64
"$tool" remove-dotnet4
"$tool" reg query 'SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full' 2>/dev/null && fail "remove-dotnet4 kept the keys"
"$tool" install-dotnet4 4.5.51209
expect 378675 "$tool" reg query 'SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full' Release
expect 'Z:\tmp' "$tool" winpath /tmp

# A locked file survives until the restart carries out its pending deletion.
target="$("$tool" path 'C:\Program Files\App\setup.exe')"
mkdir -p "$(dirname "$target")" && echo x >"$target"
"$tool" lock 'c:\program files\app\SETUP.EXE'
expect "C:\\Program Files\\App\\setup.exe	$target" "$tool" locks
"$tool" reg add 'SYSTEM\CurrentControlSet\Control\Session Manager' PendingFileRenameOperations REG_MULTI_SZ \
  '\??\C:\Program Files\App\setup.exe' '' '\??\C:\Program Files\App' ''
"$tool" restart >/dev/null
[ ! -e "$target" ] || fail "restart left the file"
[ ! -e "$(dirname "$target")" ] || fail "restart left the folder"
expect "" "$tool" locks
"$tool" reg query 'SYSTEM\CurrentControlSet\Control\Session Manager' PendingFileRenameOperations 2>/dev/null &&
  fail "pending operations were not cleared"

# Links: the machine's junctions and symbolic links are host symlinks.
"$tool" link 'C:\Program Files\Link' 'C:\Windows' || fail "link"
[ -L "$("$tool" path 'C:\Program Files\Link')" ] || fail "the link is no symlink"
"$tool" link 'C:\Program Files\Link' 'C:\Windows' 2>/dev/null && fail "a link was made over an existing name"

# The registry file is flushed before it takes its name, and its folder after.
command -v strace >/dev/null || fail "strace is missing (scripts/install-deps.sh installs it)"
# (The leak checker of a sanitizer build cannot run under ptrace.)
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -y -e trace=fsync,rename -o "$machine/trace.txt" "$tool" reg add 'SOFTWARE\Flushed' >/dev/null ||
  fail "vtmachine under strace"
flush=$(grep -n 'fsync([0-9]*</[^>]*/registry\.reg\.tmp\.' "$machine/trace.txt" | head -1 | cut -d: -f1)
name=$(grep -n 'rename(.*registry\.reg\.tmp\..*/registry\.reg")' "$machine/trace.txt" | head -1 | cut -d: -f1)
folder=$(grep -n "fsync([0-9]*<$VTSETUP_MACHINE>)" "$machine/trace.txt" | tail -1 | cut -d: -f1)
[ -n "$flush" ] && [ -n "$name" ] && [ -n "$folder" ] && [ "$flush" -lt "$name" ] && [ "$name" -lt "$folder" ] ||
  fail "registry.reg is not flushed, renamed, then its folder flushed: $(cat "$machine/trace.txt")"

# Reset removes the machine's own files, says which, and keeps the rest.
echo "mine" >"$VTSETUP_MACHINE/notes.txt"
out="$("$tool" reset wow64=no)" || fail "reset"
echo "$out" | grep -qx "removed $VTSETUP_MACHINE/registry.reg" || fail "reset did not say what it removed: $out"
echo "$out" | grep_q "notes.txt" && fail "reset removed a file it did not make: $out"
[ -f "$VTSETUP_MACHINE/notes.txt" ] || fail "reset removed notes.txt"
expect "wow64=no" bash -c "\"$tool\" profile | grep '^wow64='"
"$tool" reg query 'SOFTWARE\Vantrel\Suite' 2>/dev/null && fail "reset kept the registry"
# A folder with a profile.ini that this software did not make is not a machine to remove.
mkdir -p "$machine/foreign/drive_c"
echo "windows_version=6.1.7601" >"$machine/foreign/profile.ini"
"$tool" --machine "$machine/foreign" reset 2>/dev/null && fail "reset removed a folder that is not its machine"
[ -f "$machine/foreign/profile.ini" ] && [ -d "$machine/foreign/drive_c" ] || fail "reset touched a foreign folder"
echo "vtmachine: all checks passed"
