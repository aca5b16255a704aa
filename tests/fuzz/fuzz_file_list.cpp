// Arbitrary requests and file lists: parsing the list, sorting the requests,
// matching every entry and translating paths must never crash, hang or read
// out of bounds, and an entry that could leave its destination is never
// matched for writing or removal.
//
// Input: request lines, a line "--", then the file list text. A request line
// is a letter and a path: f (file), d (folder), r (file removal), R (folder
// removal), each to a destination of its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "bundle/data_source.h"
#include "bundle/extraction.h"
#include "fuzz_platform.h"

namespace {

class Source : public vt::bundle::TLocalDataSource {
 public:
  Source() : TLocalDataSource(nullptr) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::fuzz::InstallFuzzPlatform();
  vt::base::TTraceLog::Instance().ResetForTesting();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n--\n");
  const std::string requests = split == std::string::npos ? std::string() : input.substr(0, split);
  const std::string list = split == std::string::npos ? input : input.substr(split + 4);

  Source source;
  size_t pos = 0;
  int count = 0;
  while (pos < requests.size() && count < 64) {
    size_t end = requests.find('\n', pos);
    if (end == std::string::npos) end = requests.size();
    const std::string line = requests.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    const std::string path = line.substr(1);
    const std::string dest = "C:\\D" + std::to_string(count++);
    switch (line[0]) {
      case 'f': source.AddFile(path, dest); break;
      case 'd': source.AddFolder(path, dest); break;
      case 'r': source.AddFileRemoval(path, dest); break;
      case 'R': source.AddFolderRemoval(path, dest); break;
      default: break;
    }
  }

  std::vector<std::string> names;
  std::vector<int32_t> sizes;
  try {
    vt::bundle::ParseFileList(list, names, sizes);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (names.size() != sizes.size()) __builtin_trap();

  std::stable_sort(source.Requests.begin(), source.Requests.end(), [](const auto& a, const auto& b) {
    return vt::bundle::CompareArchivePaths(a->SourceDir, b->SourceDir) < 0;
  });
  for (const std::string& name : names) {
    source.CurrentItemPath = name;
    const bool matched = source.MatchEntry();
    if (matched && vt::bundle::IsUnsafeArchivePath(name) && !source.Unsafe) __builtin_trap();
    (void)source.TranslatePath(name);
  }
  return 0;
}
