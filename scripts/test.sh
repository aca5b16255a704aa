#!/usr/bin/env bash
# Builds every configuration and runs all tests: host, host with sanitizers,
# a short run of every fuzz target, the x86_64 Windows build under wine64, and
# links the shipping i686 setup.exe and runs it under 32-bit Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh

cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host

cmake --preset asan >/dev/null
cmake --build --preset asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan

# Every fuzz target (clang, libFuzzer, ASan, UBSan) for a few seconds over its
# committed corpus; skipped with a message where clang cannot link libFuzzer.
tests/fuzz/build.sh build/fuzz 5

# Windows: keep one wineserver alive for the whole run.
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
ctest --preset win64

cmake --preset win32 >/dev/null
cmake --build --preset win32
scripts/check-shipping.sh build/win32/bin/setup.exe
# The shipping program itself under 32-bit Wine (emulated 32-bit x86).
scripts/install-wine32.sh
tests/smoke32/run.sh build/win32 build/host
