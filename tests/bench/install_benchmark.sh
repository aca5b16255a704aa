#!/usr/bin/env bash
# Whole-program installs against 7-Zip, timed as whole processes taken in
# turn, with their peak memory (/usr/bin/time):
#
#   tests/bench/install_benchmark.sh BUILD-DIR [big|many|both|long [SIZE [FILES [ROUNDS [LEVEL]]]]]
#
# big:  SIZE (default 1G) of text-like sample data with 30 % long-range
#       repeats (vtblockenc generate --words) in 16 MiB files, in a setup
#       file; a quiet install on a fresh host machine (vtsetup /Q /EULA:Accept)
#       against `7z x` to disk of a plain 7-Zip archive (LZMA2) of the same
#       files.
# many: FILES (default 100000) files of 1 to 4 KiB of the same kind of data in
#       400 folders, spread over four products of a suite bundle; the install
#       against `7z x` as above, then a modify that removes one of the four
#       products and an uninstall of the rest, each timed against `rm -rf` of
#       the same files in `7z x`'s output (the modify's product, then the
#       three products the uninstall removes): what deleting them costs the
#       file system. $TMPDIR chooses the file system (a tmpfs, a disk).
# long: a sample of SIZE stored twice (two files of the same bytes): the
#       decoder awaits all of the first while it is written, SIZE of long-range
#       repeats; the install's time and peak memory, free and under an address
#       space of 2 GiB (ulimit -v, as the 32-bit program has), without a peer.
# ROUNDS (default 3) rounds each; LEVEL (default 1) is 7-Zip's -mx for both
# archives. Medians are printed, with the median of the per-round ratios.
# Installed files are compared with the input once. Needs the host build's
# vtsetup, vtmachine, vtbuild and vtblockenc, 7z, and about 6 x SIZE of room
# in $TMPDIR.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD-DIR [big|many|both|long [SIZE [FILES [ROUNDS [LEVEL]]]]]}" && pwd)"
which="${2:-both}"
size="${3:-1G}"
files="${4:-100000}"
rounds="${5:-3}"
level="${6:-1}"
for tool in vtsetup vtmachine vtbuild vtblockenc; do
  [ -x "$build/bin/$tool" ] || { echo "missing $build/bin/$tool" >&2; exit 2; }
