// Setup files made by the builder (a host tool), read by this build: on the
// host and, for the Windows build, under Wine. tests/e2e/bundle_files.sh
// makes the files and names their folder in VT_BUNDLE_FILES (a Windows path);
// without it these tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bundle/config_text.h"
#include "bundle/data_file.h"
#include "bundle/md5.h"
#include "bundle/verify.h"
#include "container_fixture.h"
#include "platform/platform.h"
#include "support/recording_platform.h"

namespace vt::bundle {
namespace {

class Sources : public IBundleSink {
 public:
  TDataSource& AddBundle(std::unique_ptr<TDataSource> source) override {
    list.push_back(std::move(source));
    return *list.back();
  }
  std::vector<std::unique_ptr<TDataSource>> list;
};

int64_t FileSize(const std::string& path) {
  std::unique_ptr<platform::IFile> file;
  int64_t size = -1;
  if (platform::Files().OpenFile(path, platform::FileAccess::Read, platform::share::Read,
                                 platform::FileDisposition::OpenExisting, file) == platform::err::Success) {
    file->GetSize(size);
  }
  return size;
}

std::string ReadAll(const std::string& path) {
  return TDataFile::ReadAnsiText(path, 0, int32_t(FileSize(path)));
}

class BuilderFiles : public testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("VT_BUNDLE_FILES");
    if (!dir || !*dir) GTEST_SKIP() << "VT_BUNDLE_FILES not set (run tests/e2e/bundle_files.sh)";
    dir_ = dir;
  }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  // Connects `name` and checks what every builder-made file must satisfy.
  std::vector<std::unique_ptr<TDataSource>> Connect(const std::string& name, TDataFile& dataFile) {
    Sources sources;
    const std::string path = Path(name);
    dataFile.ConnectBundles(path, sources, "", 0, 0, {});
    if (name == "signed.exe") {
      EXPECT_LT(dataFile.ContainerEnd, FileSize(path)) << name;  // the signature follows
    } else {
      EXPECT_EQ(FileSize(path), dataFile.ContainerEnd) << name;
    }
    EXPECT_GT(dataFile.ContainerOffset, 0) << name;
    if (dataFile.ContainerOffset > 0 && dataFile.ContainerEnd > dataFile.ContainerOffset) {
      const std::vector<uint8_t> digest = TDataFile::ReadBytes(path, dataFile.ContainerOffset, 16);
      const std::vector<uint8_t> body = TDataFile::ReadBytes(
          path, dataFile.ContainerOffset + 16, dataFile.ContainerEnd - dataFile.ContainerOffset - 16);
      const TMD5Digest md5 = MD5(body.data(), body.size());
      EXPECT_EQ(digest, std::vector<uint8_t>(md5.begin(), md5.end())) << name;
    }
    return std::move(sources.list);
  }

  void ExpectArchive(const TDataSource& source, int32_t base, const std::string& archiveFile) {
    const std::string expected = ReadAll(Path(archiveFile));
    EXPECT_EQ(expected, TDataFile::ReadAnsiText(source.FilePath, base + source.ArchiveOffset, int32_t(expected.size())));
  }

  // The configuration and the full password it yields.
  void ExpectConfig(TDataSource& source, const std::string& xmlFile) {
    EXPECT_EQ(0u, source.GetConfigText().find(ReadAll(Path(xmlFile)))) << xmlFile;
    TArchivePassword.fill(0);
    DecompressConfigText(source.ConfigText, true, true);
    for (size_t i = 0; i < 224; i += 2) {
      EXPECT_GE(TArchivePassword[i], 37) << i;
      EXPECT_EQ(0, TArchivePassword[i + 1]) << i;
    }
    EXPECT_EQ(0, TArchivePassword[224]);
    TArchivePassword.fill(0);
  }

  std::string dir_;
};

TEST_F(BuilderFiles, PlainSetup) {
  TDataFile dataFile;
  auto sources = Connect("plain.exe", dataFile);
  ASSERT_EQ(1u, sources.size());
  EXPECT_EQ(typeid(TLocalDataSource), typeid(*sources[0]));
  EXPECT_FALSE(dataFile.MarkedContainer);
  ExpectArchive(*sources[0], 0, "a.7z");
  ExpectConfig(*sources[0], "a.xml");
}

TEST_F(BuilderFiles, NestedAndMarkedSetups) {
  for (const char* name : {"nested.exe", "marked.exe"}) {
    TDataFile dataFile;
    auto sources = Connect(name, dataFile);
    ASSERT_EQ(2u, sources.size()) << name;
    EXPECT_EQ(std::string(name) == "marked.exe", dataFile.MarkedContainer) << name;
    ExpectArchive(*sources[0], 0, "a.7z");
    ExpectConfig(*sources[0], "a.xml");
    auto* nested = dynamic_cast<TNestedDataSource*>(sources[1].get());
    ASSERT_NE(nullptr, nested) << name;
    EXPECT_EQ("VantrelInner-15.2.5.exe", nested->NestedName);
    EXPECT_EQ(FileSize(Path("plain.exe")), nested->NestedSize);
    ExpectArchive(*nested, nested->NestedBase, "a.7z");
    ExpectConfig(*nested, "a.xml");
  }
}

