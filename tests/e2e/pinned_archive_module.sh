#!/usr/bin/env bash
# The Windows archive module is taken only with the digests recorded in
# scripts/windows-7z.lock: the check CMake runs before building a program that
# carries it stops on a changed file and names it, and passes the recorded
# files; the fetch script refuses a changed file already in place.
source "$(dirname "$0")/lib/prologue.sh"
only_backend host   # one check of the source tree is enough
deps="$src/.deps"
[ -f "$deps/7z-win/x64/7z.dll" ] && [ -f "$deps/7z-win/ia32/7z.dll" ] ||
  fail "no Windows 7z.dll files in $deps/7z-win (scripts/install-deps.sh --windows fetches them)"
check() {  # DEPS-DIR ARCH: the build's check, its output in $work/out.txt
  cmake "-DVT_LOCK=$src/scripts/windows-7z.lock" "-DVT_DEPS_DIR=$1" "-DVT_ARCHES=$2" \
    -P "$src/cmake/check-windows-7z.cmake" >"$work/out.txt" 2>&1
}
show_on_failure "$work/out.txt" output

for arch in x64 ia32; do
  check "$deps" "$arch" || fail "the recorded $arch file was refused"
done

mkdir -p "$work/deps/7z-win/x64" "$work/deps/7z-win/ia32"
cp "$deps/7z-win/ia32/7z.dll" "$work/deps/7z-win/ia32/7z.dll"
cp "$deps/7z-win/x64/7z.dll" "$work/deps/7z-win/x64/7z.dll"
# One byte changed in the middle of the file.
size=$(stat -c %s "$work/deps/7z-win/x64/7z.dll")
printf '\x5a' | dd of="$work/deps/7z-win/x64/7z.dll" bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s "$deps/7z-win/x64/7z.dll" "$work/deps/7z-win/x64/7z.dll" && printf '\x5b' |
  dd of="$work/deps/7z-win/x64/7z.dll" bs=1 seek=$((size / 2)) conv=notrunc status=none
check "$work/deps" x64 && fail "a changed x64 7z.dll passed the check"
has "$(tr -s " \n" "  " < "$work/out.txt")" "$work/deps/7z-win/x64/7z.dll is not the recorded build" ||
  fail "the message does not name the changed file"
check "$work/deps" ia32 || fail "the unchanged ia32 file was refused"
rm "$work/deps/7z-win/ia32/7z.dll"
check "$work/deps" ia32 && fail "a missing file passed the check"
has "$(cat "$work/out.txt")" 'install-deps.sh --windows' || fail "a missing file does not say what to run"

cp "$deps/7z-win/ia32/7z.dll" "$work/deps/7z-win/ia32/7z.dll"
"$src/scripts/fetch-windows-7z.sh" "$work/deps" >"$work/out.txt" 2>&1 && fail "the fetch script kept a changed file"
has "$(cat "$work/out.txt")" "$work/deps/7z-win/x64/7z.dll is not the recorded build" ||
  fail "the fetch script does not name the changed file"
echo "pinned_archive_module: ok"
