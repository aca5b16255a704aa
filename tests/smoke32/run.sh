#!/usr/bin/env bash
# The shipping program itself, the 32-bit setup.exe, run under 32-bit Wine on
# a 64-bit Windows machine (its 32-bit programs emulated, see
# scripts/install-wine32.sh):
#   - a quiet install of the Components bundle from a setup file made on the
#     stripped setup.exe, then a quiet uninstall: exit codes, the files byte
#     for byte, the registry in the 32-bit view, the trace (the archive
#     library mapped from the program's own resource, not taken from the
#     system); the install runs from a folder holding libraries planted
#     under the names of the system libraries the program loads, which is
#     also the current folder of both runs (tests/e2e/lib/planted_dlls.sh),
#     and none is loaded;
#   - a setup file whose archive has a damaged header: the self check
#     refuses it; with /SKIPVERIFY the archive library
#     meets it inside the mapped image, the run reports it and ends with
#     exit code 1, no file installed, no crash;
#   - the block digests of a download hashed side by side by the 32-bit code
#     (tests/smoke32/md5_lanes_check.cpp).
#
#   tests/smoke32/run.sh [WIN32-BUILD [HOST-BUILD]]   (defaults build/win32, build/host)
#
# The prefix is made once per Wine root and reused.
set -u
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$src/build/win32}" && pwd)"
export VT_HOST_BUILD="${2:-$src/build/host}"
backend=win32
export VT_WINE_ROOT="${VT_WINE32_ROOT:-${TMPDIR:-/tmp}/vtsetup-wine32}"
[ -x /usr/lib/wine/wine ] || { echo "FAIL: no 32-bit Wine (scripts/install-wine32.sh)"; exit 1; }
[ -f "$build/bin/setup.exe" ] || { echo "FAIL: no $build/bin/setup.exe"; exit 1; }
source "$src/tests/e2e/lib/host_tools.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/run/output.txt" ] && sed 's/^/  output: /' "$work/run/output.txt"
  [ -f "$work/run/setup_trace.log" ] && tr -d '\r' < "$work/run/setup_trace.log" | tail -n 40 | sed 's/^/  trace: /'
  exit 1
}
step() { echo "smoke32: $(date -u +%T) $*"; }

# The test runtime host library, 32-bit, from the same source as the 64-bit
# one of the Windows tests. Linked without a time stamp: the prefix is made
# again whenever the library's bytes change, and a time stamp would change
# them on every run.
export VT_TEST_MSCOREE="$build/test_mscoree32/mscoree.dll"
mkdir -p "$(dirname "$VT_TEST_MSCOREE")"
i686-w64-mingw32-g++-posix -std=c++20 -O2 -shared -static -I "$src/src" -I "$src/tests/support" \
  "$src/tests/programs/test_mscoree/test_mscoree.cpp" "$src/tests/programs/test_mscoree/test_runtime_host.cpp" \
  "$src/tests/support/scripted_ui/scripted_ui.cpp" "$src/tests/programs/test_mscoree/test_mscoree.def" \
  -Wl,--enable-stdcall-fixup -Wl,--no-insert-timestamp -lole32 -loleaut32 -luser32 -luuid -o "$VT_TEST_MSCOREE" ||
  fail "cannot build the 32-bit runtime host library"

# The library planted beside the setup file, 32-bit.
planted="$build/planted32/planted.dll"
mkdir -p "$(dirname "$planted")"
i686-w64-mingw32-gcc -shared -nostdlib -Wl,-e,_DllEntry@12 -Wl,--enable-stdcall-fixup -fno-stack-protector \
  -fno-asynchronous-unwind-tables "$src/tests/programs/planted_dll/planted_dll.c" \
  "$src/tests/programs/planted_dll/planted_dll.def" -lkernel32 -o "$planted" ||
  fail "cannot build the 32-bit planted library"

