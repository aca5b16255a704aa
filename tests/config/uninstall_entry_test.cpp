#include <gtest/gtest.h>

#include "actions/platform_info.h"
#include "config/uninstall_entry.h"
#include "config/config_fixture.h"

namespace vt::config {
namespace {

using test::ProductXml;
using test::SetupXml;

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kFolders = "SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx";

// Records the hook calls of the assembly-folder operations.
class RecordingPlatformInfo : public actions::TNet4PlatformInfo {
 public:
  RecordingPlatformInfo() : actions::TNet4PlatformInfo("") {}
  void BeforeAssemblyFolderUnregistered(const std::string& name) override { unregistered.push_back(name); }
  std::vector<std::string> unregistered;
};

class UninstallEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.platform = &platformInfo;
    Clean();
  }
  void TearDown() override { Clean(); }
  static void Clean() {
    test::DeleteKey("SOFTWARE\\Vantrel\\VtEntryTest");
    test::DeleteKey("SOFTWARE\\Vantrel\\VtEntryTools");
    test::DeleteKey(kUninstall + "Vantrel VtEntryTest 15.2");
    test::DeleteKey(kUninstall + "Vantrel VtEntryTools");
    test::DeleteKey(kUninstall + "Vantrel VtEntryTest 0.0");
  }
  config::TBundle& Add(const std::string& info) {
    config::TBundle& bundle =
        test::AddBundle(engine.bundles, SetupXml(ProductXml("Main", "<PublicName>Main</PublicName>"), info));
    bundle.Paths.SetInstallDir("C:\\Apps\\Entry");
    bundle.Paths.SetSetupPath("D:\\Downloads\\Setup.exe");
    return bundle;
  }
  test::FakeEngine engine;
  RecordingPlatformInfo platformInfo;
  test::KeySnapshot folders{kFolders};
};

