#!/usr/bin/env bash
# Makes this machine run 32-bit Windows programs although it cannot execute
# 32-bit x86 code itself: Debian's 32-bit Wine, and its user-mode emulator of
# 32-bit x86 registered with the kernel for 32-bit x86 ELF files. The F flag
# opens the emulator once, at registration, so every process Wine starts by
# exec (also in other mount namespaces) reaches it. Needs root; safe to run
# again.
set -euo pipefail
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  rm -f /var/lib/apt/lists/lock
  apt-get update -q
fi
missing=()
for p in qemu-user wine32:i386; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-wine32: installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 && [ -n "$(ls /var/lib/apt/lists/*i386* 2>/dev/null)" ] ||
    apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
binfmt=/proc/sys/fs/binfmt_misc
[ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
if [ ! -f "$binfmt/qemu-i386" ]; then
  # ELF, 32-bit, little endian, executable or shared object, machine 3 (x86).
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
    > "$binfmt/register"
fi
grep -qx enabled "$binfmt/qemu-i386" || { echo "install-wine32: the emulator is not enabled" >&2; exit 1; }
echo "install-wine32: ready"
