// Arbitrary bytes as a setup file: locating the container, listing its
// records and connecting bundles must never crash, hang or read out of
// bounds; a broken file raises or yields fewer bundles. Whatever a source
// holds comes from the file: its archive lies inside it and its stored
// configuration text is no longer than the file.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "bundle/data_file.h"
#include "fuzz_platform.h"
#include "platform/platform.h"
#include "base/trace_log.h"

namespace {

class Sink : public vt::bundle::IBundleSink {
 public:
  vt::bundle::TDataSource& AddBundle(std::unique_ptr<vt::bundle::TDataSource> source) override {
    sources.push_back(std::move(source));
    return *sources.back();
  }
  std::vector<std::unique_ptr<vt::bundle::TDataSource>> sources;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::fuzz::InstallFuzzPlatform();
  vt::base::TTraceLog::Instance().ResetForTesting();
  const std::string path = "C:\\fuzz-setup.exe";
  {
    std::unique_ptr<vt::platform::IFile> file;
    if (vt::platform::Files().OpenFile(path, vt::platform::FileAccess::Write, vt::platform::share::None,
                                       vt::platform::FileDisposition::CreateAlways, file) != 0) {
      return 0;
    }
    uint32_t done = 0;
    file->Write(data, uint32_t(size), done);
  }
  vt::bundle::TDataFile dataFile;
  Sink sink;
  try {
    dataFile.ConnectBundles(path, sink, "", 0, 0, {});
    for (auto& source : sink.sources) {
      if (source->ArchiveOffset < 0 || uint64_t(source->ArchiveOffset) > size) __builtin_trap();
      if (source->ConfigText.size() > size) __builtin_trap();
      try {
        source->GetConfigText();
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
