#!/usr/bin/env bash
# Extraction throughput of a whole payload against 7-Zip on the same archive,
# timed as whole runs taken in turn:
#
#   tests/bench/extraction_throughput.sh BUILD-DIR [SIZE [LEVEL [KIND [ROUNDS]]]]
#
# SIZE (default 1G) of sample data with 30 % long-range repeats is cut into
# 16 MiB files, built into a setup file (7-Zip level LEVEL, default 1) and
# then, ROUNDS times (default 3) in turn, (1) read by `7z e -so` into
# /dev/null, (2) extracted by `7z x` to disk, (3) extracted by the program's
# data source to disk (vt_bench_extraction); the program's files are compared
# with the input. KIND is the fresh data between the repeats: `words` (the
# default: text-like, shrinking about three times as program files and
# documentation do) or `random` (bytes no compressor can shrink, so 7-Zip has
# almost nothing to decode). Medians are printed, and the median of each
# round's ratio. Needs the host build's vtbuild, vtblockenc_tool and
# vt_bench_extraction targets and about 5 x SIZE of room in $TMPDIR.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD-DIR [SIZE [LEVEL]]}" && pwd)"
size="${2:-1G}"
level="${3:-1}"
kind="${4:-words}"
rounds="${5:-3}"
case "$kind" in words) kind_flag=--words ;; random) kind_flag= ;; *) echo "KIND is words or random" >&2; exit 2 ;; esac
for tool in vtbuild vtblockenc; do
  [ -x "$build/bin/$tool" ] || { echo "missing $build/bin/$tool" >&2; exit 2; }
done
bench="$build/bin/vt_bench_extraction"
[ -x "$bench" ] || { echo "missing $bench: build the target vt_bench_extraction" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/vt-extraction-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

seconds() {  # COMMAND...: runs it (output to bench.log), prints its wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >>bench.log
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

echo "== sample data: $size of $kind, 30 % repeats at least 64M back, in 16 MiB files"
"$build/bin/vtblockenc" generate "$size" --repeat 30 --distance 64M $kind_flag in.bin >/dev/null
mkdir payload
split -b 16M -d -a 4 in.bin payload/part
# One product, the payload as its files; the builder fills in the file count.
cat > bench.xml <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Setup Language="1033">
  <ProductInformation><PublicName>Components</PublicName><Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion></ProductInformation>
  <Products>
    <Product Name="Components" AddToolBoxIcons="false"><ProductInformation><PublicName>Components</PublicName></ProductInformation></Product>
  </Products>
  <Eula>Licence for {ProductName}</Eula>
</Setup>
XML
cat > bench.json <<JSON
{"image": {"host": true}, "records": [
  {"type": "archive", "tree": "payload", "level": $level, "saveAs": "data.7z"}, {"type": "config", "file": "bench.xml"}]}
JSON
echo "== build (7-Zip level $level)"
start=$(date +%s.%N)
"$build/bin/vtbuild" bench.json -o setup.exe --print-password >password.txt 2>build.err ||
  { echo "extraction_throughput: the builder refused the benchmark's setup file:" >&2; cat build.err >&2; exit 1; }
build_s=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f\n", b - a }')
password="$(head -n 1 password.txt)"
rm -f password.txt
bytes=$(stat -c %s in.bin)
echo "   $build_s s; archive $(stat -c %s data.7z) bytes for $bytes payload bytes"
cat data.7z >/dev/null  # the same cache state for every reader
cat setup.exe >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >so.txt; : >x.txt; : >vt.txt; : >ratio.txt
for round in $(seq 1 "$rounds"); do
  echo "== round $round: 7z e -so (both items to /dev/null), 7z x (both items to disk), the program (decrypt, decode the block stream, write the files)"
  sync
  so_s=$(seconds sh -c '7z e -so -p"$1" data.7z >/dev/null 2>&1' sh "$password")
  rm -rf sevenzip; sync
  x_s=$(seconds sh -c '7z x -y -p"$1" -osevenzip data.7z >/dev/null 2>&1' sh "$password")
  rm -rf sevenzip machine; mkdir machine; sync
  vt_s=$(seconds "$bench" "$work/machine" "$work/setup.exe" 'C:\out')
  echo "   7z e -so $so_s s, 7z x $x_s s, program $vt_s s"
  echo "$so_s" >>so.txt; echo "$x_s" >>x.txt; echo "$vt_s" >>vt.txt
  awk -v a="$so_s" -v b="$vt_s" 'BEGIN { printf "%.3f\n", a / b }' >>ratio.txt
done
unset password

out="machine/drive_c/out"
[ -d "$out" ] || out="$(find machine -type d -name out | head -n 1)"
if cat "$out"/part* | cmp -s - in.bin; then echo "   files identical to the input"; else echo "FAIL: extracted files differ" >&2; exit 1; fi

so_s=$(median <so.txt); x_s=$(median <x.txt); vt_s=$(median <vt.txt)
mbps() { awk -v n="$bytes" -v t="$1" 'BEGIN { printf "%.1f\n", n / 1048576 / t }'; }
echo
echo "medians of $rounds rounds ($kind payload):"
printf '%-28s %8s s %8s MiB/s of payload\n' "7z e -so" "$so_s" "$(mbps "$so_s")"
printf '%-28s %8s s %8s MiB/s\n' "7z x to disk" "$x_s" "$(mbps "$x_s")"
printf '%-28s %8s s %8s MiB/s\n' "program extraction to disk" "$vt_s" "$(mbps "$vt_s")"
echo "ratio program / 7z e -so throughput: $(median <ratio.txt) (median of the rounds' ratios; target >= 0.95)"
echo "ratio program / 7z x throughput:     $(awk -v a="$x_s" -v b="$vt_s" 'BEGIN { printf "%.3f", a / b }')"
