#!/usr/bin/env bash
# The .NET runtime calls of the Windows build on three Wine machines: the plain
# prefix (mscoree switched off: the host library does not load), Wine's own
# mscoree without a runtime (fusion.dll cannot be had), and the test machine
# with .NET 4 (the assembly cache is created). The host backend's machines
# are covered by its unit tests (HostNetRuntime, HostAssemblyCacheTest).
source "$(dirname "$0")/lib/prologue.sh"
only_backend win32   # the host machines are covered by HostNetRuntime and HostAssemblyCacheTest
tests="$build/bin/vt_test_platform.exe"
mscoree="$build/test_mscoree/mscoree.dll"
for f in "$tests" "$mscoree"; do
  [ -f "$f" ] || fail "$f is not built"
done
status=0
run() {  # NAME, then environment assignments
  local name="$1"
  shift
  if ! out="$(env "$@" VT_DOTNET_MACHINE="$name" "$src/scripts/wine-run" "$tests" \
      --gtest_filter='Win32NetRuntime.*' 2>&1)"; then
    echo "FAIL: machine $name"
    echo "$out"
    status=1
  elif ! grep -q '\[  PASSED  \] 1 test' <<<"$out"; then
    echo "FAIL: machine $name: the runtime test did not run"
    echo "$out"
    status=1
  fi
}
run none
run wine VT_WINEDLLOVERRIDES="winemenubuilder.exe=d;mshtml=d"
# A copy of the machine with .NET 4, of this script's own.
source "$(dirname "$0")/lib/host_tools.sh"
source "$(dirname "$0")/lib/machine.sh"
VT_TEST_MSCOREE="$mscoree" machine_start
run dotnet4 VT_WINEPREFIX="$VT_WINEPREFIX" VT_WINEDLLOVERRIDES="$VT_WINEDLLOVERRIDES"
[ "$status" -eq 0 ] && echo "dotnet_runtime: ok"
exit "$status"
