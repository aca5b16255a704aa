#!/usr/bin/env bash
# Round trip of the block stream encoder and decoder over a few hundred MB
# with long-range repeats, byte for byte, with whole-command timings:
#
#   tests/bench/block_stream_roundtrip.sh BUILD-DIR [SIZE [REPEAT-PERCENT [DISTANCE]]]
#
# SIZE defaults to 400M, REPEAT-PERCENT to 30, DISTANCE (the least distance
# back of a copied span) to 64M. Needs BUILD-DIR/bin/vtblockenc (ninja
# vtblockenc_tool) and room for three files of SIZE in $TMPDIR.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD-DIR [SIZE [REPEAT-PERCENT [DISTANCE]]]}" && pwd)"
size="${2:-400M}"
repeat="${3:-30}"
distance="${4:-64M}"
tool="$build/bin/vtblockenc"
[ -x "$tool" ] || { echo "missing $tool: build the target vtblockenc_tool" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/vt-blockstream-XXXXXX")"
trap 'rm -rf "$work"' EXIT

timed() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "   $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') s wall"
}

echo "== generate $size, $repeat % copies at least $distance back"
"$tool" generate "$size" --repeat "$repeat" --distance "$distance" "$work/in"
echo "== encode"
timed "$tool" encode "$work/in" "$work/enc"
echo "== decode"
timed "$tool" decode "$work/enc" "$work/out"
if cmp -s "$work/in" "$work/out"; then
  echo "round trip: identical ($(stat -c %s "$work/in") bytes)"
else
  echo "round trip: DIFFERENT" >&2
  exit 1
fi
