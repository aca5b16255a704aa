/*
 * Copies a committed test assembly into a folder of the platform; a missing assembly, a failed
 * open and a short write all give an empty string instead of the path.
 */
#include <memory>

#include "platform/platform.h"
#include "support/test_platform.h"

namespace vt::test {

std::string PutTestAssembly(const std::string& name, const std::string& folder, const std::string& fileName) {
  std::vector<uint8_t> bytes = TestAssembly(name);
  if (bytes.empty()) return std::string();
  // Without a slash, npos + 1 wraps to 0 and keeps the whole name; "de/Vantrel.Grid.resources.dll"
  // becomes "Vantrel.Grid.resources.dll".
  std::string leaf = fileName.empty() ? name.substr(name.find_last_of('/') + 1) : fileName;
  std::string path = folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + leaf;
  std::unique_ptr<platform::IFile> file;
  if (platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::Read,
                                 platform::FileDisposition::CreateAlways, file) != platform::err::Success)
    return std::string();
  uint32_t done = 0;
  file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  return done == bytes.size() ? path : std::string();
}

}  // namespace vt::test
