// Writes data archives: a 7z archive of two items, the file list (item 0)
// and the content (item 1), both encrypted with the bundle's archive
// password. The content is every listed file back to back, in list order,
// passed through the long-range deduplicating block stream encoder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container_writer.h"

namespace vt::build {

// One file of the archive: its archive-relative path ("Bin\\x.dll") and bytes.
struct ArchiveEntry {
  std::string name;
  std::string hostPath;  // read from here when set
  Bytes bytes;           // else these bytes
};

struct ArchiveOptions {
  std::string sevenZip = "7z";  // the 7-Zip command-line program
  int level = 5;                // its compression level (-mx)
  // Told the phase ("reading", "deduplicating", "compressing") and how far
  // it is, in percent, while the archive is made.
  std::function<void(const char* phase, int percent)> progress;
};

// The entries of a directory tree, every file with its path below `root`
// ("\\" separators), sorted by path; the bytes are read when the archive is made.
std::vector<ArchiveEntry> TreeEntries(const std::string& root);

// The size of the entry's bytes (of its file when it has one).
uint64_t EntrySize(const ArchiveEntry& entry);

// The file list text: "path,size" lines with CR LF.
std::string FileListText(const std::vector<ArchiveEntry>& entries, std::vector<uint64_t>* sizes = nullptr);

// Makes the archive. The password is handed to 7-Zip on its standard input
// only (never on its command line); it appears in no message.
Bytes MakeDataArchive(const std::vector<ArchiveEntry>& entries, const std::string& password,
                      const ArchiveOptions& options = {});

// The file list text of a data archive (item 0), read with the password;
// throws when it cannot be read with it.
std::string ReadArchiveFileList(const uint8_t* archive, size_t size, const std::string& password,
                                const std::string& sevenZip = "7z");

// The number of files a data archive lists (the lines of its item 0),
// read with the password; -1 when the list cannot be read with it.
int64_t CountArchiveFiles(const Bytes& archive, const std::string& password, const std::string& sevenZip = "7z");

}  // namespace vt::build
