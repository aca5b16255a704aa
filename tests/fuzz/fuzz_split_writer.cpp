// The split writer against the decoded content: entries of a file list
// (names from a table that holds matched, unmatched, unsafe and repeated
// names, and sizes from the input), the content handed over in pieces, and
// the files that must come out of it.
//
// Input: a byte n (entries, at most 48), a byte for the piece size (0: the
// whole content at once), n pairs (name index, size), then the content.
//
// Entry i spans [offset i, offset i + size i) of the content. Each write
// must take exactly as many bytes as the list still has room for; an entry
// is started once the content reaches its start and complete once it
// reaches its end. A matched, safe entry that is started writes its file
// (created anew: a later entry for the same file replaces an earlier one)
// with exactly its bytes, or the bytes that came when the content ended
// early; nothing else is written. Processed and failed counts follow.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "bundle/data_source.h"
#include "bundle/extraction.h"
#include "fuzz_platform.h"
#include "platform/host/machine.h"
#include "platform/platform.h"

namespace {

class Source : public vt::bundle::TLocalDataSource {
 public:
  Source() : TLocalDataSource(nullptr) {
    AddFolder("Bin", "C:\\S\\One");
    AddFolder("Bin\\Deep", "C:\\S\\Two");
    AddFile("Lib\\x.dll", "C:\\S\\Three");
  }
};

const char* const kNames[] = {
    "Bin\\a.txt",       "BIN\\A.TXT",     "Bin\\b.txt",        "Bin\\Deep\\c.txt",          "Other\\skip.txt",
    "Lib\\x.dll",       "Lib\\y.dll",     "Bin\\..\\out.txt",  "Bin\\Deep\\..\\..\\e.txt",  "Bin\\sub\\d.txt",
    "bin\\Sub\\D.txt",  "Bin\\Deep\\c.txt", "Bin\\sub\\..\\b.txt", "lib\\X.DLL",            "Bin\\e.txt",
    "Bin\\Deep\\f.txt",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::unique_ptr<vt::platform::IFile> file;
  if (vt::platform::Files().OpenFile(path, vt::platform::FileAccess::Read, vt::platform::share::All,
                                     vt::platform::FileDisposition::OpenExisting, file) != vt::platform::err::Success)
    return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    uint32_t done = 0;
    if (file->Read(buffer, sizeof buffer, done) != vt::platform::err::Success || done == 0) break;
    bytes.append(buffer, done);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  vt::host::Machine& machine = vt::fuzz::FuzzMachine();
  vt::base::TTraceLog::Instance().ResetForTesting();
  const std::string root = machine.Directory() + "/drive_c/S";
  std::filesystem::remove_all(root);

  const size_t count = std::min<size_t>(data[0], 48);
  const size_t piece = data[1];
  size_t pos = 2;
  std::vector<std::string> names;
  std::vector<int32_t> sizes;
  for (size_t i = 0; i < count && pos + 2 <= size; ++i, pos += 2) {
    names.push_back(kNames[data[pos] % kNameCount]);
    sizes.push_back(data[pos + 1]);
  }
  const std::string content(reinterpret_cast<const char*>(data + pos), size - pos);

  // What the source makes of each entry, from a twin with the same requests.
  struct Entry {
    bool matched = false, unsafe = false;
    std::string path;
    int64_t offset = 0;
  };
  std::vector<Entry> entries;
  Source twin;
  int64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    twin.CurrentItemPath = names[i];
    twin.EntryStep();
    Entry e;
    e.unsafe = twin.Unsafe && twin.FailedCount > 0 && !twin.Matched;
    e.matched = twin.Matched;
    e.path = vt::bundle::JoinPath(twin.DestDir, twin.FileName);
    e.offset = total;
    twin.FailedCount = 0;
    entries.push_back(e);
    total += sizes[i];
  }
  vt::base::TTraceLog::Instance().ResetForTesting();

  Source source;
  int64_t fed = 0;
  {
    vt::bundle::TSplitFileWriter writer(names, sizes, source);
    for (size_t at = 0; at < content.size();) {
      const size_t n = piece == 0 ? content.size() - at : std::min(piece, content.size() - at);
      const uint32_t taken = writer.Write(content.data() + at, uint32_t(n));
      Check(int64_t(taken) == std::min<int64_t>(int64_t(n), total - fed));
      fed += taken;
      at += n;
      if (taken < n) break;
    }
    writer.Finish();
  }

  std::map<std::string, std::string> files;  // upper-case path -> expected bytes
  std::map<std::string, std::string> shown;  // upper-case path -> the path as first written
  int processed = 0, failed = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.unsafe) ++failed;
    if (!e.matched) continue;
    const bool started = e.offset <= fed;
    const bool complete = e.offset + sizes[i] <= fed;
    if (!complete) ++failed;
    if (!started) continue;
    if (complete) ++processed;
    const std::string key = Upper(e.path);
    files[key] = content.substr(size_t(e.offset), size_t(std::min<int64_t>(sizes[i], fed - e.offset)));
    shown.emplace(key, e.path);
  }
  Check(source.ProcessedCount == processed && source.FailedCount == failed);
  Check(source.Failed == (failed > 0));
  for (const auto& [key, bytes] : files) Check(ReadFile(shown[key]) == bytes);
  // Nothing else: every file under the destinations is one of them.
  size_t found = 0;
  if (std::filesystem::exists(root)) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) found += item.is_regular_file();
  }
  Check(found == files.size());
  return 0;
}
