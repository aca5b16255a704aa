// vtbuild: makes a setup file from a manifest (see manifest.h).
//
//   vtbuild MANIFEST -o OUTPUT [--7z PATH] [--print-password]
//
// --7z names the 7-Zip format library that host images carry as RCDATA 6.
// --print-password writes each configuration's archive password to standard
// output, one line each; it is never shown otherwise.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "manifest.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: vtbuild MANIFEST -o OUTPUT [--7z PATH] [--print-password]\n");
  return 2;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  std::string manifestPath, outputPath;
  vt::build::BuildSettings settings;
  bool printPassword = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) {
      outputPath = argv[++i];
    } else if (arg == "--7z" && i + 1 < argc) {
      settings.sevenZipPath = argv[++i];
    } else if (arg == "--print-password") {
      printPassword = true;
    } else if (!arg.empty() && arg[0] != '-' && manifestPath.empty()) {
      manifestPath = arg;
    } else {
      return Usage();
    }
  }
  if (manifestPath.empty() || outputPath.empty()) return Usage();
  try {
    const vt::build::Bytes text = vt::build::ReadFileBytes(manifestPath);
    const vt::build::Json manifest = vt::build::Json::Parse(std::string(text.begin(), text.end()));
    settings.baseDir = DirectoryOf(manifestPath);
    const vt::build::BuildResult result = vt::build::BuildSetupFile(manifest, settings);
    vt::build::WriteFileBytes(outputPath, result.file);
    if (printPassword) {
      for (const std::string& password : result.passwords) std::printf("%s\n", password.c_str());
    }
    std::fprintf(stderr, "vtbuild: wrote %s (%zu bytes, %zu configuration(s))\n", outputPath.c_str(),
                 result.file.size(), result.passwords.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vtbuild: %s\n", e.what());
    return 1;
  }
}
