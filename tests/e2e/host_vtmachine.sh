#!/usr/bin/env bash
# The machine tool on a fresh machine: profile, registry in both views,
# presets, locks and the restart that carries out pending deletions.
# Arguments: BUILD-DIR SOURCE-DIR BACKEND (only the host backend has the tool).
set -euo pipefail
build="$1"
backend="${3:-host}"
if [ "$backend" != host ]; then
  echo "vtmachine exists only for the host backend"
  exit 0
fi
tool="$build/bin/vtmachine"
[ -x "$tool" ] || tool="$build/tools/vtmachine/vtmachine"
machine="$(mktemp -d)"
trap 'rm -rf "$machine"' EXIT
export VTSETUP_MACHINE="$machine/m"
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect EXPECTED COMMAND...
  local expected="$1"; shift
  local got
  got="$("$@")" || fail "$* exited with $?"
  [ "$got" = "$expected" ] || fail "$*: expected [$expected], got [$got]"
}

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

"$tool" reset wow64=no >/dev/null
expect "wow64=no" bash -c "\"$tool\" profile | grep '^wow64='"
"$tool" reg query 'SOFTWARE\Vantrel\Suite' 2>/dev/null && fail "reset kept the registry"
echo "vtmachine: all checks passed"
