#!/usr/bin/env bash
# Installs what a fresh machine lacks to build and test the project. Needs
# root (it installs Debian packages with apt-get) and the package registries:
# Debian's packages, and for --windows the npm registry and Debian's source
# packages. Safe to run again: it only fetches what is missing, and asks no
# registry when nothing is.
#
#   scripts/install-deps.sh [--host] [--tests] [--windows]
#     --host     the host build of the program and its tools (all the demo needs)
#     --tests    the host build's test peers: nginx, mono (real assemblies),
#                lnkinfo, tmux, Xvfb, strace, osslsigncode, squid (a forward
#                and caching proxy)
#     --windows  the Windows builds and their tests: the cross compilers,
#                wine64, the pugixml source and the pinned Windows 7z.dll files
#   Without options: all three.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$root/.deps"

host=no tests=no windows=no
[ $# -gt 0 ] || set -- --host --tests --windows
for a in "$@"; do
  case "$a" in
    --host) host=yes ;;
    --tests) host=yes tests=yes ;;
    --windows) host=yes windows=yes ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install-deps: unknown option $a (--host, --tests, --windows)" >&2; exit 2 ;;
  esac
done

packages=()
[ "$host" = no ] || packages+=(
  g++ cmake ninja-build libpugixml-dev libcurl4-openssl-dev libncurses-dev libssl-dev p7zip-full
  libgtest-dev googletest libbenchmark-dev
)
[ "$tests" = no ] || packages+=(
  nginx mono-mcs mono-devel liblnk-utils tmux xvfb xauth strace osslsigncode squid
)
[ "$windows" = no ] || packages+=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
apt_updated=no
apt_update() {
  [ "$apt_updated" = yes ] && return 0
  apt-get update -q || {
    echo "install-deps: apt-get update failed: Debian's package registry cannot be reached" >&2
    exit 1
  }
  apt_updated=yes
}
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    echo "install-deps: run this script as root (it uses apt-get), or install them yourself" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" || {
    echo "install-deps: apt-get could not install ${missing[*]}" >&2
    exit 1
  }
fi

if [ "$windows" = yes ]; then
  mkdir -p "$deps"
  # pugixml source (the Windows builds compile it themselves).
  if [ ! -f "$deps/pugixml/src/pugixml.cpp" ]; then
    [ "$(id -u)" = 0 ] || { echo "install-deps: fetching the pugixml source package needs root" >&2; exit 1; }
    echo "install-deps: fetching the pugixml source package"
    src_list=/etc/apt/sources.list.d/vtsetup-src.sources
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$src_list"
      apt_updated=no
    fi
    apt_update
    work="$(mktemp -d)"
    (cd "$work" && apt-get source --download-only pugixml >/dev/null 2>&1 || apt-get source --download-only pugixml) ||
      { echo "install-deps: the pugixml source package could not be fetched" >&2; exit 1; }
    tar -xzf "$work"/pugixml_*.orig.tar.gz -C "$work"
    rm -rf "$deps/pugixml"
    mv "$work"/pugixml-*/ "$deps/pugixml"
    rm -rf "$work"
  fi
  # The Windows builds of 7-Zip's format library, at the pinned version.
  "$root/scripts/fetch-windows-7z.sh" "$deps"
fi
echo "install-deps: ready"
