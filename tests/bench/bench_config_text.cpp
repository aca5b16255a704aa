// Expansion speed of a stored configuration of about 320 kB (the largest in
// use); it has to stay well under 10 ms. And the whole load of such a
// configuration (expansion, parsing, the product model) for a growing number
// of sub-product links: it has to stay under 1 ms and grow linearly.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/trace_log.h"
#include "bundle/config_text.h"
#include "config/bundle.h"
#include "config_compressor.h"
#include "platform/host/host_platform.h"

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

// A configuration of about 320 kB with `links` sub-product links: a suite
// above half of them, products above a library each for the rest, and many
// products sharing a public name. Copy items fill the rest.
std::string ConfigurationWithLinks(int links) {
  const int products = (links + 1) / 2, libraries = links - products;
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Setup FileCount=\"1000\" Language=\"1033\">\r\n"
      "  <ProductInformation><PublicName>Components</PublicName><Version>15.2.5</Version><Suite>true</Suite>"
      "</ProductInformation>\r\n  <Products>\r\n"
      "    <Product Name=\"Suite\" AddToolBoxIcons=\"false\"><ProductInformation><PublicName>Vantrel Suite</PublicName><Suite>true</Suite>"
      "</ProductInformation>\r\n      <SubProducts>";
  uint32_t seed = 4242;
  for (int i = 0; i < products; ++i) {
    seed = seed * 1103515245u + 12345u;
    xml += "<SubProduct Name=\"Product" + std::to_string(seed % 1000000) + "_" + std::to_string(i) + "\"/>";
  }
  xml += "</SubProducts>\r\n    </Product>\r\n";
  // The copy items of every object, "@" + index in the skeleton, fill it to
  // about 320 kB.
  std::string skeleton;
  seed = 4242;
  for (int i = 0; i < products; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::string name = "Product" + std::to_string(seed % 1000000) + "_" + std::to_string(i);
    skeleton += "    <Product Name=\"" + name + "\" AddToolBoxIcons=\"false\"><ProductInformation><PublicName>Vantrel Grid " +
                std::to_string(seed % 37) + "</PublicName></ProductInformation>\r\n";
    if (i < libraries)
      skeleton += "      <SubProducts><SubProduct Name=\"Library" + std::to_string(i) + "\"/></SubProducts>\r\n";
    skeleton += "@\n    </Product>\r\n";
  }
  for (int i = 0; i < libraries; ++i)
    skeleton += "    <Product Name=\"Library" + std::to_string(i) + "\" AddToolBoxIcons=\"false\">\r\n@\n    </Product>\r\n";
  const size_t room = 320 * 1024 > xml.size() + skeleton.size() + 100 ? 320 * 1024 - xml.size() - skeleton.size() - 100 : 0;
  const size_t perObject = room / size_t(products + libraries);
  int object = 0;
  for (char c : skeleton) {
    if (c != '@') {
      xml += c;
      continue;
    }
    const std::string id = std::to_string(object++);
    std::string mapping = "      <Mapping>\r\n";
    for (int n = 0; mapping.size() + 80 < perObject; ++n)
      mapping += "        <Copy Source=\"Bin\\Framework\\Vantrel." + id + "." + std::to_string(n) +
                 ".dll\" DestTemplate=\"[VTASSEMBLY]\"/>\r\n";
    xml += mapping + "      </Mapping>";
  }
  return xml + "  </Products>\r\n  <Eula>Licence for {ProductName}</Eula>\r\n</Setup>\r\n";
}

void BM_LoadConfiguration(benchmark::State& state) {
  const int links = int(state.range(0));
  const std::string stored = vt::build::CompressConfigText(ConfigurationWithLinks(links)).stored;
  size_t produced = 0;
  int loadedLinks = 0;
  for (auto _ : state) {
    std::string text = vt::bundle::DecompressConfigText(stored, true, true);
    produced = text.size();
    pugi::xml_document document;
    vt::config::TBundle::ParseConfiguration(text, document);
    vt::config::TBundle bundle(nullptr, nullptr);
    bundle.LoadConfiguration(document);
    loadedLinks = 0;
    for (int i = 0; i < bundle.Libraries->Count(); ++i)
      loadedLinks += int(bundle.Libraries->Item(i)->SubProducts.size());
    benchmark::DoNotOptimize(loadedLinks);
    state.PauseTiming();
    vt::base::TTraceLog::Instance().ResetForTesting();  // the log lines would pile up over the iterations
    state.ResumeTiming();
  }
  if (loadedLinks != links) state.SkipWithError("the configuration did not load the links it has");
  state.counters["links"] = double(loadedLinks);
  state.counters["output_bytes"] = double(produced);
  state.counters["stored_bytes"] = double(stored.size());
}
BENCHMARK(BM_LoadConfiguration)->Arg(73)->Arg(144)->Arg(288)->Arg(431)->Unit(benchmark::kMillisecond);

}  // namespace

// The load runs on the host backend, on a machine of its own.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string directory = (std::filesystem::temp_directory_path() / "vt-bench-config-XXXXXX").string();
  if (!::mkdtemp(directory.data())) return 1;
  {
    vt::host::HostOptions options;
    options.machineDirectory = directory + "/machine";
    vt::host::HostPlatform platform(options);
    platform.Install();
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(directory);
  return 0;
}
