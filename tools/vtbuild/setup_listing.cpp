/*
 * Walks the records of a setup file's bytes, prints what it meets and, on request, recomputes the
 * stored MD5 digests. Container reads one container, pairs an archive or web record with the
 * configuration behind it and hands the pair to Bundle; for a nested setup it calls itself one
 * level deeper. Web looks for the data file beside the setup file, so that Bundle can read the
 * archive in it. Problems are printed and counted in one shared counter, which ListSetupFile turns
 * into its result.
 */
#include "setup_listing.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "archive_writer.h"
#include "bundle/config_text.h"
#include "bundle/data_file.h"
#include "bundle/data_source.h"
#include "bundle/md5.h"
#include "config_check.h"

namespace vt::build {

namespace {

// Little-endian whatever the host's byte order. The exception passes through Container and ends
// the whole listing in ListSetupFile.
uint32_t U32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("the file ends inside a record");
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string Hex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += digits[d[i] >> 4], s += digits[d[i] & 15];
  return s;
}

// An unknown type is no error: Container steps over such a record by its size.
const char* TypeName(uint8_t type) {
  switch (type) {
    case bundle::rtContainerEnd: return "container end";
    case bundle::rtEmbeddedArchive: return "archive";
    case bundle::rtConfigText: return "configuration";
    case bundle::rtWebDataFile: return "web data file";
    case bundle::rtNestedSetup: return "nested setup";
    case bundle::rtWebDataFileMarked: return "web data file, marked";
    case bundle::rtNestedSetupMarked: return "nested setup, marked";
    default: return "unknown, skipped";
  }
}

// State of one ListSetupFile call. Nested containers share it, so bundle numbers run on and
// failures add up across all depths. The first three members are filled by position in
// ListSetupFile, so their order matters.
struct Listing {
  const ListOptions& options;
  FILE* out;
  std::string folder;  // of the setup file, where a web data file may lie
  int failures = 0;
  int bundles = 0;

  void Say(int depth, const std::string& line) { std::fprintf(out, "%*s%s\n", depth * 2, "", line.c_str()); }

  // The archive of a bundle: its bytes lie in `file` at [offset, offset + size).
  struct Archive {
    // Null while no archive bytes are at hand; Bundle then leaves out the file list. Otherwise it
    // points into the setup file's buffer or an entry of dataFiles, which must outlive it.
    const Bytes* file = nullptr;
    size_t offset = 0, size = 0;
  };

