#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/fuzz_*.cpp) with libFuzzer, ASan and
# UBSan into OUT-DIR, and with SECONDS runs each of them that long:
#
#   tests/fuzz/build.sh [OUT-DIR [SECONDS [NAME...]]]   (OUT-DIR defaults to build/fuzz)
#
# With NAMEs (container, config_text, config, file_list, block_stream, cli_metadata,
# pe_resources, command_line, console_output, download, host_stores,
# module_loader, pipes, split_writer) only those targets run.
#
# fuzz_pe_resources needs only the PE reader and fuzz_cli_metadata only the
# assembly identity reader; every other target links the
# core and the host backend (compiled once into OUT-DIR/libvtfuzz.a) and
# pugixml. Each target gets a corpus folder OUT-DIR/corpus-NAME, where new
# inputs go; its committed corpus tests/fuzz/corpus/NAME (the seeds and the
# small inputs that reached new coverage) and its dictionary
# tests/fuzz/NAME.dict, when there are such, are read too. A run that finds
# a crash, a hang or a leak fails the script. Without clang and libFuzzer the
# script says so and does nothing (exit code 0).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$root/build/fuzz}"
seconds="${2:-}"
only=("${@:3}")
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found: fuzz targets skipped"
  exit 0
fi
mkdir -p "$out/obj"
probe="$out/obj/probe"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe.cpp" -o "$probe" 2>/dev/null; then
  echo "fuzz: clang++ cannot link libFuzzer with ASan and UBSan: fuzz targets skipped"
  exit 0
fi
cxx=(clang++ -std=c++20 -g -O1 -fno-sanitize-recover=undefined -I "$root/src" -I "$root/tests/fuzz")
link_flags=(-fsanitize=fuzzer,address,undefined)
lib_flags=(-fsanitize=fuzzer-no-link,address,undefined)

# The PE reader alone.
"${cxx[@]}" "${link_flags[@]}" "$root/tests/fuzz/fuzz_pe_resources.cpp" "$root/src/platform/common/pe_image.cpp" \
  "$root/src/platform/common/utf.cpp" -o "$out/fuzz_pe_resources"
mkdir -p "$out/corpus-pe_resources"
cat >"$out/make_pe_seed.cpp" <<'CPP'
#include <cstdio>
#include "platform/common/pe_image.h"
int main(int, char** argv) {
  vt::pe::VersionInfo info;
  info.strings = {{"ProductVersion", "6.1.7601"}};
  auto items = vt::pe::MakeStringTable({{7, "seven"}, {100, "hundred"}}, 0x0409);
  vt::pe::ResourceItem version;
  version.type = vt::pe::RT_VERSION;
  version.id = 1;
  version.data = vt::pe::MakeVersionResource(info);
  items.push_back(version);
  auto image = vt::pe::BuildImage(items, true);
  FILE* f = fopen(argv[1], "wb");
  fwrite(image.data(), 1, image.size(), f);
  fclose(f);
}
CPP
clang++ -std=c++20 -I "$root/src" "$out/make_pe_seed.cpp" "$root/src/platform/common/pe_image.cpp" \
  "$root/src/platform/common/utf.cpp" -o "$out/make_pe_seed"
"$out/make_pe_seed" "$out/corpus-pe_resources/seed.dll"

# The assembly identity reader alone (its seeds are committed real assemblies).
"${cxx[@]}" "${link_flags[@]}" "$root/tests/fuzz/fuzz_cli_metadata.cpp" "$root/src/platform/common/cli_metadata.cpp" \
  -o "$out/fuzz_cli_metadata"
mkdir -p "$out/corpus-cli_metadata"

# The core and the host backend, instrumented, for the other targets.
others=()
for target in "$root"/tests/fuzz/fuzz_*.cpp; do
  case "$(basename "$target")" in
    fuzz_pe_resources.cpp | fuzz_cli_metadata.cpp) ;;
    *) others+=("$target") ;;
  esac
