// Shows what a setup file holds without running it (--list) and checks its
// digests (--verify): the container digest of every container, and the
// block digests of a web data file found beside the setup file.
#pragma once
#include <cstdio>
#include <string>

namespace vt::build {

struct ListOptions {
  bool list = true;     // records, bundles, products and archive files
  bool verify = false;  // digests
  std::string sevenZip = "7z";
};

// Writes the report to `out`; returns 0 when everything checked is sound,
// 1 otherwise (a wrong digest, a file that is no setup file).
int ListSetupFile(const std::string& path, const ListOptions& options, FILE* out);

}  // namespace vt::build