step "prefix"
source "$src/tests/e2e/lib/machine.sh"
# A prefix that never finishes is a failure, not a hang of the test run.
timeout 1200 "$src/scripts/wine-dotnet-prefix.sh" "$VT_TEST_MSCOREE" >/dev/null
rc=$?
[ "$rc" -eq 124 ] && fail "the 32-bit prefix was not made within 20 minutes"
[ "$rc" -eq 0 ] || fail "the 32-bit prefix could not be made (exit code $rc)"
machine_start
source "$src/tests/e2e/lib/components.sh"
components_setup setup 5 plain
setup="$work/setup.exe"
bundle_key='SOFTWARE\Vantrel\Components\v15.2'
uninstall_key='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel Components 15.2'
trace() { tr -d '\r' < "$work/run/setup_trace.log" 2>/dev/null; }
all="common grid grid-src grid-demos charts charts-demos editors samples"

step "install"
source "$src/tests/e2e/lib/planted_dlls.sh"
# The libraries the program itself loads (Wine's loader has no Known DLLs:
# the libraries its own stand-ins of the Known DLLs import, version.dll and
# uxtheme.dll among them, it takes from the program's folder before the
# program runs; the 64-bit test build, which binds those Known DLLs late,
# is checked with every name by tests/e2e/planted_dlls.sh).
planted_names="mscoree.dll wininet.dll dwmapi.dll"
mkdir -p "$work/run"
cp "$setup" "$work/run/setup.exe"
plant_dlls "$work/run" "$planted"
start=$SECONDS
run_setup "$work/run/setup.exe" /Q /EULA:Accept /DEBUG; rc=$?
marks="$(planted_marks "$work/run")"
[ -z "$marks" ] || fail "install: the setup loaded planted libraries: $(echo $marks | sed 's/\.loaded//g')"
[ "$rc" -eq 0 ] || fail "install: exit code $rc"
step "install done in $((SECONDS - start)) s"
trace | grep -q '==\[Install complete\]' || fail "install: no Install complete"
trace | grep -E -q 'Module 6|Cannot load module 6' && fail "install: the archive library was not mapped from the program"
trace | grep -q 'WOW64=Yes' || fail "install: the 32-bit program did not see a 64-bit system"
D="$(reg_value "$bundle_key" RootDirectory)" || fail "install: no RootDirectory in the 32-bit view"
case "$D" in 'C:\Program Files (x86)\'*) ;; *) fail "install: RootDirectory $D is not below Program Files (x86)" ;; esac
hD="$(host_path "$D")"
M="$(trace | sed -n 's/.*::: DemosDir=//p' | tail -n 1)"
[ -n "$M" ] || fail "install: no DemosDir line"
hM="$(host_path "$M")"
check_files 5 "$hD" "$hM" $all
[ "$(reg_value "$bundle_key" Build)" = 5 ] || fail "install: Build is not 5"
[ "$(reg_value "$bundle_key\\Grid" SourceCode)" = 1 ] || fail "install: Grid SourceCode"
[ "$(reg_value "$uninstall_key" DisplayName)" = "Vantrel Components 15.2" ] || fail "install: uninstall entry"
# The 32-bit view is the redirected one of the 64-bit registry.
"$VT_WINE64" reg query 'HKLM\SOFTWARE\Wow6432Node\Vantrel\Components\v15.2' /v Build </dev/null >/dev/null 2>&1 ||
  fail "install: the bundle key is not in the 32-bit view"

step "uninstall"
start=$SECONDS
run_setup "$setup" /Q -U /DEBUG; rc=$?
marks="$(planted_marks "$work/run")"
[ -z "$marks" ] || fail "uninstall: the setup loaded planted libraries: $(echo $marks | sed 's/\.loaded//g')"
[ "$rc" -eq 0 ] || fail "uninstall: exit code $rc"
step "uninstall done in $((SECONDS - start)) s"
trace | grep -q '==\[Uninstall\]' || fail "uninstall: no Uninstall line"
[ -e "$hD" ] && fail "uninstall: $hD is still there"
[ -e "$hM" ] && fail "uninstall: $hM is still there"
reg_has "$bundle_key" && fail "uninstall: the bundle key is still there"
reg_has "$uninstall_key" && fail "uninstall: the uninstall entry is still there"

