/*
 * Reads a whole file through the installed platform's file service, in pieces of 64 KB.
 */
#include <memory>

#include "platform/platform.h"
#include "support/test_platform.h"

namespace vt::test {

// An empty file gives an empty string; nullopt means that opening failed.
std::optional<std::string> ReadPlatformFile(const std::string& path) {
  std::unique_ptr<platform::IFile> file;
  if (platform::Files().OpenFile(path, platform::FileAccess::Read, platform::share::All,
                                 platform::FileDisposition::OpenExisting, file) != 0)
    return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    uint32_t done = 0;
    if (file->Read(buffer, sizeof buffer, done) != 0 || done == 0) break;
    bytes.append(buffer, done);
  }
  return bytes;
}

}  // namespace vt::test