done
if [ ${#others[@]} -gt 0 ]; then
  # An object is compiled again when its source changed, and all of them
  # when a header changed since the last library was made.
  all=no
  if [ -f "$out/libvtfuzz.a" ] && [ -n "$(find "$root/src" -name '*.h' -newer "$out/libvtfuzz.a" -print -quit)" ]; then
    all=yes
  fi
  # As many compilers at a time as the machine has processors.
  objects=()
  jobs="$(nproc)" running=0 failed=0
  for source in "$root"/src/platform/common/*.cpp "$root"/src/platform/host/*.cpp \
                "$root"/src/{base,bundle,config,actions,setup,uibridge}/*.cpp; do
    [ -f "$source" ] || continue
    object="$out/obj/$(echo "${source#$root/src/}" | tr / _).o"
    if [ "$all" = yes ] || [ ! -f "$object" ] || [ "$source" -nt "$object" ]; then
      rm -f "$object"
      "${cxx[@]}" "${lib_flags[@]}" -c "$source" -o "$object" &
      running=$((running + 1))
      if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
      fi
    fi
    objects+=("$object")
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  [ "$failed" = 0 ] || { echo "fuzz: a source of the core did not compile" >&2; exit 1; }
  rm -f "$out/libvtfuzz.a"
  ar rcs "$out/libvtfuzz.a" "${objects[@]}"
  for target in "${others[@]}"; do
    name="$(basename "$target" .cpp)"
    "${cxx[@]}" "${link_flags[@]}" "$target" "$out/libvtfuzz.a" -lpugixml -lcurl -lncursesw -ldl -lpthread -o "$out/$name"
    mkdir -p "$out/corpus-${name#fuzz_}"
  done
fi

# Seeds for the container and configuration-text targets: setup files made
# by the builder (compiled here from tools/vtbuild against the same objects).
if [ -x "$out/fuzz_container" ]; then
  "${cxx[@]}" "${lib_flags[@]}" -I "$root/tools" -I "$root/tools/vtbuild" "$root"/tools/vtbuild/*.cpp \
    "$root/tools/blockenc/block_encoder.cpp" "$out/libvtfuzz.a" \
    -fsanitize=address,undefined -lpugixml -lcurl -lncursesw -lcrypto -ldl -lpthread -o "$out/vtbuild"
  seed="$out/seed-src"
  mkdir -p "$seed" "$out/corpus-container" "$out/corpus-config_text"
  printf 'lib' >"$seed/7z.so"
  printf '7z archive' >"$seed/a.7z"
  printf '<Setup Name="Seed"><Product Name="A"/><Product Name="B"/></Setup>' >"$seed/s.xml"
  printf '%s' '{"image": {"host": true, "sevenZip": "7z.so"}, "records": [{"type": "archive", "file": "a.7z"},
    {"type": "config", "file": "s.xml", "check": false}]}' >"$seed/inner.json"
  "$out/vtbuild" "$seed/inner.json" -o "$seed/inner.exe" 2>/dev/null
  printf '%s' '{"image": {"host": true, "sevenZip": "7z.so"}, "records": [{"type": "archive", "file": "a.7z"},
    {"type": "config", "file": "s.xml", "check": false}, {"type": "nested", "name": "In.exe", "file": "inner.exe", "marked": true},
    {"type": "web", "file": "inner.exe", "url": "https://h/x.aspx", "fileName": "In.exe"},
    {"type": "raw", "code": 3, "text": "skip"}]}' >"$seed/outer.json"
  "$out/vtbuild" "$seed/outer.json" -o "$out/corpus-container/seed.exe" 2>/dev/null
  # The first byte picks the mode (3: gather, wide), then a stored text with
  # literals, an escaped accent and matches.
  printf '\003x<Setup Name="abcde"/>` !<Product Name="`%%1%%"/>`(!%%' >"$out/corpus-config_text/seed"
fi

# Seeds for the block stream decoder: the first byte is the piece size (0:
# all at once) in its low seven bits and, in its top bit, whether the target
# lends its buffers; then a stream of three blocks with an in-block match, a far
# match and an overlapping one.
if [ -x "$out/fuzz_block_stream" ]; then
  mkdir -p "$out/corpus-block_stream"
  stream='\x17\x18\x35\x26\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x0a\x00\x00\x00\x0c\x00\x00\x00\x20\x00\x00\x00\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x61\x62\x63\x64\x65\x66\x67\x68\x69\x6a\x04\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\x78\x79\x7a\x77\x02\x00\x00\x00\x09\x00\x00\x00\x10\x00\x00\x00\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\xef\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x61\x62'
  printf "\\x00$stream" >"$out/corpus-block_stream/seed-whole"
  printf "\\x05$stream" >"$out/corpus-block_stream/seed-pieces"
  printf "\\x83$stream" >"$out/corpus-block_stream/seed-lent"
fi

if [ -n "$seconds" ]; then
  for binary in "$out"/fuzz_*; do
    [ -x "$binary" ] || continue
    name="$(basename "$binary")"
    target="${name#fuzz_}"
    case "$target" in *.*) continue ;; esac
    if [ ${#only[@]} -gt 0 ] && [[ " ${only[*]} " != *" $target "* ]]; then continue; fi
    args=("$out/corpus-$target")
    [ -d "$root/tests/fuzz/corpus/$target" ] && args+=("$root/tests/fuzz/corpus/$target")
    [ -f "$root/tests/fuzz/$target.dict" ] && args+=(-dict="$root/tests/fuzz/$target.dict")
    echo "== $name for ${seconds}s"
    if ! "$binary" "${args[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$out/$target-" >"$out/$target.log" 2>&1; then
      tail -n 40 "$out/$target.log"
      echo "fuzz: $name failed (log $out/$target.log)"
      exit 1
    fi
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
      "$out/$target.log" || true
  done
fi
echo "fuzz targets in $out"
