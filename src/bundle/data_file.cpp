#include "bundle/data_file.h"

#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::bundle {

namespace {

constexpr const char* kBrokenDataFile = "The data file is a broken archive or doesn't exist";
constexpr int64_t kInitialLimit = 0x70000000;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::unique_ptr<platform::IFile> OpenShared(const std::string& path) {
  std::unique_ptr<platform::IFile> file;
  if (path.empty()) return nullptr;
  if (platform::Files().OpenFile(path, platform::FileAccess::Read,
                                 platform::share::Read | platform::share::Write,
                                 platform::FileDisposition::OpenExisting, file) != platform::err::Success) {
    return nullptr;
  }
  return file;
}

// Reads up to `size` bytes at `offset`; returns the count read.
uint32_t ReadAt(platform::IFile& file, int64_t offset, void* buffer, uint32_t size) {
  if (offset < 0 || file.Seek(offset, platform::SeekOrigin::Begin) != platform::err::Success) return 0;
  uint32_t total = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (total < size) {
    uint32_t done = 0;
    if (file.Read(p + total, size - total, done) != platform::err::Success || done == 0) break;
    total += done;
  }
  return total;
}

// Opens `path`, checks that it holds `count` bytes at `offset` and reads them
// into `out` (resized to count). Raises on any shortfall, before allocating.
template <typename Buffer>
void ReadExactly(const std::string& path, int64_t offset, int64_t count, Buffer& out) {
  if (count < 0 || offset < 0) throw std::runtime_error("Read error");
  auto file = OpenShared(path);
  if (!file) throw std::runtime_error("Cannot open file \"" + path + "\"");
  int64_t size = 0;
  if (file->GetSize(size) != platform::err::Success || offset + count > size) {
    throw std::runtime_error("Read error");
  }
  out.resize(size_t(count));
  if (ReadAt(*file, offset, out.data(), uint32_t(count)) != uint32_t(count)) throw std::runtime_error("Read error");
}

bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// An offset or size computed from container fields; one that a signed 32-bit
// value cannot hold cannot be read.
int32_t Checked32(int64_t value) {
  if (!FitsInt32(value)) throw std::runtime_error("Read error");
  return int32_t(value);
}

}  // namespace

void SplitWebDescriptorText(const std::string& text, std::string& url, std::string& fileName) {
  size_t first = text.find(';');
  if (first == std::string::npos) {
    url = text;
    fileName.clear();
    return;
  }
  url = text.substr(0, first);
  fileName = text.substr(text.rfind(';') + 1);
}

TDataFile::TDataFile(base::IEngineEvents* engine, TFileEvent engineFileEvent)
    : Engine(engine), engineFileEvent_(std::move(engineFileEvent)) {}

int64_t ImageEndFromHeader(const uint8_t* header, size_t size) {
  if (size < size_t(kHeaderReadSize)) return -1;
  if (header[0] != 'M' || header[1] != 'Z') return -1;
  const int32_t p = U16(header + 60);
  if (p + 512 > kHeaderReadSize) return -1;
  // The section table follows the optional header, whose size the file header
  // gives: 224 bytes for PE32 with 16 data directories, 240 for PE32+.
  const int32_t sections = U16(header + p + 6);
  const int32_t optionalHeaderSize = U16(header + p + 20);
  const int32_t last = p + 24 + optionalHeaderSize + 40 * (sections - 1);
  if (last < 0 || last + 40 > kHeaderReadSize) return -1;
  return int64_t(U32(header + last + 16)) + U32(header + last + 20);
}

int32_t TDataFile::LocateContainer(const std::string& path, int32_t base) {
  auto file = OpenShared(path);
  if (!file) return 0;
  uint8_t header[kHeaderReadSize];
  if (ReadAt(*file, base, header, sizeof(header)) != sizeof(header)) return 0;
  const int64_t end = ImageEndFromHeader(header, sizeof(header));
  if (end < 0) return 0;
  const int64_t offset = int64_t(base) + end;
  return FitsInt32(offset) ? int32_t(offset) : 0;
}

