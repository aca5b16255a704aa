#!/usr/bin/env bash
# Checks that the shipping program is a stripped PE32 image with nothing behind
# its last section (a bundle container must start exactly there).
set -euo pipefail
exe="$1"
[ -f "$exe" ] || { echo "check-shipping: $exe does not exist"; exit 1; }

# Little-endian unsigned integer of $2 bytes at offset $1.
u() { od -An -tu"$2" -j"$1" -N"$2" --endian=little "$exe" | tr -d ' \n'; }

size=$(stat -c %s "$exe")
[ "$size" -ge 64 ] && [ "$(head -c2 "$exe")" = "MZ" ] || { echo "check-shipping: $exe is not a PE image"; exit 1; }
pe=$(u 60 4)
[ $((pe + 24)) -le "$size" ] && [ "$(tail -c +$((pe + 1)) "$exe" | head -c4 | od -An -tx1 | tr -d ' \n')" = "50450000" ] \
  || { echo "check-shipping: $exe is not a PE image"; exit 1; }
[ "$(u $((pe + 4)) 2)" = "332" ] && [ "$(u $((pe + 24)) 2)" = "267" ] \
  || { echo "check-shipping: $exe is not PE32 (i386)"; exit 1; }

# A COFF symbol table (what an unstripped image carries) or any other data
# behind the last section's raw data.
if [ "$(u $((pe + 12)) 4)" != "0" ] || [ "$(u $((pe + 16)) 4)" != "0" ]; then
  echo "check-shipping: $exe carries symbols"; exit 1
fi
sections=$(u $((pe + 6)) 2)
table=$((pe + 24 + $(u $((pe + 20)) 2)))
end=0
for ((i = 0; i < sections; i++)); do
  raw=$(u $((table + 40 * i + 16)) 4)
  ptr=$(u $((table + 40 * i + 20)) 4)
  [ "$raw" -gt 0 ] && [ $((ptr + raw)) -gt "$end" ] && end=$((ptr + raw))
done
if [ "$end" -ne "$size" ]; then
  echo "check-shipping: $exe has $((size - end)) bytes behind its last section"; exit 1
fi
echo "check-shipping: $exe is a stripped PE32 image ($size bytes)"