done
command -v 7z >/dev/null || { echo "missing 7z" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/vt-install-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
export VTSETUP_MACHINE="$work/machine"

# COMMAND...: runs it (output to bench.log); prints "seconds peak-KiB". The
# wall time is taken to the microsecond (/usr/bin/time gives hundredths).
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o time.txt "$@" >>bench.log 2>&1 || { echo "failed: $*" >&2; tail bench.log >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }') $(cat time.txt)"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fresh_machine() { rm -rf machine; "$build/bin/vtmachine" create >/dev/null; sync; }
config() {  # NAME SUITE FILE-COUNT PRODUCT...
  local name="$1" suite="$2" count="$3"
  shift 3
  echo "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
  echo "<Setup FileCount=\"$count\" Language=\"1033\"><ProductInformation><PublicName>$name</PublicName>"
  echo "<Version>15.2.5</Version><DisplayVersion>v15.2</DisplayVersion><Suite>$suite</Suite></ProductInformation><Products>"
  if [ "$suite" = true ]; then
    echo "<Product Name=\"$name\" AddToolBoxIcons=\"false\" ID=\"1\"><ProductInformation><PublicName>$name</PublicName>"
    echo "<Suite>true</Suite></ProductInformation><SubProducts>"
    local p
    for p in "$@"; do echo "<SubProduct Name=\"$p\" />"; done
    echo "</SubProducts></Product>"
  fi
  for p in "$@"; do
    echo "<Product Name=\"$p\" AddToolBoxIcons=\"false\" ID=\"2\"><ProductInformation><PublicName>$p</PublicName></ProductInformation></Product>"
  done
  echo "</Products><Eula>Licence for {ProductName}</Eula></Setup>"
}
make_setup() {  # NAME: payload/ and NAME.xml into NAME.exe, plain.7z of payload/
  echo "{\"image\": {\"host\": true}, \"records\": [{\"type\": \"archive\", \"tree\": \"payload\", \"level\": $level}," \
    "{\"type\": \"config\", \"file\": \"$1.xml\"}]}" > "$1.json"
  local start=$SECONDS
  "$build/bin/vtbuild" "$1.json" -o "$1.exe" >>bench.log 2>&1
  rm -f plain.7z
  (cd payload && 7z a -t7z -m0=lzma2 -mx="$level" -bd ../plain.7z . >/dev/null)
  echo "   built in $((SECONDS - start)) s: setup file $(stat -c %s "$1.exe") bytes, 7-Zip archive $(stat -c %s plain.7z) bytes"
  cat "$1.exe" plain.7z >/dev/null
}
report() {  # LABEL FILE (lines "seconds KiB")
  printf '   %-28s median %8.3f s, peak memory %7d KiB\n' "$1" "$(cut -d' ' -f1 "$2" | median)" \
    "$(cut -d' ' -f2 "$2" | sort -n | tail -n 1)"
}

if [ "$which" = big ] || [ "$which" = both ]; then
  echo "== big: $size of text-like data, 30 % repeats at least 64M back, in 16 MiB files; 7-Zip level $level"
  rm -rf payload && mkdir -p payload/Big/Tools
  "$build/bin/vtblockenc" generate "$size" --repeat 30 --distance 64M --words in.bin >/dev/null
  split -b 16M -d -a 4 in.bin payload/Big/Tools/part
  rm in.bin
  config Big false "$(find payload -type f | wc -l)" Big > big.xml
  make_setup big
  : > big-install.txt; : > big-7z.txt; : > big-ratio.txt
  for round in $(seq 1 "$rounds"); do
    fresh_machine
    vt=$(timed "$build/bin/vtsetup" big.exe /Q /EULA:Accept)
    if [ "$round" = 1 ]; then
      dir="$("$build/bin/vtmachine" path "$("$build/bin/vtmachine" reg query 'SOFTWARE\Vantrel\Big\v15.2' RootDirectory)")"
      diff -r payload/Big/Tools "$dir/Tools" >/dev/null || { echo "the installed files differ from the input" >&2; exit 1; }
    fi
    rm -rf out; sync
    sz=$(timed 7z x -y -oout plain.7z)
    rm -rf out
    echo "   round $round: install ${vt% *} s (${vt#* } KiB), 7z x ${sz% *} s (${sz#* } KiB)"
    echo "$vt" >> big-install.txt; echo "$sz" >> big-7z.txt
    ratio "${vt% *}" "${sz% *}" >> big-ratio.txt
  done
  report "quiet install" big-install.txt
  report "7z x" big-7z.txt
  echo "   install / 7z x: median of the rounds' ratios $(median < big-ratio.txt)"
  rm -rf payload machine big.exe plain.7z
fi

if [ "$which" = many ] || [ "$which" = both ]; then
  per_folder=$(( (files + 399) / 400 ))
  echo "== many: $files files of 1 to 4 KiB in 400 folders ($per_folder each), four products of a suite; 7-Zip level $level"
  rm -rf payload && mkdir -p payload
  # Each folder takes files of one size, the sizes going round 1 to 4 KiB.
  "$build/bin/vtblockenc" generate $(( (files * 2560 + 1048575) / 1048576 ))M --repeat 30 --distance 4M --words in.bin >/dev/null
  offset=0
  for i in $(seq 0 399); do
    product=M$(( i % 4 + 1 ))
    fsize=$(( 1024 + (i * 997) % 3073 ))
    dir="payload/$product/Tools/d$(printf '%03d' "$i")"
    mkdir -p "$dir"
    head -c $((offset + fsize * per_folder)) in.bin | tail -c $((fsize * per_folder)) | split -b "$fsize" -d -a 4 - "$dir/f"
    offset=$(( (offset + fsize * per_folder) % ($(stat -c %s in.bin) - 4096 * per_folder) ))
  done
  rm in.bin
  count=$(find payload -type f | wc -l)
  echo "   $count files, $(du -sb payload | cut -f1) bytes"
  config Many true "$count" M1 M2 M3 M4 > many.xml
  make_setup many
  : > many-install.txt; : > many-7z.txt; : > many-modify.txt; : > many-uninstall.txt; : > many-ratio.txt
  : > many-rm-modify.txt; : > many-rm-uninstall.txt; : > many-modify-ratio.txt; : > many-uninstall-ratio.txt
  for round in $(seq 1 "$rounds"); do
    fresh_machine
    vt=$(timed "$build/bin/vtsetup" many.exe /Q /EULA:Accept)
    key='SOFTWARE\Vantrel\Many\v15.2'
    dir="$("$build/bin/vtmachine" path "$("$build/bin/vtmachine" reg query "$key" RootDirectory)")"
    if [ "$round" = 1 ]; then
      for p in M1 M2 M3 M4; do
        diff -r "payload/$p/Tools" "$dir/Tools/$p" >/dev/null || { echo "the installed files of $p differ" >&2; exit 1; }
      done
    fi
    sync
    md=$(timed "$build/bin/vtsetup" many.exe /Q /EULA:Accept M1:no)
    [ ! -e "$dir/Tools/M1" ] && [ -d "$dir/Tools/M2" ] || { echo "the modify did not remove M1 alone" >&2; exit 1; }
    sync
    un=$(timed "$build/bin/vtsetup" many.exe /Q -U)
    [ ! -e "$dir/Tools" ] || { echo "the uninstall left files" >&2; exit 1; }
    rm -rf out; sync
    sz=$(timed 7z x -y -oout plain.7z)
    # The file system's own price of deleting the same files: rm -rf of 7z's
    # output, also written to the disk first, as the setup's files were; the
    # modify's product, then the three the uninstall removes.
    sync
    rm_md=$(timed rm -rf out/M1)
    sync
    rm_un=$(timed rm -rf out/M2 out/M3 out/M4)
    rm -rf out
    echo "   round $round: install ${vt% *} s (${vt#* } KiB), 7z x ${sz% *} s (${sz#* } KiB)," \
      "modify ${md% *} s, rm -rf of its files ${rm_md% *} s, uninstall ${un% *} s, rm -rf of its files ${rm_un% *} s"
    echo "$vt" >> many-install.txt; echo "$md" >> many-modify.txt; echo "$un" >> many-uninstall.txt
    echo "$sz" >> many-7z.txt; echo "$rm_md" >> many-rm-modify.txt; echo "$rm_un" >> many-rm-uninstall.txt
    ratio "${vt% *}" "${sz% *}" >> many-ratio.txt
    ratio "${md% *}" "${rm_md% *}" >> many-modify-ratio.txt
    ratio "${un% *}" "${rm_un% *}" >> many-uninstall-ratio.txt
  done
  report "quiet install" many-install.txt
  report "modify (one product less)" many-modify.txt
  report "uninstall" many-uninstall.txt
  report "7z x" many-7z.txt
  report "rm -rf of the modify's files" many-rm-modify.txt
  report "rm -rf of the uninstall's" many-rm-uninstall.txt
  echo "   install / 7z x: median of the rounds' ratios $(median < many-ratio.txt)"
  echo "   modify / rm -rf of its files: median of the rounds' ratios $(median < many-modify-ratio.txt)"
  echo "   uninstall / rm -rf of its files: median of the rounds' ratios $(median < many-uninstall-ratio.txt)"
fi

if [ "$which" = long ]; then
  echo "== long: a sample of $size stored twice; 7-Zip level $level"
  rm -rf payload && mkdir -p payload/Long/Tools
  "$build/bin/vtblockenc" generate "$size" --words payload/Long/Tools/sample1 >/dev/null
  cp payload/Long/Tools/sample1 payload/Long/Tools/sample2
  config Long false 2 Long > long.xml
  make_setup long
  : > long-free.txt; : > long-limited.txt
  for round in $(seq 1 "$rounds"); do
    for limit in free limited; do
      fresh_machine
      if [ "$limit" = free ]; then
        run=$(timed "$build/bin/vtsetup" long.exe /Q /EULA:Accept)
      else
        run=$( (ulimit -v 2097152; timed "$build/bin/vtsetup" long.exe /Q /EULA:Accept) )
      fi
      dir="$("$build/bin/vtmachine" path "$("$build/bin/vtmachine" reg query 'SOFTWARE\Vantrel\Long\v15.2' RootDirectory)")"
      for f in sample1 sample2; do
        cmp -s "payload/Long/Tools/$f" "$dir/Tools/$f" || { echo "the installed $f differs from the input" >&2; exit 1; }
      done
      [ -z "$(find machine -name '~VtSetup*')" ] || { echo "the install left its temporary file" >&2; exit 1; }
      echo "   round $round, $limit: install ${run% *} s (${run#* } KiB)"
      echo "$run" >> "long-$limit.txt"
    done
  done
  report "quiet install" long-free.txt
  report "under ulimit -v 2 GiB" long-limited.txt
fi