  // The archive password comes out of expanding the configuration, so `stored` has to be expanded
  // before the archive can be read. Each step that fails adds to `failures`.
  void Bundle(int depth, const std::string& source, const Archive& archive, const std::string& stored) {
    ++bundles;
    std::string password;
    std::string xml;
    try {
      // The password lands in a global buffer. It is zeroed first so that nothing of an earlier
      // bundle is taken for this one's, and again once copied.
      bundle::TArchivePassword.fill(0);
      xml = bundle::DecompressConfigText(stored, true, false);
      for (uint8_t c : bundle::TArchivePassword) {
        if (!c) break;
        password += char(c);
      }
      bundle::TArchivePassword.fill(0);
    } catch (const std::exception& e) {
      Say(depth, "bundle " + std::to_string(bundles) + ": its configuration cannot be expanded: " + e.what());
      ++failures;
      return;
    }
    // With the listing off, the expansion above has still run, so a configuration that cannot be
    // expanded fails a pure --verify too.
    if (!options.list) return;
    try {
      const BundleSummary s = SummarizeConfiguration(xml, "bundle " + std::to_string(bundles));
      Say(depth, "bundle " + std::to_string(bundles) + ": " + s.name + " " + s.version + (s.full ? " (Full)" : ""));
      Say(depth + 1, "data: " + source);
      Say(depth + 1, "main product: " + (s.mainProduct.empty() ? std::string("none") : s.mainProduct) + " (" +
                         s.mainReason + ")");
      for (const std::string& p : s.products) Say(depth + 1, "product " + p);
    } catch (const std::exception& e) {
      Say(depth, "bundle " + std::to_string(bundles) + ": the program cannot load its configuration: " + e.what());
      Say(depth + 1, "data: " + source);
      // No return here: the file list below needs just the password, which is already known.
      ++failures;
    }
    if (!archive.file) return;
    try {
      const std::string list =
          ReadArchiveFileList(archive.file->data() + archive.offset, archive.size, password, options.sevenZip);
      std::vector<std::string> lines;
      uint64_t total = 0;
      // Takes lines ending in LF or CRLF up to the first empty one; a last line without a line
      // break counts too.
      for (size_t at = 0; at < list.size();) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        if (line.empty()) break;
        // Split at the last comma, since a name may hold commas itself: "a,b.dll,1200" is the file
        // "a,b.dll" with 1200 bytes.
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos) total += std::strtoull(line.c_str() + comma + 1, nullptr, 10);
        lines.push_back(comma == std::string::npos ? line : line.substr(0, comma) + "  " + line.substr(comma + 1));
      }
      Say(depth + 1, "archive: " + std::to_string(lines.size()) + " files, " + std::to_string(total) + " bytes");
      for (const std::string& l : lines) Say(depth + 2, l);
    } catch (const std::exception& e) {
      Say(depth + 1, std::string("archive: its file list cannot be read: ") + e.what());
      ++failures;
    }
  }

  // The container of the setup file that starts at `base` in `file`.
  void Container(const Bytes& file, size_t base, int depth, const std::string& name) {
    // `base` is 0 for the setup file itself and the start of the inner file for a nested one. A
    // 16-byte digest follows the image, then the records.
    const int64_t image = bundle::ImageEndFromHeader(file.data() + base, file.size() - base);
    if (image <= 0 || base + size_t(image) + 16 > file.size()) {
      Say(depth, name + ": no bundle container (not a setup file)");
      ++failures;
      return;
    }
    const size_t offset = base + size_t(image);
    // `limit` is a provisional ceiling until the end record gives the real one; `end` stays 0
    // until then, which tells the digest check that no end record was met.
    size_t pos = offset + 16, limit = base + 0x70000000u, end = 0;
    if (options.list) Say(depth, name + ": container at " + std::to_string(offset));
    Archive archive;
    std::string source;
    bool open = false;  // a bundle was made and waits for its configuration
    std::string stored;
    // A bundle is reported when the next archive, web or nested record, or the end of the walk,
    // shows that no more configuration can follow for it.
    auto finish = [&] {
      if (open) Bundle(depth + 1, source, archive, stored);
      open = false;
      stored.clear();
      archive = Archive();
    };
    while (pos + 12 <= file.size() && pos < limit) {
      const uint8_t type = file[pos];
      // A record starts with four bytes of type, the last three of them zero, and four bytes of
      // size.
      if (file[pos + 1] || file[pos + 2] || file[pos + 3]) break;
      const uint32_t size = U32(file, pos + 4);
      const size_t payload = pos + 8;
      if (options.list)
        Say(depth + 1, "record " + std::to_string(type) + " (" + TypeName(type) + ") at " + std::to_string(pos) +
                           (type == bundle::rtContainerEnd ? ": end " + std::to_string(size)
                                                           : ", " + std::to_string(size) + " bytes"));
      // Here the size field is the container end counted from `base`, not a payload length: with
      // base 1000 and the value 5000 the walk stops at 6000. Nothing is skipped but the eight
      // header bytes, and records behind this one are still read.
      if (type == bundle::rtContainerEnd) {
        limit = base + size;
        end = base + size;
        pos = payload;
        continue;
      }
      if (payload + size > file.size()) {
        Say(depth + 1, "the record runs past the end of the file");
        ++failures;
        break;
      }
      if (type == bundle::rtEmbeddedArchive) {
        finish();
        open = true;
        archive = {&file, payload, size};
        source = base == 0 ? "embedded, archive at " + std::to_string(payload) + ", " + std::to_string(size) + " bytes"
                           : "nested in " + name + ", archive at " + std::to_string(payload - base) + ", " +
                                 std::to_string(size) + " bytes";
      } else if (type == bundle::rtConfigText) {
        // A later configuration record replaces an earlier one, so the last before finish()
        // counts.
        stored.assign(reinterpret_cast<const char*>(file.data() + payload), size);
      } else if (type == bundle::rtWebDataFile || type == bundle::rtWebDataFileMarked) {
        // Must come before Web, which overwrites the `source` and `archive` that finish() still
        // passes to Bundle.
        finish();
        open = true;
        Web(file, payload, size, depth + 1, source, archive);
      } else if (type == bundle::rtNestedSetup || type == bundle::rtNestedSetupMarked) {
        finish();
        // The payload is a name length, the name and a complete setup file, which is read in
        // place. No bundle is open afterwards, so a configuration directly behind it is not
        // reported.
        const uint32_t length = U32(file, payload);
        const std::string nested(reinterpret_cast<const char*>(file.data() + payload + 4),
                                 std::min<size_t>(length, size - 4));
        Container(file, payload + 4 + length, depth + 1, nested);
      }
      pos = payload + size;
    }
    // The last bundle has no record behind it to trigger its report.
    finish();
    if (options.verify) {
      if (end <= offset + 16 || end > file.size()) {
        Say(depth, name + ": no container end record: the digest cannot be checked");
        ++failures;
      } else {
        // Covers the bytes from the first record to the container end, without the digest itself:
        // with offset 1000 and end 5000, bytes 1016 to 4999.
        const bundle::TMD5Digest digest = bundle::MD5(file.data() + offset + 16, end - offset - 16);
        const bool good = std::memcmp(digest.data(), file.data() + offset, 16) == 0;
        Say(depth, name + ": container digest " + (good ? "ok" : "WRONG (stored " + Hex(file.data() + offset, 16) +
                                                                     ", the bytes give " + Hex(digest.data(), 16) + ")"));
        if (!good) ++failures;
      }
    }
  }

  // Held by pointer so that a buffer keeps its address when the vector grows; Archive::file points
  // to it.
  std::vector<std::unique_ptr<Bytes>> dataFiles;

  void Web(const Bytes& file, size_t payload, uint32_t size, int depth, std::string& source, Archive& archive) {
    const uint32_t dataSize = U32(file, payload);
    const uint32_t archiveOffset = U32(file, payload + 4);
    const int32_t blocks = bundle::WebBlockCount(int32_t(dataSize));
    // The payload holds the data size, the archive offset, one 16-byte digest for each block and
    // the text. With three blocks the text starts at byte 56.
    const size_t textAt = payload + 8 + size_t(blocks) * 16;
    if (textAt > payload + size) throw std::runtime_error("a web record shorter than its digests");
    const std::string text(reinterpret_cast<const char*>(file.data() + textAt), payload + size - textAt);
    const std::string url = text.substr(0, text.find(';'));
    const std::string fileName = text.rfind(';') == std::string::npos ? std::string() : text.substr(text.rfind(';') + 1);
    source = "web, " + url + ", file " + fileName + ", " + std::to_string(dataSize) + " bytes in " +
             std::to_string(blocks) + " block(s), archive at " + std::to_string(archiveOffset);
    const std::string beside = folder + "/" + fileName;
    std::error_code error;
    // With the error code a path that cannot be examined counts as absent instead of throwing. A
    // missing data file is no failure.
    if (fileName.empty() || !std::filesystem::is_regular_file(beside, error)) {
      source += " (the data file is not beside the setup file)";
      return;
    }
    dataFiles.push_back(std::make_unique<Bytes>(ReadFileBytes(beside)));
    const Bytes& data = *dataFiles.back();
    source += " (beside the setup file)";
    if (options.verify) {
      int wrong = 0;
      if (data.size() != dataSize) {
        Say(depth, fileName + ": " + std::to_string(data.size()) + " bytes, the record says " + std::to_string(dataSize));
        ++failures;
      }
      for (int32_t i = 0; i < blocks; ++i) {
        const size_t from = size_t(i) * size_t(bundle::kWebBlockSize);
        if (from > data.size()) break;
        const size_t length = std::min(data.size() - from, size_t(bundle::kWebBlockSize));
        const bundle::TMD5Digest digest = bundle::MD5(data.data() + from, length);
        if (std::memcmp(digest.data(), file.data() + payload + 8 + size_t(i) * 16, 16) != 0) {
          Say(depth, fileName + ": block " + std::to_string(i) + " has a WRONG digest");
          ++wrong;
        }
      }
      failures += wrong;
      Say(depth, fileName + ": " + (wrong ? std::to_string(wrong) + " of " + std::to_string(blocks) + " block digests wrong"
                                          : "all " + std::to_string(blocks) + " block digests ok"));
    }
    // The archive's size: the record of the data file's container it starts in.
    const int64_t image = bundle::ImageEndFromHeader(data.data(), data.size());
    // The web record gives the archive's start but not its size, so the data file's records are
    // walked until a payload starts there: offset 2008 matches the record at 2000. Without an
    // image the loop does not run and `archive` stays empty.
    for (size_t pos = image > 0 ? size_t(image) + 16 : data.size(); pos + 8 <= data.size();) {
      const uint32_t n = U32(data, pos + 4);
      if (data[pos] == bundle::rtContainerEnd) {
        pos += 8;
        continue;
      }
      if (pos + 8 == archiveOffset && pos + 8 + n <= data.size()) {
        archive = {&data, archiveOffset, n};
        break;
      }
      pos += 8 + size_t(n);
    }
  }
};

}  // namespace

int ListSetupFile(const std::string& path, const ListOptions& options, FILE* out) {
  const Bytes file = ReadFileBytes(path);
  Listing listing{options, out, std::filesystem::path(path).parent_path().string()};
  // A bare file name has no parent folder; without "." the data file would be sought in the root
  // folder.
  if (listing.folder.empty()) listing.folder = ".";
  if (options.list) std::fprintf(out, "%s: %zu bytes\n", path.c_str(), file.size());
  try {
    listing.Container(file, 0, 0, std::filesystem::path(path).filename().string());
  } catch (const std::exception& e) {
    std::fprintf(out, "%s: %s\n", path.c_str(), e.what());
    return 1;
  }
  if (options.verify)
    std::fprintf(out, "%s: %s\n", path.c_str(), listing.failures ? "verification FAILED" : "verified");
  return listing.failures ? 1 : 0;
}

}  // namespace vt::build
