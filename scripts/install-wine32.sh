#!/usr/bin/env bash
# Makes this machine run 32-bit Windows programs although it cannot execute
# 32-bit x86 code itself: Debian's 32-bit Wine, and a user-mode emulator of
# 32-bit x86 registered with the kernel for 32-bit x86 ELF files. The F flag
# opens the emulator once, at registration, so every process Wine starts by
# exec (also in other mount namespaces) reaches it. Needs root; safe to run
# again.
#
# The emulator comes from the release's backports: the release's own (7.2)
# runs the threads of a 32-bit Wine process unreliably (a program of two
# threads hangs or crashes) and computes VAES wrongly; 10.0 runs both.
set -euo pipefail
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[ -n "$codename" ] || { echo "install-wine32: no release code name in /etc/os-release" >&2; exit 1; }
updated=no
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  rm -f /var/lib/apt/lists/lock
  apt-get update -q
  updated=yes
fi
emulator_ok() {
  local v
  v="$(qemu-i386 --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p')"
  [ -n "$v" ] && [ "$v" -ge 9 ]
}
if ! emulator_ok; then
  list=/etc/apt/sources.list.d/vtsetup-backports.sources
  if [ ! -f "$list" ]; then
    printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' "Suites: $codename-backports" \
      'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' > "$list"
    apt-get update -q
    updated=yes
  fi
  echo "install-wine32: installing qemu-user from $codename-backports"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -t "$codename-backports" qemu-user
  emulator_ok || { echo "install-wine32: no emulator of version 9 or later" >&2; exit 1; }
fi
if ! dpkg -s wine32:i386 >/dev/null 2>&1; then
  echo "install-wine32: installing wine32:i386"
  [ "$updated" = yes ] || apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wine32:i386
fi
binfmt=/proc/sys/fs/binfmt_misc
[ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
emulator="$(command -v qemu-i386)"
if [ -f "$binfmt/qemu-i386" ] && ! grep -qx "interpreter $emulator" "$binfmt/qemu-i386"; then
  echo -1 > "$binfmt/qemu-i386"   # registered for another emulator: replaced
fi
if [ ! -f "$binfmt/qemu-i386" ]; then
  # ELF, 32-bit, little endian, executable or shared object, machine 3 (x86).
  printf '%s' ":qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$emulator:F" \
    > "$binfmt/register"
fi
grep -qx enabled "$binfmt/qemu-i386" || { echo "install-wine32: the emulator is not enabled" >&2; exit 1; }
echo "install-wine32: ready"
