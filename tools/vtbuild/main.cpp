// vtbuild: makes a setup file from a manifest (see manifest.h and Usage).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "setup_listing.h"
#include "manifest.h"
#include "signing.h"

namespace {

const char* kUsage =
    "usage: vtbuild MANIFEST -o OUTPUT [--warn] [--7z PATH] [--print-password] [--sign KEY.p12]\n"
    "       vtbuild --list [--verify] SETUP-FILE\n"
    "       vtbuild --verify SETUP-FILE\n"
    "       vtbuild --help\n"
    "Makes the setup file OUTPUT from the manifest MANIFEST (JSON; its format is described in\n"
    "tools/vtbuild/manifest.h, the configuration format in docs/configuration.md).\n"
    "\n"
    "  -o OUTPUT          the setup file to write\n"
    "  --warn             unknown configuration elements and attributes and a FileCount that\n"
    "                     does not match the archive are warnings instead of errors (what the\n"
    "                     program would refuse or skip stays an error)\n"
    "  --7z PATH          the 7-Zip format library that generated host images carry\n"
    "                     (default /usr/lib/p7zip/7z.so)\n"
    "  --sign KEY.p12     sign the setup file with Authenticode (through osslsigncode) with the\n"
    "                     key and certificates of KEY.p12; its password is read from the file\n"
    "                     named by VTBUILD_SIGN_PASSWORD_FILE, else from VTBUILD_SIGN_PASSWORD\n"
    "  --print-password   write each configuration's archive password to standard output, one a\n"
    "                     line (the success line then goes to standard error)\n"
    "\n"
    "  --list SETUP-FILE  show what a setup file holds: its records, each bundle's name, version,\n"
    "                     main product, products and data source, and its archive's files\n"
    "  --verify SETUP-FILE  check the container digests and, for a web data file beside the\n"
    "                     setup file, every block digest (exit code 1 when one is wrong)\n"
    "\n"
    "Archives made from files are compressed at 7-Zip level 5 unless the record gives \"level\".\n"
    "Exit codes: 0 written, 1 the manifest or a file it names is wrong, 2 bad arguments.\n";

int Usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "vtbuild: %s\n\n", why.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// "a/b.json" gives "a" and "b.json" gives ".". "/b.json" gives an empty string, which still works
// as a base folder because the slash added when paths are joined makes it the root.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Size(uint64_t bytes) {
  char text[32];
  if (bytes < 10000) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < 10000000) std::snprintf(text, sizeof text, "%.1f kB", double(bytes) / 1e3);
  else std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  return text;
}

// What each bundle installs, as the setup program reads it.
void PrintSummaries(FILE* out, const std::vector<vt::build::BundleSummary>& summaries) {
  for (const vt::build::BundleSummary& s : summaries) {
    std::fprintf(out, "  bundle %s %s", s.name.c_str(), s.version.c_str());
    if (s.files >= 0) std::fprintf(out, ": %lld files, %s", static_cast<long long>(s.files), Size(s.bytes).c_str());
    std::fprintf(out, "%s\n", s.full ? " (Full: source code starts selected)" : "");
    std::fprintf(out, "    main product: %s (%s)\n", s.mainProduct.empty() ? "none" : s.mainProduct.c_str(),
                 s.mainReason.c_str());
    for (const std::string& line : s.products) std::fprintf(out, "    %s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string manifestPath, outputPath;
  vt::build::BuildSettings settings;
  bool printPassword = false, list = false, verify = false;
  std::string signKey;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "-o" || arg == "--7z" || arg == "--sign") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      (arg == "-o" ? outputPath : arg == "--7z" ? settings.sevenZipPath : signKey) = argv[++i];
    } else if (arg == "--print-password") {
      printPassword = true;
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--verify") {
      verify = true;
    } else if (arg == "--warn") {
      settings.relaxed = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (manifestPath.empty()) {
      manifestPath = arg;
    } else {
      return Usage("one MANIFEST only (" + manifestPath + " and " + arg + ")");
    }
  }
  if (list || verify) {
    if (manifestPath.empty()) return Usage("no SETUP-FILE given");
    if (!outputPath.empty()) return Usage("--list and --verify write no OUTPUT");
    vt::build::ListOptions listing;
    listing.list = list;
    listing.verify = verify;
    try {
      return vt::build::ListSetupFile(manifestPath, listing, stdout);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vtbuild: %s\n", e.what());
      return 1;
    }
  }
  if (manifestPath.empty()) return Usage("no MANIFEST given");
  if (outputPath.empty()) return Usage("no OUTPUT given (-o)");
  std::vector<std::string> warnings;
  settings.warnings = &warnings;
  settings.progress = ::isatty(STDERR_FILENO) != 0;
  int code = 0;
  try {
    const vt::build::Bytes text = vt::build::ReadFileBytes(manifestPath);
    const vt::build::Json manifest = vt::build::Json::Parse(std::string(text.begin(), text.end()), manifestPath);
    settings.baseDir = DirectoryOf(manifestPath);
    const vt::build::BuildResult result = vt::build::BuildSetupFile(manifest, settings);
    for (const std::string& w : warnings) std::fprintf(stderr, "vtbuild: warning: %s\n", w.c_str());
    warnings.clear();
    vt::build::SignOptions sign;
    if (!signKey.empty()) {
      sign.key = signKey;
      sign.password = vt::build::SigningPassword();
    }
    vt::build::WriteFileBytes(outputPath, result.file);
    if (!signKey.empty()) vt::build::SignSetupFile(outputPath, sign);
    if (printPassword) {
      for (const std::string& password : result.passwords) std::printf("%s\n", password.c_str());
    }
    FILE* out = printPassword ? stderr : stdout;
    std::error_code sizeError;
    const auto written = std::filesystem::file_size(outputPath, sizeError);
    std::fprintf(out, "vtbuild: wrote %s (%llu bytes, %zu configuration(s)%s)\n", outputPath.c_str(),
                 static_cast<unsigned long long>(sizeError ? result.file.size() : written), result.passwords.size(),
                 signKey.empty() ? "" : ", signed");
    PrintSummaries(out, result.summaries);
    return 0;
  } catch (const std::filesystem::filesystem_error& e) {
    // The library's own text names the call, not the problem.
    std::fprintf(stderr, "vtbuild: cannot read %s: %s\n", e.path1().c_str(), e.code().message().c_str());
    code = 1;
  } catch (const std::exception& e) {
    // One error a line, each with the program's name.
    std::string all = e.what();
    size_t start = 0;
    while (start <= all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::fprintf(stderr, "vtbuild: %s\n", all.substr(start, end - start).c_str());
      start = end + 1;
    }
    code = 1;
  }
  for (const std::string& w : warnings) std::fprintf(stderr, "vtbuild: warning: %s\n", w.c_str());
  return code;
}
