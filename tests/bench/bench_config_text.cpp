// Expansion speed of a stored configuration of about 320 kB (the largest in
// use); it has to stay well under 10 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "bundle/config_text.h"
#include "config_compressor.h"

namespace {

std::string LargeConfiguration() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Setup Version=\"15.2.5\" Name=\"Components\">\r\n";
  uint32_t seed = 777;
  for (int n = 0; xml.size() < 320 * 1024; ++n) {
    seed = seed * 1103515245u + 12345u;
    const std::string id = std::to_string(n), num = std::to_string(seed % 100000);
    xml += "  <Product Name=\"Product" + id + "\" PublicName=\"Vantrel Grid " + num + "\">\r\n"
           "    <File Source=\"Bin\\Framework\\Vantrel.Grid" + num + ".dll\" Dest=\"[VTASSEMBLY]\"/>\r\n"
           "    <File Source=\"Source\\Grid" + id + "\\*.cs\" Dest=\"[VTSRC]\\Grid" + num + "\"/>\r\n"
           "  </Product>\r\n";
  }
  return xml + "</Setup>\r\n";
}

void BM_DecompressConfigText(benchmark::State& state) {
  const std::string stored = vt::build::CompressConfigText(LargeConfiguration()).stored;
  const bool gather = state.range(0) != 0;
  size_t produced = 0;
  for (auto _ : state) {
    std::string text = vt::bundle::DecompressConfigText(stored, gather, true);
    produced = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(produced));
  state.counters["output_bytes"] = double(produced);
  state.counters["stored_bytes"] = double(stored.size());
}
BENCHMARK(BM_DecompressConfigText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