TEST_F(BuilderFiles, WebSetup) {
  TDataFile dataFile;
  auto sources = Connect("web.exe", dataFile);
  ASSERT_EQ(1u, sources.size());
  auto* web = dynamic_cast<TWebDataSource*>(sources[0].get());
  ASSERT_NE(nullptr, web);
  const std::string data = ReadAll(Path("plain.exe"));
  EXPECT_EQ(int32_t(data.size()), web->DataFileSize);
  EXPECT_EQ(int32_t((data.size() - 1) / 1048576 + 1), web->BlockCount);
  ASSERT_EQ(size_t(16 * web->BlockCount), web->BlockDigests.size());
  for (int32_t b = 0; b < web->BlockCount; ++b) {
    const size_t from = size_t(b) * 1048576;
    const TMD5Digest md5 = MD5(data.data() + from, std::min<size_t>(1048576, data.size() - from));
    EXPECT_TRUE(std::equal(md5.begin(), md5.end(), web->BlockDigests.begin() + 16 * b)) << b;
  }
  EXPECT_EQ("https://dl.vantrel.example/Install-15.2.5-Plexora.aspx", web->Url);
  EXPECT_EQ("VantrelComponents-15.2.5.exe", web->DataFileName);
  TDataFile plain;
  auto plainSources = Connect("plain.exe", plain);
  ASSERT_EQ(1u, plainSources.size());
  EXPECT_EQ(plainSources[0]->ArchiveOffset, web->DataArchiveOffset);
  ExpectConfig(*web, "a.xml");
}

TEST_F(BuilderFiles, SelfCheckAndBlockDigests) {
  std::vector<std::string> names = {"plain.exe", "web.exe", "nested.exe"};
  // A signed setup file: the signature lies behind the container end.
  if (const char* signed_ = std::getenv("VT_BUNDLE_SIGNED"); signed_ && *signed_) names.push_back("signed.exe");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TDataFile dataFile;
    auto sources = Connect(name, dataFile);
    ASSERT_FALSE(sources.empty());
    TLocalDataSource source(nullptr);
    source.FilePath = Path(name);
    dataFile.VerifyContainer(source);
    EXPECT_TRUE(source.VerifyDone);
    EXPECT_FALSE(source.VerifyFailed);

    // The same file with one byte of its last record changed.
    std::string bytes = ReadAll(Path(name));
    bytes[size_t(dataFile.ContainerEnd) - 2] ^= 0x20;
    source.FilePath = Path("flipped-" + name);
    test::WriteBytes(source.FilePath, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    dataFile.VerifyContainer(source);
    EXPECT_TRUE(source.VerifyFailed);
  }

  // The flipped web setup through the self check's thread and its default
  // end handler: the message the user is shown.
  {
    const platform::Services saved = platform::Get();
    test::RecordingSystem system(*saved.system);
    platform::Services services = saved;
    services.system = &system;
    platform::Install(services);
    TDataFile dataFile;
    auto sources = Connect("web.exe", dataFile);
    TLocalDataSource source(nullptr);
    source.FilePath = Path("flipped-web.exe");
    EXPECT_FALSE(dataFile.StartSelfCheck(source, nullptr, false));
    dataFile.WaitSelfCheck();
    platform::Install(saved);
    EXPECT_TRUE(dataFile.IsCorrupt());
    const std::vector<test::ShownMessage> shown = system.Messages();
    ASSERT_EQ(1u, shown.size());
    EXPECT_STREQ(kSelfCheckMessage, shown[0].text.c_str());
  }

  // The web setup's block digests accept the data file's blocks, and only them.
  TDataFile dataFile;
  auto sources = Connect("web.exe", dataFile);
  auto* web = dynamic_cast<TWebDataSource*>(sources.at(0).get());
  ASSERT_NE(nullptr, web);
  const std::string data = ReadAll(Path("plain.exe"));
  for (int32_t b = 0; b < web->BlockCount; ++b) {
    const size_t from = size_t(b) * 1048576;
    const int32_t count = int32_t(std::min<size_t>(1048576, data.size() - from));
    EXPECT_TRUE(VerifyBlock(web->BlockDigests, b, data.data() + from, count)) << b;
    EXPECT_FALSE(VerifyBlock(web->BlockDigests, b, data.data() + from, count - 1)) << b;
  }
}

}  // namespace
}  // namespace vt::bundle