# A damaged archive: the first byte of its end header (the start header after
# the signature gives the end header's offset) is flipped.
step "damaged archive"
damaged="$work/damaged.exe"
cp "$setup" "$damaged"
# The archive's start header: the match of the signature whose end header
# lies inside the file and starts as one does (Header 0x01 or EncodedHeader
# 0x17); the archive library inside the program holds the signature too.
size=$(stat -c %s "$damaged")
at=""
for signature in $(LC_ALL=C grep -obUaP '7z\xbc\xaf\x27\x1c' "$damaged" | cut -d: -f1); do
  next="$(od -An -tu8 -j$((signature + 12)) -N8 "$damaged" | tr -d ' ')"
  [ -n "$next" ] && [ "$next" -lt "$size" ] && [ $((signature + 32 + next)) -lt "$size" ] || continue
  byte="$(od -An -tu1 -j$((signature + 32 + next)) -N1 "$damaged" | tr -d ' ')"
  if [ "$byte" = 1 ] || [ "$byte" = 23 ]; then at=$((signature + 32 + next)); flip=$byte; fi
done
[ -n "$at" ] || fail "no archive in the setup file"
printf "$(printf '\\%03o' $((flip ^ 0xff)))" | dd of="$damaged" bs=1 seek="$at" conv=notrunc status=none
# The self check of a quiet run finds the damage before anything changes.
run_setup "$damaged" /Q /EULA:Accept /DEBUG; rc=$?
[ "$rc" -eq 6 ] || fail "damaged archive: exit code $rc, expected 6 (the self check)"
trace | grep -q 'The installations self check detected that the installation file was corrupt' ||
  fail "damaged archive: no self-check message"
[ -z "$(find "$hD" -name '*.dll' 2>/dev/null)" ] || fail "damaged archive: files were installed"
# Without the self check the archive library meets the damage.
start=$SECONDS
run_setup "$damaged" /Q /EULA:Accept /SKIPVERIFY /DEBUG; rc=$?
step "damaged archive done in $((SECONDS - start)) s"
# The run goes on to its end, as an install does after errors, and reports them.
[ "$rc" -eq 1 ] || fail "damaged archive: exit code $rc, expected 1"
trace | grep -q 'Cannot extract 1 file(s) from the data file' || fail "damaged archive: no extraction error"
trace | grep -q 'Processed file count - 0' || fail "damaged archive: files were processed"
[ -z "$(find "$hD" -name '*.dll' 2>/dev/null)" ] || fail "damaged archive: files were installed"
# The block digests of a download, hashed side by side by the 32-bit code of
# the shipping compiler (each lane function built for its instruction set,
# as CMakeLists.txt builds it), against the one-at-a-time digest. The
# emulator offers AVX2 with its largest processor model.
step "digests side by side"
lanes_flags=(-std=c++20 -O2 -I "$src/src" -Wa,-muse-unaligned-vector-move)
i686-w64-mingw32-g++-posix "${lanes_flags[@]}" -mavx2 -c "$src/src/bundle/md5_lanes8.cpp" -o "$work/lanes8.o" &&
  i686-w64-mingw32-g++-posix "${lanes_flags[@]}" -mavx512f -c "$src/src/bundle/md5_lanes16.cpp" -o "$work/lanes16.o" &&
  i686-w64-mingw32-g++-posix "${lanes_flags[@]}" -I "$src/tests" -static "$src/tests/smoke32/md5_lanes_check.cpp" \
    "$src/src/bundle/md5.cpp" "$work/lanes8.o" "$work/lanes16.o" -o "$work/md5check.exe" ||
  fail "cannot build the digest check"
(cd "$work" && QEMU_CPU=max "$VT_WINE64" "$work/md5check.exe" </dev/null >"$work/md5check.txt" 2>/dev/null); rc=$?
lanes="$(tr -d '\r' < "$work/md5check.txt")"
[ "$rc" -eq 0 ] || fail "digests side by side: exit code $rc: $lanes"
case "$lanes" in
  "lanes 8: "* | "lanes 16: "*) step "$lanes" ;;
  *) fail "digests side by side: the emulator's processor offered no lanes ($lanes)" ;;
esac

echo "smoke32: passed"
