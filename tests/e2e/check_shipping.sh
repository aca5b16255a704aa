#!/usr/bin/env bash
# scripts/check-shipping.sh accepts a stripped PE32 image and refuses
# everything a bundle container could not be appended to: an image with
# symbols, with bytes behind its last section, a PE32+ image, a non-image.
set -u
build="$1" src="$2" backend="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'int main(void) { return 0; }\n' > t.c
i686-w64-mingw32-gcc -s t.c -o stripped.exe || { echo "FAIL: cannot build the fixture"; exit 1; }
i686-w64-mingw32-gcc t.c -o symbols.exe
x86_64-w64-mingw32-gcc -s t.c -o wide.exe
cp stripped.exe behind.exe && printf 'VTBUNDLE' >> behind.exe
printf 'MZ but nothing else' > text.exe

failed=0
while read -r file want; do
  bash "$src/scripts/check-shipping.sh" "$file" >out.txt 2>&1
  got=$?
  if { [ "$want" = pass ] && [ $got -ne 0 ]; } || { [ "$want" = fail ] && [ $got -eq 0 ]; }; then
    echo "FAIL: $file: expected $want, got exit code $got: $(cat out.txt)"
    failed=1
  fi
done <<'LIST'
stripped.exe pass
symbols.exe fail
wide.exe fail
behind.exe fail
text.exe fail
missing.exe fail
LIST
exit $failed
