// The builder's check of a configuration it packs: the document is read the
// way the setup program reads it, and what the program would silently ignore
// or get wrong (a misspelt name, a sub-product that names nothing, a file
// count that does not match the archive) is reported with its line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vt::build {

struct ConfigCheck {
  std::string source;          // the file name used in messages
  int64_t archiveFiles = -1;   // files of the bundle's archive; -1: not known here
  bool fileCountFixed = false;  // the archive is made already: a missing FileCount cannot be written in
  bool relaxed = false;        // unknown names, sub-products and FileCount only warn
};

// Checks `text` and returns it as it is to be packed: with FileCount filled in
// when the attribute is absent and the archive's count is known. Throws
// std::runtime_error listing every error ("FILE:LINE: ..." one a line);
// appends the warnings to `warnings`.
std::string CheckConfiguration(const std::string& text, const ConfigCheck& check, std::vector<std::string>& warnings);

}  // namespace vt::build
