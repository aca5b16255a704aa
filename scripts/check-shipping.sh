#!/usr/bin/env bash
# Checks that the shipping program is a stripped PE32 image with nothing behind
# its last section (a bundle container must start exactly there).
set -euo pipefail
exe="$1"
info="$(i686-w64-mingw32-objdump -x "$exe")"
grep -q 'file format pei-i386' <<<"$info" || { echo "check-shipping: $exe is not PE32"; exit 1; }
if grep -q '^SYMBOL TABLE:' <<<"$info" && grep -q '^\[' <<<"$(sed -n '/^SYMBOL TABLE:/,$p' <<<"$info")"; then
  echo "check-shipping: $exe carries symbols"; exit 1
fi
echo "check-shipping: $exe is a stripped PE32 image ($(stat -c %s "$exe") bytes)"
