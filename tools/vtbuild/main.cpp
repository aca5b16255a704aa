// vtbuild: makes a setup file from a manifest (see manifest.h and Usage).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "manifest.h"

namespace {

// Serves both --help (standard output, exit code 0) and Usage (standard error, exit code 2). The
// default library path is spelled out here and has to be kept equal to BuildSettings::sevenZipPath
// by hand.
const char* kUsage =
    "usage: vtbuild MANIFEST -o OUTPUT [--warn] [--7z PATH] [--print-password]\n"
    "       vtbuild --help\n"
    "Makes the setup file OUTPUT from the manifest MANIFEST (JSON; its format is described in\n"
    "tools/vtbuild/manifest.h, the configuration format in docs/configuration.md).\n"
    "\n"
    "  -o OUTPUT          the setup file to write\n"
    "  --warn             unknown configuration elements and attributes, sub-products that name\n"
    "                     no product and a FileCount that does not match the archive are\n"
    "                     warnings instead of errors\n"
    "  --7z PATH          the 7-Zip format library that generated host images carry\n"
    "                     (default /usr/lib/p7zip/7z.so)\n"
    "  --print-password   write each configuration's archive password to standard output, one a\n"
    "                     line (the success line then goes to standard error)\n"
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

}  // namespace

int main(int argc, char** argv) {
  std::string manifestPath, outputPath;
  vt::build::BuildSettings settings;
  bool printPassword = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // The next argument is taken as the value whatever it looks like, even with a leading dash; a
    // repeated option overwrites the earlier value.
    if (arg == "-o" || arg == "--7z") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      (arg == "-o" ? outputPath : settings.sevenZipPath) = argv[++i];
    } else if (arg == "--print-password") {
      printPassword = true;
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
  if (manifestPath.empty()) return Usage("no MANIFEST given");
  if (outputPath.empty()) return Usage("no OUTPUT given (-o)");
  std::vector<std::string> warnings;
  // The list lives outside the try block so that warnings gathered before an error can still be
  // printed after it.
  settings.warnings = &warnings;
  // The progress line is redrawn with control sequences, which would only clutter a log file or a
  // pipe.
  settings.progress = ::isatty(STDERR_FILENO) != 0;
  int code = 0;
  // The filesystem_error handler has to come before the one for std::exception, its base class, or
  // it would not be reached.
  try {
    const vt::build::Bytes text = vt::build::ReadFileBytes(manifestPath);
    const vt::build::Json manifest = vt::build::Json::Parse(std::string(text.begin(), text.end()), manifestPath);
    settings.baseDir = DirectoryOf(manifestPath);
    const vt::build::BuildResult result = vt::build::BuildSetupFile(manifest, settings);
    for (const std::string& w : warnings) std::fprintf(stderr, "vtbuild: warning: %s\n", w.c_str());
    // Emptied once printed: if writing the output throws, the loop at the end of main would print
    // the same warnings again.
    warnings.clear();
    vt::build::WriteFileBytes(outputPath, result.file);
    if (printPassword) {
      for (const std::string& password : result.passwords) std::printf("%s\n", password.c_str());
    }
    // With --print-password the standard output carries nothing but passwords, so a script can
    // read it line by line.
    std::fprintf(printPassword ? stderr : stdout, "vtbuild: wrote %s (%zu bytes, %zu configuration(s))\n",
                 outputPath.c_str(), result.file.size(), result.passwords.size());
    return 0;
  } catch (const std::filesystem::filesystem_error& e) {
    // The library's own text names the call, not the problem.
    std::fprintf(stderr, "vtbuild: cannot read %s: %s\n", e.path1().c_str(), e.code().message().c_str());
    code = 1;
  } catch (const std::exception& e) {
    // One error a line, each with the program's name.
    std::string all = e.what();
    size_t start = 0;
    // The comparison includes the end so that an empty message still prints one line. For "a",
    // line feed, "b" (size 3) start goes 0, 2, 4 and two lines come out.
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
