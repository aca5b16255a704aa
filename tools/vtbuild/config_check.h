// The builder's check of a configuration it packs: the document is read the
// way the setup program reads it, and what the program would silently ignore
// or get wrong (a misspelt name, a sub-product that names nothing, a file
// count that does not match the archive) is reported with its line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive_writer.h"

namespace vt::build {

struct ConfigCheck {
  std::string source;          // the file name used in messages
  int64_t archiveFiles = -1;   // files of the bundle's archive; -1: not known here
  bool fileCountFixed = false;  // the archive is made already: a missing FileCount cannot be written in
  bool relaxed = false;        // unknown names and FileCount only warn
  // The files of the bundle's archive when it is made here: registrations and
  // copy items are checked against them, assemblies read from them.
  const std::vector<ArchiveEntry>* archive = nullptr;
};

// What a configuration installs, as the setup program reads it.
struct BundleSummary {
  std::string name, version;
  std::string mainProduct;
  std::string mainReason;  // how the main product follows from the products
  bool full = false;
  std::vector<std::string> products;  // one line each: name, kind and options
  int64_t files = -1;                 // files and bytes of the archive when known
  uint64_t bytes = 0;
};

// Checks `text` and returns it as it is to be packed: with FileCount filled in
// when the attribute is absent and the archive's count is known. Throws
// std::runtime_error listing every error ("FILE:LINE: ..." one a line);
// appends the warnings to `warnings`.
// A text in UTF-16 (or with NUL bytes) is refused as such: the program
// reads configurations as UTF-8. `summary`, when given, is filled in.
std::string CheckConfiguration(const std::string& text, const ConfigCheck& check, std::vector<std::string>& warnings,
                               BundleSummary* summary = nullptr);

// What a configuration text installs, read without checking it; throws
// when the program could not load it.
BundleSummary SummarizeConfiguration(const std::string& text, const std::string& source);

}  // namespace vt::build
