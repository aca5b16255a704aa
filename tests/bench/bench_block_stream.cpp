// Throughput and memory of the block stream decoder on a long-range stream:
// 1 GiB of sample content (VT_BENCH_BLOCK_STREAM_MB to change) where 30 % of
// the bytes copy spans at least 20 MiB back, encoded once in memory.
//
//   ninja -C <build> vt_bench_block_stream && <build>/bin/vt_bench_block_stream
//
// Counters: pool_MiB is the pool's pages (never returned before the end),
// memory_MiB adds the pending match records and the three block buffers;
// bound_MiB is 64/60 of the peak bytes awaited plus the pending records, the
// buffers and one page; within_bound is 1 when memory_MiB <= bound_MiB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "blockenc/block_encoder.h"
#include "blockenc/sample_data.h"
#include "bundle/block_stream.h"

namespace {

struct Encoded {
  std::vector<uint8_t> stream;
  uint64_t decodedSize = 0;
  vt::blockenc::EncoderStats stats;
};

const Encoded& Stream() {
  static const Encoded encoded = [] {
    Encoded e;
    vt::blockenc::SampleOptions sample;
    const char* mb = std::getenv("VT_BENCH_BLOCK_STREAM_MB");
    sample.size = uint64_t(mb ? std::atoi(mb) : 1024) << 20;
    sample.repeatFraction = 0.3;
    sample.minDistance = 20u << 20;
    const std::vector<uint8_t> input = vt::blockenc::MakeSampleData(sample);
    e.stream = vt::blockenc::Encode(input.data(), input.size(), {}, &e.stats);
    e.decodedSize = input.size();
    return e;
  }();
  return encoded;
}

class NullTarget : public vt::bundle::IOutStream {
 public:
  uint32_t Write(const void* data, uint32_t size) override {
    benchmark::DoNotOptimize(data);
    return size;
  }
};

void BM_DecodeLongRangeStream(benchmark::State& state) {
  const Encoded& encoded = Stream();
  const size_t piece = size_t(state.range(0));
  vt::bundle::TSReaderStats stats;
  size_t pages = 0;
  for (auto _ : state) {
    vt::bundle::TSReader reader(std::make_unique<NullTarget>());
    for (size_t pos = 0; pos < encoded.stream.size(); pos += piece) {
      const size_t n = std::min(piece, encoded.stream.size() - pos);
      if (reader.Write(encoded.stream.data() + pos, uint32_t(n)) != n) state.SkipWithError("short write");
    }
    if (reader.Position() != encoded.decodedSize) state.SkipWithError("stream not decoded in full");
    stats = reader.Stats();
    pages = reader.Pool()->PageCount();
  }
  state.SetBytesProcessed(int64_t(encoded.decodedSize) * int64_t(state.iterations()));
  constexpr double kMiB = 1048576.0;
  const double buffers = 2.0 * vt::bundle::kMaxBlockSize + vt::bundle::kMaxTableSize;
  const double records = double(stats.peakPending) * sizeof(vt::bundle::TMatch);
  const double memory = double(pages) * vt::bundle::TMemoryManager::kPageSize + records + buffers;
  const double bound = 64.0 / 60 * double(stats.peakStoredBytes) + records + buffers +
                       vt::bundle::TMemoryManager::kPageSize;
  state.counters["pool_MiB"] = double(pages);
  state.counters["awaited_peak_MiB"] = double(stats.peakStoredBytes) / kMiB;
  state.counters["pending_peak"] = double(stats.peakPending);
  state.counters["memory_MiB"] = memory / kMiB;
  state.counters["bound_MiB"] = bound / kMiB;
  state.counters["within_bound"] = memory <= bound ? 1 : 0;
  state.counters["far_matched_MiB"] = double(encoded.stats.farMatchedBytes) / kMiB;
  state.counters["encoded_MiB"] = double(encoded.stream.size()) / kMiB;
}
BENCHMARK(BM_DecodeLongRangeStream)->Arg(1 << 20)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
