#!/usr/bin/env bash
# The .NET runtime calls of the Windows build on three Wine machines: the plain
# prefix (mscoree switched off: the host library does not load), Wine's own
# mscoree without a runtime (fusion.dll cannot be had), and the test machine
# with .NET 4 (the assembly cache is created). The host backend's machines
# are covered by its unit tests (HostNetRuntime, HostAssemblyCacheTest).
set -u
build="$1" src="$2" backend="$3"
if [ "$backend" != win32 ]; then
  echo "dotnet_runtime: nothing to run for the $backend backend"
  exit 0
fi
tests="$build/bin/vt_test_platform.exe"
mscoree="$build/test_mscoree/mscoree.dll"
for f in "$tests" "$mscoree"; do
  [ -f "$f" ] || { echo "FAIL: $f is not built"; exit 1; }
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
prefix="$("$src/scripts/wine-dotnet-prefix.sh" "$mscoree")" || { echo "FAIL: no .NET 4 prefix"; exit 1; }
run dotnet4 VT_WINEPREFIX="$prefix" VT_WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=n;mshtml=d"
[ "$status" -eq 0 ] && echo "dotnet_runtime: ok"
exit "$status"
