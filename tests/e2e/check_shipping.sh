#!/usr/bin/env bash
# scripts/check-shipping.sh accepts a stripped PE32 image that Windows XP SP3
# loads, and refuses everything a bundle container could not be appended to
# (an image with symbols, with bytes behind its last section, a PE32+ image, a
# non-image) and every image that XP's loader would refuse: one importing a
# function only Windows Vista has, one asking for a newer subsystem.
source "$(dirname "$0")/lib/prologue.sh"
cd "$work"
printf 'int main(void) { return 0; }\n' > t.c
# The same program calling GetTickCount64, which Windows XP's kernel32.dll lacks.
cat > vista.c <<'C'
#include <windows.h>
int main(void) { return (int)(GetTickCount64() & 1); }
C
i686-w64-mingw32-gcc -s t.c -o stripped.exe || { echo "FAIL: cannot build the fixture"; exit 1; }
i686-w64-mingw32-gcc t.c -o symbols.exe
x86_64-w64-mingw32-gcc -s t.c -o wide.exe
cp stripped.exe behind.exe && printf 'VTBUNDLE' >> behind.exe
printf 'MZ but nothing else' > text.exe
i686-w64-mingw32-gcc -s -D_WIN32_WINNT=0x0600 vista.c -o vista.exe || { echo "FAIL: cannot build the fixture"; exit 1; }
i686-w64-mingw32-gcc -s t.c -Wl,--major-subsystem-version,6,--minor-subsystem-version,0 -o newsubsystem.exe

failed=0
while read -r file want says; do
  bash "$src/scripts/check-shipping.sh" "$file" >out.txt 2>&1
  got=$?
  if { [ "$want" = pass ] && [ $got -ne 0 ]; } || { [ "$want" = fail ] && [ $got -eq 0 ]; }; then
    echo "FAIL: $file: expected $want, got exit code $got: $(cat out.txt)"
    failed=1
  elif [ -n "$says" ] && ! grep -qF -- "$says" out.txt; then
    echo "FAIL: $file: expected the check to say [$says], it said: $(cat out.txt)"
    failed=1
  fi
done <<'LIST'
stripped.exe pass
symbols.exe fail
wide.exe fail
behind.exe fail
text.exe fail
missing.exe fail
vista.exe fail kernel32.dll GetTickCount64
newsubsystem.exe fail subsystem version 6.0
LIST
exit $failed