std::vector<TContainerRecord> TDataFile::ListRecords(const std::string& path, int32_t containerOffset,
                                                     int32_t base) {
  std::vector<TContainerRecord> records;
  if (containerOffset == 0) return records;
  auto file = OpenShared(path);
  if (!file) return records;
  int64_t pos = int64_t(containerOffset) + kContainerDigestSize;
  int64_t limit = kInitialLimit;
  for (;;) {
    // The 8-byte header alone: an end record with nothing behind it is the
    // last thing in a setup file written in record order.
    uint8_t head[kRecordHeaderSize];
    if (ReadAt(*file, pos, head, sizeof(head)) != sizeof(head)) break;
    if (head[1] != 0 || head[2] != 0 || head[3] != 0) break;
    const int32_t size = int32_t(U32(head + 4));
    pos += kRecordHeaderSize;
    if (!FitsInt32(pos)) break;
    const uint8_t type = head[0];
    // A negative size would move the reader backwards and could loop for
    // ever; offsets beyond 2 GiB cannot be stored. Both end the listing.
    if (type != rtContainerEnd && (size < 0 || !FitsInt32(pos + size))) break;
    records.push_back({type, size, int32_t(pos)});
    if (type == rtContainerEnd) {
      limit = size;
    } else {
      pos += size;
    }
    if (pos >= int64_t(base) + limit) break;
  }
  return records;
}

std::string TDataFile::CalcDataFilePath(const std::string& path) {
  std::string result;
  if (!path.empty()) {
    uint32_t attributes = platform::Files().GetAttributes(path);
    if (attributes != platform::attr::Invalid && (attributes & platform::attr::Directory) == 0) result = path;
  }
  base::Log(base::level::Detail, "Calc DataFilePath:" + result);
  return result;
}

bool TDataFile::ConnectSource(TDataSource& source, const std::string& path, int32_t archiveOffset,
                              const TFileEvent& fileEvent) {
  source.FilePath = path;
  if (archiveOffset != -1) source.ArchiveOffset = archiveOffset;
  const bool result = source.Exists();
  if (result) source.FileEvent = fileEvent;
  base::Log(base::level::Value,
             Format("Connect to %s data: %s", source.FilePath.c_str(), base::YesNo(result)));
  return result;
}

void TDataFile::ReconnectSource(TDataSource& source, const std::string& bundleName, const std::string& path) {
  base::Log(base::level::Operation, "RECONNECT " + bundleName + " to " + path);
  const std::string file = CalcDataFilePath(path);
  if (!ConnectSource(source, file, -1, engineFileEvent_)) base::ReportError(kBrokenDataFile, 0);
}

struct TDataFile::TVisits {
  std::set<int32_t> bases;       // of the setup files read
  std::set<int32_t> containers;  // their container offsets
};

void TDataFile::ConnectBundles(const std::string& path, IBundleSink& bundles, const std::string& nestedName,
                               int32_t nestedSize, int32_t base, const TFileEvent& fileEvent) {
  TVisits visits;
  Connect(path, bundles, nestedName, nestedSize, base, fileEvent, 0, visits);
}

