// Deleting a tree that holds links: the links go, what they point at stays.
// Host only: the host machine makes real links (Wine cannot make junctions).
#include <gtest/gtest.h>

#include "base/file_operations.h"
#include "base/trace_log.h"
#include "platform/host/host_services.h"
#include "platform/platform.h"
#include "support/test_platform.h"

namespace vt::base {
namespace {

namespace err = platform::err;

void Write(const std::string& path, const std::string& text) {
  std::unique_ptr<platform::IFile> file;
  ASSERT_EQ(platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::All,
                                       platform::FileDisposition::CreateAlways, file),
            err::Success);
  uint32_t written = 0;
  ASSERT_EQ(file->Write(text.data(), static_cast<uint32_t>(text.size()), written), err::Success);
}

TEST(DeleteLinks, DeletionNeverReachesThroughALink) {
  auto* host = dynamic_cast<host::HostFileSystem*>(&platform::Files());
  ASSERT_NE(host, nullptr);
  const std::string root = test::ScratchDirectory();
  const std::string outside = root + "\\outside";
  const std::string tree = root + "\\install";
  CreateDirectoryChain(outside + "\\deeper");
  CreateDirectoryChain(tree + "\\bin");
  Write(outside + "\\keep.txt", "keep");
  Write(outside + "\\deeper\\keep2.txt", "keep2");
  Write(tree + "\\bin\\app.dll", "app");
  ASSERT_EQ(host->CreateLink(tree + "\\bin\\shared", outside), err::Success);            // folder link
  ASSERT_EQ(host->CreateLink(tree + "\\readme.txt", outside + "\\keep.txt"), err::Success);  // file link
  ASSERT_EQ(host->CreateLink(tree + "\\gone", root + "\\nowhere"), err::Success);          // dangling

  std::vector<std::string> errors;
  DeletePath(tree, errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(DirectoryExists(tree));
  EXPECT_TRUE(FileExists(outside + "\\keep.txt"));
  EXPECT_TRUE(FileExists(outside + "\\deeper\\keep2.txt"));

  // A link named directly goes as a link too.
  ASSERT_EQ(host->CreateLink(root + "\\alias", outside), err::Success);
  DeleteDirectory(root + "\\alias\\");
  EXPECT_EQ(platform::Files().GetAttributes(root + "\\alias"), platform::attr::Invalid);
  EXPECT_TRUE(FileExists(outside + "\\deeper\\keep2.txt"));
}

}  // namespace
}  // namespace vt::base
