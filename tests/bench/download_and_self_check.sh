#!/usr/bin/env bash
# The download of a data file and the self check of a setup file, timed as
# whole processes taken in turn against the usual tools:
#
#   tests/bench/download_and_self_check.sh BUILD-DIR [DOWNLOAD-MB [CHECK-MB [ROUNDS]]]
#
# (1) A data file of DOWNLOAD-MB (default 200) random MB is served by Debian's
#     nginx on a loopback port (a private configuration, started and stopped
#     here); `curl` fetches it to disk, then the program's download fetches it
#     in 1 MiB ranges with every block checked against its digest
#     (vt_bench_download download). Target: the program at >= 0.8 of curl's
#     speed.
# (2) A setup file of CHECK-MB (default 500) MB is checked by the program's
#     self check (vt_bench_download selfcheck) and by `md5sum`. Target: the
#     program at >= 0.95 of md5sum's speed.
# ROUNDS (default 5) alternating runs of each; the medians and the median of
# the per-round ratios are printed (speed ratio = tool seconds / program
# seconds). Needs the host build's vtbuild, vtmachine and vt_bench_download.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD-DIR [DOWNLOAD-MB [CHECK-MB [ROUNDS]]]}" && pwd)"
download_mb="${2:-200}"
check_mb="${3:-500}"
rounds="${4:-5}"
src="$(cd "$(dirname "$0")/../.." && pwd)"
bench="$build/bin/vt_bench_download"
[ -x "$bench" ] || { echo "missing $bench: build the target vt_bench_download" >&2; exit 2; }
for tool in vtbuild vtmachine; do [ -x "$build/bin/$tool" ] || { echo "missing $build/bin/$tool" >&2; exit 2; }; done
command -v curl >/dev/null && command -v md5sum >/dev/null || { echo "needs curl and md5sum" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/vt-download-XXXXXX")"
source "$src/tests/e2e/lib/nginx.sh"
trap 'nginx_stop; rm -rf "$work"' EXIT
cd "$work"
VTSETUP_MACHINE="$work/machine" "$build/bin/vtmachine" create >/dev/null

seconds() {  # COMMAND...: runs it, prints its wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >>bench.log 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== download: $download_mb MB from nginx over loopback, $rounds rounds"
head -c "$((download_mb * 1000000))" /dev/urandom > data.bin
nginx_start "$work/nginx" "$work/data.bin" data.bin
url="http://127.0.0.1:$nginx_port/data.bin"
cat > web.json <<JSON
{"image": {"host": true}, "records": [{"type": "web", "file": "data.bin", "archiveOffset": 0, "url": "$url", "fileName": "data.bin"}]}
JSON
"$build/bin/vtbuild" web.json -o web.exe >/dev/null
: > curl.txt; : > program.txt; : > ratio.txt
for round in $(seq "$rounds"); do
  # Both start with the last round's files gone and nothing left to write back.
  rm -f curl.bin program.bin
  sync
  c=$(seconds curl -s -f -o curl.bin "$url")
  p=$(seconds env VTSETUP_MACHINE="$work/machine" "$bench" "$work/machine" download "$work/web.exe" "$work/program.bin")
  cmp -s data.bin curl.bin || { echo "curl fetched other bytes" >&2; exit 1; }
  cmp -s data.bin program.bin || { echo "the program fetched other bytes" >&2; cat bench.log >&2; exit 1; }
  echo "$c" >> curl.txt; echo "$p" >> program.txt
  awk -v c="$c" -v p="$p" 'BEGIN { printf "%.3f\n", c / p }' >> ratio.txt
  echo "  round $round: curl $c s, program $p s"
done
nginx_stop
mb=$download_mb
echo "download: curl $(median < curl.txt) s, program $(median < program.txt) s" \
  "($(awk -v s="$(median < program.txt)" -v m="$mb" 'BEGIN { printf "%.0f", m / s }') MB/s)," \
  "speed ratio $(median < ratio.txt) (target >= 0.8)"
rm -f data.bin curl.bin program.bin

echo "== self check: a $check_mb MB setup file, $rounds rounds"
head -c "$((check_mb * 1000000))" /dev/urandom > payload.bin
echo '{"image": {"host": true}, "records": [{"type": "archive", "file": "payload.bin"}]}' > check.json
"$build/bin/vtbuild" check.json -o check.exe >/dev/null
rm -f payload.bin
: > md5sum.txt; : > program.txt; : > ratio.txt
cat check.exe > /dev/null  # both read it from the page cache
for round in $(seq "$rounds"); do
  m=$(seconds md5sum check.exe)
  p=$(seconds env VTSETUP_MACHINE="$work/machine" "$bench" "$work/machine" selfcheck "$work/check.exe")
  echo "$m" >> md5sum.txt; echo "$p" >> program.txt
  awk -v m="$m" -v p="$p" 'BEGIN { printf "%.3f\n", m / p }' >> ratio.txt
  echo "  round $round: md5sum $m s, program $p s"
done
echo "self check: md5sum $(median < md5sum.txt) s, program $(median < program.txt) s," \
  "speed ratio $(median < ratio.txt) (target >= 0.95)"