void TDataFile::Connect(const std::string& path, IBundleSink& bundles, const std::string& nestedName,
                        int32_t nestedSize, int32_t base, const TFileEvent& fileEvent, int depth,
                        TVisits& visits) {
  visits.bases.insert(base);
  base::Log(base::level::Operation, "Connect to " + path);
  const std::string file = CalcDataFilePath(path);
  const int32_t container = LocateContainer(file, base);
  if (base == 0) ContainerOffset = container;
  if (container != 0 && !visits.containers.insert(container).second) {
    base::Log(base::level::Value, "Container read before: " + (nestedName.empty() ? path : nestedName));
    return;
  }
  const std::vector<TContainerRecord> records = ListRecords(file, container, base);

  TDataSource* bundle = nullptr;  // the source of the bundle this call created last
  for (const TContainerRecord& record : records) {
    switch (record.Type) {
      case rtContainerEnd:
        if (base == 0) ContainerEnd = record.Size;
        break;
      case rtEmbeddedArchive: {
        std::unique_ptr<TDataSource> source;
        if (!nestedName.empty()) {
          source = std::make_unique<TNestedDataSource>(Engine, nestedName, nestedSize, base);
        } else {
          source = std::make_unique<TLocalDataSource>(Engine);
        }
        bundle = &bundles.AddBundle(std::move(source));
        if (!ConnectSource(*bundle, file, record.PayloadOffset - base, fileEvent)) {
          base::ReportError(kBrokenDataFile, 0);
          return;
        }
        break;
      }
      case rtNestedSetup:
      case rtNestedSetupMarked: {
        const uint32_t nameLength = ReadU32(file, record.PayloadOffset);
        // The name and the nested file lie inside the record: a name that
        // runs past it would put the nested file where other records are.
        if (int64_t(nameLength) + 4 > record.Size) throw std::runtime_error("Read error");
        const int32_t nameOffset = Checked32(int64_t(record.PayloadOffset) + 4);
        const std::string name =
            platform::System().AnsiToUtf8(ReadAnsiText(file, nameOffset, Checked32(nameLength)));
        const int32_t nestedBase = Checked32(int64_t(nameOffset) + nameLength);
        if (depth >= kMaxNestingDepth) {
          base::Log(base::level::Value, "Nested setup too deep: " + name);
        } else if (visits.bases.count(nestedBase) != 0) {
          base::Log(base::level::Value, "Nested setup read before: " + name);
        } else if (int(visits.bases.size()) >= kMaxContainers) {
          base::Log(base::level::Value, "Nested setup beyond the last one read: " + name);
        } else {
          Connect(path, bundles, name, Checked32(int64_t(record.Size) - nameLength - 4), nestedBase,
                  fileEvent, depth + 1, visits);
        }
        break;
      }
      case rtWebDataFile:
      case rtWebDataFileMarked: {
        const int32_t dataFileSize = int32_t(ReadU32(file, record.PayloadOffset));
        const int32_t archiveOffset = int32_t(ReadU32(file, Checked32(int64_t(record.PayloadOffset) + 4)));
        const int32_t digestBytes = Checked32(16 * int64_t(WebBlockCount(dataFileSize)));
        const int32_t digestOffset = Checked32(int64_t(record.PayloadOffset) + 8);
        std::vector<uint8_t> digests = ReadBytes(file, digestOffset, digestBytes);
        const std::string text = platform::System().AnsiToUtf8(
            ReadAnsiText(file, Checked32(int64_t(digestOffset) + digestBytes),
                         Checked32(int64_t(record.Size) - digestBytes - 8)));
        std::string url, fileName;
        SplitWebDescriptorText(text, url, fileName);
        bundle = &bundles.AddBundle(std::make_unique<TWebDataSource>(
            Engine, kWebBlockSize, std::move(digests), dataFileSize, url, fileName,
            archiveOffset));
        if (!ConnectSource(*bundle, file, record.PayloadOffset, fileEvent)) {
          base::ReportError(kBrokenDataFile, 0);
          return;
        }
        break;
      }
      case rtConfigText:
        if (bundle) bundle->SetConfigText(ReadAnsiText(bundle->FilePath, record.PayloadOffset, record.Size));
        break;
      default:
        break;
    }
    if (record.Type == rtWebDataFileMarked || record.Type == rtNestedSetupMarked) MarkedContainer = true;
  }
}

uint32_t TDataFile::ReadU32(const std::string& path, int32_t offset) {
  std::vector<uint8_t> bytes;
  ReadExactly(path, offset, 4, bytes);
  return U32(bytes.data());
}

std::vector<uint8_t> TDataFile::ReadBytes(const std::string& path, int32_t offset, int32_t count) {
  std::vector<uint8_t> bytes;
  ReadExactly(path, offset, count, bytes);
  return bytes;
}

std::string TDataFile::ReadAnsiText(const std::string& path, int32_t offset, int32_t count) {
  std::string text;
  ReadExactly(path, offset, count, text);
  return text;
}

}  // namespace vt::bundle
