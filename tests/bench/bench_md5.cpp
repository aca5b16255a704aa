// MD5 throughput: the project's own digest against OpenSSL's libcrypto over
// the same bytes in memory, in the sizes the program hashes (1 MiB download
// blocks; 256 KiB pieces of the self check), and the download's 1 MiB
// blocks hashed side by side in groups of 1, 8 and 16.
//   ninja -C build/host vt_bench_md5 && build/host/bin/vt_bench_md5
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "bundle/md5.h"

namespace {

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(64u << 20);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = uint8_t(x >> 16);
    }
    return bytes;
  }();
  return data;
}

void Own(benchmark::State& state) {
  const auto& data = Data();
  const size_t piece = size_t(state.range(0));
  for (auto _ : state) {
    vt::bundle::TMD5 md5;
    for (size_t at = 0; at < data.size(); at += piece) md5.Update(data.data() + at, piece);
    benchmark::DoNotOptimize(md5.Final());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void OpenSsl(benchmark::State& state) {
  const auto& data = Data();
  const size_t piece = size_t(state.range(0));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    for (size_t at = 0; at < data.size(); at += piece) EVP_DigestUpdate(ctx, data.data() + at, piece);
    EVP_DigestFinal_ex(ctx, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void SideBySide(benchmark::State& state) {
  const auto& data = Data();
  const size_t lanes = size_t(state.range(0));
  if (lanes > vt::bundle::MD5Lanes()) {
    state.SkipWithError("this processor has fewer lanes");
    return;
  }
  constexpr size_t kBlock = 1 << 20;
  const size_t count = data.size() / kBlock;
  std::vector<const uint8_t*> blocks;
  for (size_t i = 0; i < count; ++i) blocks.push_back(data.data() + i * kBlock);
  const std::vector<size_t> sizes(count, kBlock);
  std::vector<vt::bundle::TMD5Digest> digests(count);
  for (auto _ : state) {
    vt::bundle::MD5Many(blocks.data(), sizes.data(), count, digests.data(), lanes);
    benchmark::DoNotOptimize(digests.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

}  // namespace

BENCHMARK(SideBySide)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(Own)->Arg(262144)->Arg(1048576)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSsl)->Arg(262144)->Arg(1048576)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
