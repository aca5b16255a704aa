#!/usr/bin/env bash
# Checks that the shipping program is a stripped PE32 image with nothing behind
# its last section (a bundle container must start exactly there) that the
# loader of Windows XP SP3 accepts: subsystem and system versions no newer
# than 5.1, and no import that XP SP3's system libraries lack (the list of
# known imports is scripts/xp-sp3-imports.txt); and that imports no library
# the loader could take from the program's own folder: only the Known DLLs
# of scripts/known-dlls.txt.
set -euo pipefail
exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
known="$here/xp-sp3-imports.txt"
known_dlls="$here/known-dlls.txt"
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

# The loader refuses an image that asks for a newer system (optional header:
# operating system version at 40, subsystem version at 48).
optional=$((pe + 24))
for field in "operating system:40" "subsystem:48"; do
  name="${field%%:*}" at="${field##*:}"
  major=$(u $((optional + at)) 2) minor=$(u $((optional + at + 2)) 2)
  if [ $((major * 100 + minor)) -gt 501 ]; then
    echo "check-shipping: $exe needs $name version $major.$minor; Windows XP is 5.1"; exit 1
  fi
done

# Every import must be one that Windows XP SP3's libraries export.
objdump=""
for tool in i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null && { objdump="$tool"; break; }
done
[ -n "$objdump" ] || { echo "check-shipping: no mingw-w64 objdump to read the imports with"; exit 1; }
[ -f "$known" ] || { echo "check-shipping: $known is missing"; exit 1; }
# "library function" per import; "library #ordinal" for one by ordinal.
imports=$("$objdump" -p "$exe" | awk '
  /^\tDLL Name: / { dll = tolower($3); next }
  /^\tvma:/ { inTable = 1; next }
  /^$/ { inTable = 0; next }
  inTable && dll != "" && NF >= 2 && $1 ~ /^[0-9a-f]+$/ {
    if (NF >= 3 && $3 != "<none>") print dll " " $3; else print dll " #" $2
  }')
[ -n "$imports" ] || { echo "check-shipping: cannot read the imports of $exe"; exit 1; }

# Every imported library must be a Known DLL (also one of which no function
# is named, such as a library imported for its side effects alone).
[ -f "$known_dlls" ] || { echo "check-shipping: $known_dlls is missing"; exit 1; }
libraries=$("$objdump" -p "$exe" | awk '/^\tDLL Name: / { print tolower($3) }' | LC_ALL=C sort -u)
[ -n "$libraries" ] || { echo "check-shipping: cannot read the imported libraries of $exe"; exit 1; }
planted=$(grep -v '^#' "$known_dlls" | grep -v '^$' | LC_ALL=C sort -u | LC_ALL=C comm -23 <(printf '%s\n' "$libraries") -)
if [ -n "$planted" ]; then
  echo "check-shipping: $exe imports libraries that are not Known DLLs (the loader would take a file of that name from the program's folder; load them at run time from the system folder, or see $known_dlls):"
  printf '%s\n' "$planted" | sed 's/^/  /'
  exit 1
fi
unknown=$(grep -v '^#' "$known" | grep -v '^$' | LC_ALL=C sort -u | LC_ALL=C comm -23 <(printf '%s\n' "$imports" | LC_ALL=C sort -u) -)
if [ -n "$unknown" ]; then
  echo "check-shipping: $exe imports what Windows XP SP3 lacks (or what $known does not list):"
  printf '%s\n' "$unknown" | sed 's/^/  /'
  exit 1
fi
count=$(printf '%s\n' "$imports" | wc -l)
echo "check-shipping: $exe is a stripped PE32 image ($size bytes) with $count imports that Windows XP SP3 has, from Known DLLs only"
