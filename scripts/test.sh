#!/usr/bin/env bash
# Builds every configuration and runs all tests: host, host with sanitizers,
# a short run of every fuzz target, the x86_64 Windows build under wine64, and
# links the shipping i686 setup.exe and runs it under 32-bit Wine. Tests run
# in parallel, as many at a time as the machine has processors; the native
# builds treat warnings as errors.
#
#   scripts/test.sh            everything (what CI runs)
#   scripts/test.sh --quick    the host build and its tests but the slow ones
#                              (labels slow and stress): the loop after a change
#
# Each phase's time is printed at its end and again in a table at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
quick=no
case "${1:-}" in
  "") ;;
  --quick) quick=yes ;;
  -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "test.sh: unknown option $1 (--quick)" >&2; exit 2 ;;
esac
jobs="$(nproc)"

phases=()
phase_start=$SECONDS
phase_name=""
phase() {  # NAME: ends the phase before, starts NAME
  local now=$SECONDS
  if [ -n "$phase_name" ]; then
    phases+=("$(printf '%-28s %4d s' "$phase_name" $((now - phase_start)))")
    echo "== $phase_name: $((now - phase_start)) s"
  fi
  phase_name="$1" phase_start=$now
  [ -z "$1" ] || echo "== $1"
}
summary() {
  phase ""
  echo "== times (${jobs} processors)"
  printf '   %s\n' "${phases[@]}"
  echo "   total                        $SECONDS s"
}

if [ "$quick" = yes ]; then
  phase "host: build"
  cmake --preset host -DVT_WERROR=ON >/dev/null
  cmake --build --preset host
  phase "host: tests but the slow"
  ctest --preset host -j "$jobs" -LE 'slow|stress'
  summary
  exit 0
fi

phase "dependencies"
scripts/install-deps.sh

phase "host: build"
cmake --preset host -DVT_WERROR=ON >/dev/null
cmake --build --preset host
phase "host: tests"
ctest --preset host -j "$jobs"

phase "asan: build"
cmake --preset asan -DVT_WERROR=ON >/dev/null
cmake --build --preset asan
phase "asan: tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"

# Every fuzz target (clang, libFuzzer, ASan, UBSan) for a few seconds over its
# committed corpus; skipped with a message where clang cannot link libFuzzer.
phase "fuzz targets"
tests/fuzz/build.sh build/fuzz 5

# Windows: keep one wineserver alive for the scratch prefix for the whole run.
phase "win64: build"
source scripts/wine-env.sh
vt_wine_prepare
"$VT_WINESERVER" -p 2>/dev/null || true   # already running for this prefix: fine
# Start the prefix's system services now, detached from any output: started
# by the first test instead, they would hold CTest's output pipe open for as
# long as the persistent server lives.
"$VT_WINE64" wineboot </dev/null >/dev/null 2>&1 || true
trap '"$VT_WINESERVER" -k 2>/dev/null || true' EXIT
cmake --preset win64 >/dev/null
cmake --build --preset win64
phase "win64: tests under wine64"
ctest --preset win64 -j "$jobs"

phase "win32: the shipping setup.exe"
cmake --preset win32 >/dev/null
cmake --build --preset win32
scripts/check-shipping.sh build/win32/bin/setup.exe
# The shipping program itself under 32-bit Wine (emulated 32-bit x86).
phase "win32: under 32-bit Wine"
scripts/install-wine32.sh
tests/smoke32/run.sh build/win32 build/host
summary