TEST_F(UninstallEntry, WrittenOnInstallWithItsFiveValues) {
  struct Case {
    std::string info, key, displayName;
  } cases[] = {
      {"<PublicName>VtEntryTest</PublicName><Version>15.2.5</Version>", kUninstall + "Vantrel VtEntryTest 15.2",
       "Vantrel VtEntryTest 15.2"},
      {"<PublicName>VtEntryTools</PublicName><Version>3.1</Version><SingleMajor>true</SingleMajor>",
       kUninstall + "Vantrel VtEntryTools", "Vantrel VtEntryTools 3.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    config::TBundle& bundle = Add(c.info);
    bundle.MainProduct()->CoreFiles.SetSelected(true);
    bundle.SaveToRegistry(platform::Registry(), 0);
    EXPECT_EQ(test::GetValue(c.key, "DisplayIcon").text, "C:\\Apps\\Entry\\Setup.exe,0");
    EXPECT_EQ(test::GetValue(c.key, "DisplayName").text, c.displayName);
    EXPECT_EQ(test::GetValue(c.key, "DisplayVersion").text, bundle.Info.Version);
    EXPECT_EQ(test::GetValue(c.key, "Publisher").text, "Quorvane Inc.");
    EXPECT_EQ(test::GetValue(c.key, "UninstallString").text, "\"C:\\Apps\\Entry\\Setup.exe\" /SKIPVERIFY");
    EXPECT_EQ(test::GetValue(c.key, "UninstallString").type, platform::RegType::String);
  }
}

TEST_F(UninstallEntry, ModifyRewritesOrRemoves) {
  config::TBundle& bundle = Add("<PublicName>VtEntryTest</PublicName><Version>15.2.5</Version>");
  const std::string key = kUninstall + "Vantrel VtEntryTest 15.2";
  config::TProduct* main = bundle.MainProduct();
  main->CoreFiles.SetSelected(true);
  WriteUninstallEntry(bundle, platform::Registry(), 0);
  // Modify, core files kept: the entry is written again, so that one a
  // killed run left wrong or without a value is mended.
  test::SetValue(key, "DisplayVersion", platform::RegValue::String("old"));
  std::unique_ptr<platform::IRegKey> entry;
  ASSERT_EQ(platform::Registry().OpenKey(key, platform::RegAccess::ReadWrite, platform::RegView::Default, entry), 0u);
  ASSERT_EQ(entry->DeleteValue("UninstallString"), 0u);
  entry.reset();
  main->CoreFiles.SetInstalled(true);
  WriteUninstallEntry(bundle, platform::Registry(), 1);
  EXPECT_EQ(test::GetValue(key, "DisplayVersion").text, "15.2.5");
  EXPECT_EQ(test::GetValue(key, "UninstallString").text, "\"C:\\Apps\\Entry\\Setup.exe\" /SKIPVERIFY");
  // Modify with a repair-like reinstall (installed state cleared): rewritten.
  test::SetValue(key, "DisplayVersion", platform::RegValue::String("old"));
  bundle.UpdateProperties(1, 1, false);
  WriteUninstallEntry(bundle, platform::Registry(), 1);
  EXPECT_EQ(test::GetValue(key, "DisplayVersion").text, "15.2.5");
  EXPECT_TRUE(platformInfo.unregistered.empty());
  // Modify that removes the core files: entry and state key go, the assembly folder too.
  bundle.SaveToRegistry(platform::Registry(), 0);
  main->CoreFiles.SetInstalled(true);
  main->CoreFiles.SetSelected(false);
  WriteUninstallEntry(bundle, platform::Registry(), 1);
  EXPECT_FALSE(test::KeyExists(key));
  EXPECT_FALSE(test::KeyExists("SOFTWARE\\Vantrel\\VtEntryTest"));
  EXPECT_EQ(platformInfo.unregistered, std::vector<std::string>{"Vantrel VtEntryTest 15.2"});
}

// A removal killed after any number of changes never leaves a family key
// without the version it still records: the next removal finds the version
// and finishes, or finds nothing of the family.
TEST_F(UninstallEntry, RemovalKilledAnywhereLeavesNoEmptyFamilyKey) {
  config::TBundle& bundle = Add("<PublicName>VtEntryTest</PublicName><Version>15.2.5</Version>");
  const std::string family = "SOFTWARE\\Vantrel\\VtEntryTest";
  bool finished = false;
  for (int limit = 0; !finished && limit < 10; ++limit) {
    SCOPED_TRACE("killed after " + std::to_string(limit) + " change(s)");
    bundle.MainProduct()->CoreFiles.SetSelected(true);
    bundle.SaveToRegistry(platform::Registry(), 0);
    ASSERT_TRUE(test::KeyExists(family + "\\v15.2"));
    test::KilledAfter registry(limit);
    try {
      DeleteBundleRegistration(bundle, registry);
    } catch (const test::KillPoint&) {
    }
    finished = !registry.WasKilled();
    if (test::KeyExists(family)) {
      EXPECT_TRUE(test::KeyExists(family + "\\v15.2")) << "the family key is left without its version";
    }
    if (finished) {
      EXPECT_FALSE(test::KeyExists(family));
      EXPECT_FALSE(test::KeyExists(kUninstall + "Vantrel VtEntryTest 15.2"));
    }
    Clean();
  }
  EXPECT_TRUE(finished);
}

TEST_F(UninstallEntry, SuppressedAssemblyFoldersAreLeftAlone) {
  test::SetValue(kFolders + "\\Vantrel VtEntryTest 15.2", "", platform::RegValue::String("C:\\x\\"));
  config::TBundle& bundle = Add("<PublicName>VtEntryTest</PublicName><Version>15.2</Version><SuppressAsmReg>true</SuppressAsmReg>");
  DeleteBundleRegistration(bundle, platform::Registry());
  EXPECT_TRUE(platformInfo.unregistered.empty());
  EXPECT_TRUE(test::KeyExists(kFolders + "\\Vantrel VtEntryTest 15.2"));
  config::TBundle& plain = Add("<PublicName>VtEntryTest</PublicName><Version>15.2</Version>");
  engine.platform = nullptr;  // the model's own .NET 4 platform serves
  plain.DeleteRegistryKeys(platform::Registry());
  EXPECT_FALSE(test::KeyExists(kFolders + "\\Vantrel VtEntryTest 15.2"));
}

// A registry that refuses to create keys (a locked-down machine).
class RefusingRegistry : public platform::IRegistry {
 public:
  platform::ErrorCode OpenKey(const std::string& path, platform::RegAccess access, platform::RegView view,
                              std::unique_ptr<platform::IRegKey>& key) override {
    return platform::Registry().OpenKey(path, access, view, key);
  }
  platform::ErrorCode CreateKey(const std::string&, platform::RegView, std::unique_ptr<platform::IRegKey>&) override {
    return platform::err::AccessDenied;
  }
  platform::ErrorCode DeleteTree(const std::string&, platform::RegView) override { return platform::err::AccessDenied; }
};

TEST_F(UninstallEntry, FailuresAreReportedAndTheSaveGoesOn) {
  config::TBundle& bundle = Add("<PublicName>VtEntryTest</PublicName><Version>15.2</Version>");
  bundle.MainProduct()->CoreFiles.SetSelected(true);
  RefusingRegistry refusing;
  size_t before = base::TTraceLog::Instance().ErrorList().size();
  bundle.SaveToRegistry(refusing, 0);
  auto errors = base::TTraceLog::Instance().ErrorList();
  ASSERT_EQ(errors.size(), before + 3);
  EXPECT_EQ(errors[before], "Cannot write to registry: \\SOFTWARE\\Vantrel\\VtEntryTest\\v15.2\\");
  EXPECT_EQ(errors[before + 1], "Cannot write to registry: \\SOFTWARE\\Vantrel\\VtEntryTest\\v15.2\\Main");
  // The uninstall entry's failure names the bundle key, not the uninstall key.
  EXPECT_EQ(errors[before + 2], "Cannot write \\SOFTWARE\\Vantrel\\VtEntryTest\\v15.2\\ to the system registry");
}

TEST_F(UninstallEntry, BundleWithoutDisplayVersionNeverStandsForItsFamily) {
  const std::string other = "SOFTWARE\\Vantrel\\VtEntryTest\\v16.1";  // another installed version
  test::SetValue(other, "RootDirectory", platform::RegValue::String("C:\\Other\\"));
  test::CreateKey(other + "\\Main");
  config::TBundle& bundle = Add("<PublicName>VtEntryTest</PublicName>");
  ASSERT_EQ(bundle.Info.DisplayVersion, "");
  EXPECT_EQ(bundle.Paths.BundleKey(), "\\SOFTWARE\\Vantrel\\VtEntryTest\\\\");
  bundle.LoadFromRegistry(platform::Registry());
  EXPECT_FALSE(bundle.Installed);
  EXPECT_EQ(bundle.Paths.InstallDir(), "C:\\Apps\\Entry\\");
  EXPECT_FALSE(bundle.MainProduct()->CoreFiles.Installed);

  const size_t before = base::TTraceLog::Instance().ErrorList().size();
  bundle.MainProduct()->CoreFiles.SetSelected(true);
  bundle.SaveToRegistry(platform::Registry(), 0);
  const auto errors = base::TTraceLog::Instance().ErrorList();
  ASSERT_GE(errors.size(), before + 1);
  EXPECT_EQ(errors[before], "Cannot write to registry: \\SOFTWARE\\Vantrel\\VtEntryTest\\\\");
  EXPECT_EQ(test::GetValue("SOFTWARE\\Vantrel\\VtEntryTest", "RootDirectory").type, platform::RegType::None);
  EXPECT_FALSE(test::KeyExists("SOFTWARE\\Vantrel\\VtEntryTest\\Main"));

  DeleteBundleRegistration(bundle, platform::Registry());
  EXPECT_EQ(test::GetValue(other, "RootDirectory").text, "C:\\Other\\");
  EXPECT_TRUE(test::KeyExists(other + "\\Main"));
}

// The machine's registry, except that the family key's sub-keys cannot be listed.
class UnlistableFamilyRegistry : public platform::IRegistry {
 public:
  class Key : public platform::IRegKey {
   public:
    explicit Key(std::unique_ptr<platform::IRegKey> inner) : inner_(std::move(inner)) {}
    platform::ErrorCode QueryValue(const std::string& n, platform::RegValue& v) override { return inner_->QueryValue(n, v); }
    platform::ErrorCode SetValue(const std::string& n, const platform::RegValue& v) override { return inner_->SetValue(n, v); }
    platform::ErrorCode DeleteValue(const std::string& n) override { return inner_->DeleteValue(n); }
    platform::ErrorCode EnumSubkeys(std::vector<std::string>&) override { return platform::err::AccessDenied; }
    platform::ErrorCode EnumValues(std::vector<std::string>& n) override { return inner_->EnumValues(n); }

   private:
    std::unique_ptr<platform::IRegKey> inner_;
  };
  platform::ErrorCode OpenKey(const std::string& path, platform::RegAccess access, platform::RegView view,
                              std::unique_ptr<platform::IRegKey>& key) override {
    const platform::ErrorCode code = platform::Registry().OpenKey(path, access, view, key);
    if (code == platform::err::Success && path == "SOFTWARE\\Vantrel\\VtEntryTest") key = std::make_unique<Key>(std::move(key));
    return code;
  }
  platform::ErrorCode CreateKey(const std::string& path, platform::RegView view,
                                std::unique_ptr<platform::IRegKey>& key) override {
    return platform::Registry().CreateKey(path, view, key);
  }
  platform::ErrorCode DeleteTree(const std::string& path, platform::RegView view) override {
    return platform::Registry().DeleteTree(path, view);
  }
};

TEST_F(UninstallEntry, FamilyWhoseVersionsCannotBeListedIsKept) {
  const std::string other = "SOFTWARE\\Vantrel\\VtEntryTest\\v16.1";
  test::SetValue(other, "RootDirectory", platform::RegValue::String("C:\\Other\\"));
  config::TBundle& bundle = Add("<PublicName>VtEntryTest</PublicName><Version>15.2.5</Version>");
  bundle.MainProduct()->CoreFiles.SetSelected(true);
  bundle.SaveToRegistry(platform::Registry(), 0);
  ASSERT_TRUE(test::KeyExists("SOFTWARE\\Vantrel\\VtEntryTest\\v15.2"));
  UnlistableFamilyRegistry registry;
  DeleteBundleRegistration(bundle, registry);
  EXPECT_FALSE(test::KeyExists("SOFTWARE\\Vantrel\\VtEntryTest\\v15.2"));
  EXPECT_FALSE(test::KeyExists(kUninstall + "Vantrel VtEntryTest 15.2"));
  EXPECT_EQ(test::GetValue(other, "RootDirectory").text, "C:\\Other\\");
}

}  // namespace
}  // namespace vt::config
