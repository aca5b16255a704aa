#include <gtest/gtest.h>

#include <tuple>

#include "config_fixture.h"

namespace vt::config {
namespace {

using test::ProductXml;
using test::SetupXml;

const char* kFamily = "SOFTWARE\\Vantrel\\VtStateTest";

std::string Bundle(const char* version, const char* extra = "") {
  return SetupXml(ProductXml("Main", "<PublicName>Main</PublicName><DemosName>D</DemosName>", {"Sub"}) +
                      ProductXml("Sub", "<PublicName>Sub</PublicName>") + ProductXml("Lib", nullptr) +
                      ProductXml("Tool", "<PublicName>Tool</PublicName>", {"ToolPart"}) +
                      ProductXml("ToolPart", "<PublicName>ToolPart</PublicName>"),
                  std::string("<PublicName>VtStateTest</PublicName><SuppressAsmReg>true</SuppressAsmReg><Version>") +
                      version + "</Version>" + extra);
}

// Every test starts and ends without the test family's keys.
class InstalledState : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    test::DeleteKey(kFamily);
    test::DeleteKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel VtStateTest 15.2");
    test::DeleteKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel VtStateTest 16.1");
  }
  test::FakeEngine engine;
};

TEST_F(InstalledState, SaveThenLoadGivesTheSameState) {
  TBundle& saved = test::AddBundle(engine.bundles, Bundle("15.2.7", "<IncompatibleProducts>Old 1.0</IncompatibleProducts>"));
  saved.Paths.SetInstallDir("C:\\Apps\\VtStateTest");
  TProduct* main = saved.MainProduct();
  main->CoreFiles.SetSelected(true);
  main->Demos.SetSelected(true);
  saved.SaveToRegistry(platform::Registry(), 0);

  const std::string key = std::string(kFamily) + "\\v15.2";
  EXPECT_EQ(test::GetValue(key, "RootDirectory").text, "C:\\Apps\\VtStateTest\\");
  EXPECT_EQ(test::GetValue(key, "Build").type, platform::RegType::Dword);
  EXPECT_EQ(test::GetValue(key, "Build").number, 7u);
  EXPECT_EQ(test::GetValue(key, "IncompatibleProducts").text, "Old 1.0");
  EXPECT_EQ(test::GetValue(key + "\\Main", "Demos").number, 1u);
  EXPECT_EQ(test::GetValue(key + "\\Main", "SourceCode").type, platform::RegType::Dword);
  EXPECT_EQ(test::GetValue(key + "\\Main", "SourceCode").number, 0u);
  EXPECT_TRUE(test::KeyExists(key + "\\Sub"));   // selected through Main
  EXPECT_FALSE(test::KeyExists(key + "\\Lib"));  // libraries have no key
  // The keys live where the 32-bit setup program writes them on 64-bit Windows.
#ifdef _WIN64
  const bool redirected = true;
#else
  const bool redirected = platform::System().IsWow64();
#endif
  if (redirected) {
    std::unique_ptr<platform::IRegKey> wide;
    EXPECT_EQ(platform::Registry().OpenKey("SOFTWARE\\Wow6432Node\\Vantrel\\VtStateTest\\v15.2", platform::RegAccess::Read,
                                           platform::RegView::Wide64, wide),
              platform::err::Success);
  }

  test::FakeEngine other;
  TBundle& loaded = test::AddBundle(other.bundles, Bundle("15.2.7"));
  loaded.LoadFromRegistry(platform::Registry());
  EXPECT_TRUE(loaded.Installed);
  EXPECT_EQ(loaded.Paths.InstallDir(), "C:\\Apps\\VtStateTest\\");
  TProduct* m = loaded.MainProduct();
  EXPECT_TRUE(m->CoreFiles.Installed && m->CoreFiles.Selected);
  EXPECT_TRUE(m->Demos.Installed && m->Demos.Selected);
  EXPECT_FALSE(m->SourceCode.Installed || m->SourceCode.Selected);
  EXPECT_TRUE(test::ProductNamed(loaded, "Sub")->CoreFiles.Installed);

  // A bundle whose key is missing stays uninstalled.
  test::FakeEngine third;
  TBundle& absent = test::AddBundle(third.bundles, Bundle("16.1"));
  absent.LoadFromRegistry(platform::Registry());
  EXPECT_FALSE(absent.Installed);
  EXPECT_FALSE(absent.MainProduct()->CoreFiles.Selected);
}

TEST_F(InstalledState, ProductValuesFallBackToTheirDefaults) {
  const std::string key = std::string(kFamily) + "\\v15.2\\Main";
  test::SetValue(key, "SourceCode", platform::RegValue::String("1"));  // a string is not a number
  TBundle& bundle = test::AddBundle(engine.bundles, Bundle("15.2"));
  bundle.LoadFromRegistry(platform::Registry());
  TProduct* main = bundle.MainProduct();
  EXPECT_TRUE(main->CoreFiles.Selected);
  EXPECT_FALSE(main->SourceCode.Selected);
  EXPECT_TRUE(main->Demos.Selected);  // missing: true
  test::SetValue(key, "SourceCode", platform::RegValue::Dword(7));
  test::SetValue(key, "Demos", platform::RegValue::Dword(0));
  TProduct* fresh = test::AddBundle(engine.bundles, Bundle("15.2")).MainProduct();
  fresh->LoadFromRegistry(platform::Registry(), "\\" + std::string(kFamily) + "\\v15.2\\");
  EXPECT_TRUE(fresh->SourceCode.Selected);
  EXPECT_FALSE(fresh->Demos.Selected);
}

TEST_F(InstalledState, ModifyAndRemove) {
  TBundle& bundle = test::AddBundle(engine.bundles, Bundle("15.2"));
  TProduct* main = bundle.MainProduct();
  main->CoreFiles.SetSelected(true);
  bundle.SaveToRegistry(platform::Registry(), 0);
  TBundle& other = test::AddBundle(engine.bundles, Bundle("16.1"));
  other.MainProduct()->CoreFiles.SetSelected(true);
  other.SaveToRegistry(platform::Registry(), 0);

  const std::string key = std::string(kFamily) + "\\v15.2";
  // Mode 1 with Tool deselected: its key goes, its still selected sub-product keeps one.
  main->CoreFiles.SetBoth(true);
  TProduct* tool = test::ProductNamed(bundle, "Tool");
  tool->CoreFiles.SetBoth(true);
  tool->CoreFiles.SetSelected(false);
  bundle.SaveToRegistry(platform::Registry(), 1);
  EXPECT_FALSE(test::KeyExists(key + "\\Tool"));
  EXPECT_TRUE(test::KeyExists(key + "\\ToolPart"));
  EXPECT_TRUE(test::KeyExists(key + "\\Main"));
  // Mode 1 that removes the main product's core files removes the bundle's keys.
  main->CoreFiles.SetSelected(false);
  bundle.SaveToRegistry(platform::Registry(), 1);
  EXPECT_FALSE(test::KeyExists(key));
  EXPECT_TRUE(test::KeyExists(kFamily));  // the other version is still there

  // Mode 2 of one version keeps the family key while the other version is there.
  main->CoreFiles.SetSelected(true);
  bundle.SaveToRegistry(platform::Registry(), 0);
  EXPECT_TRUE(test::KeyExists(key + "\\Main"));
  main->CoreFiles.SetInstalled(true);
  bundle.Libraries->UpdateProperties(3, 2, false);
  bundle.SaveToRegistry(platform::Registry(), 2);
  EXPECT_FALSE(test::KeyExists(key + "\\ToolPart"));
  EXPECT_FALSE(test::KeyExists(key));
  EXPECT_TRUE(test::KeyExists(std::string(kFamily) + "\\v16.1"));
  other.MainProduct()->CoreFiles.SetBoth(true);
  other.MainProduct()->UpdateProperties(3, 2, false);
  other.SaveToRegistry(platform::Registry(), 2);
  EXPECT_FALSE(test::KeyExists(kFamily));
}

TEST_F(InstalledState, EmptyIncompatibleProductsKeepsTheEarlierValue) {
  const std::string key = std::string(kFamily) + "\\v15.2";
  test::SetValue(key, "IncompatibleProducts", platform::RegValue::String("Earlier"));
  TBundle& bundle = test::AddBundle(engine.bundles, Bundle("15.2"));
  bundle.MainProduct()->CoreFiles.SetSelected(true);
  bundle.SaveToRegistry(platform::Registry(), 0);
  EXPECT_EQ(test::GetValue(key, "IncompatibleProducts").text, "Earlier");
}

// A product's state saved over an earlier one and killed after any number of
// changes: the product is still recorded as it was or as it is now, never
// lost while it stays installed, never left with a value of neither state.
TEST_F(InstalledState, SavingAProductKilledAnywhereLeavesTheOldOrTheNewState) {
  struct State {
    bool installed;
    uint32_t sourceCode, demos;
  };
  struct Case {
    const char* what;
    State before, after;
  } cases[] = {
      {"options changed", {true, 1, 0}, {true, 0, 1}},
      {"product removed", {true, 1, 1}, {false, 0, 0}},
      {"product added", {false, 0, 0}, {true, 1, 0}},
  };
  TBundle& bundle = test::AddBundle(engine.bundles, Bundle("15.2"));
  TProduct* main = bundle.MainProduct();
  // The product's key as the registry helpers name it (without the leading "\").
  std::string key = bundle.Paths.BundleKey() + "Main";
  if (!key.empty() && key[0] == '\\') key.erase(0, 1);
  for (const Case& c : cases) {
    bool finished = false;
    for (int limit = 0; !finished && limit < 20; ++limit) {
      SCOPED_TRACE(std::string(c.what) + ", killed after " + std::to_string(limit) + " change(s)");
      test::DeleteKey(key);
      if (c.before.installed) {
        test::SetValue(key, "SourceCode", platform::RegValue::Dword(c.before.sourceCode));
        test::SetValue(key, "Demos", platform::RegValue::Dword(c.before.demos));
      }
      main->CoreFiles.SetSelected(c.after.installed);
      main->SourceCode.SetSelected(c.after.sourceCode != 0);
      main->Demos.SetSelected(c.after.demos != 0);
      test::KilledAfter registry(limit);
      try {
        main->SaveToRegistry(registry, bundle.Paths.BundleKey(), 1);
      } catch (const test::KillPoint&) {
      }
      finished = !registry.WasKilled();
      const bool exists = test::KeyExists(key);
      if (finished) {
        EXPECT_EQ(exists, c.after.installed);
      } else if (c.before.installed && c.after.installed) {
        EXPECT_TRUE(exists) << "the product's key is lost";
      }
      if (!exists) continue;
      // A key that was there keeps both values throughout; a new one gets
      // its values one by one.
      for (auto [name, before, after] : {std::tuple{"SourceCode", c.before.sourceCode, c.after.sourceCode},
                                         std::tuple{"Demos", c.before.demos, c.after.demos}}) {
        platform::RegValue value;
        std::unique_ptr<platform::IRegKey> k;
        ASSERT_EQ(platform::Registry().OpenKey(key, platform::RegAccess::Read, platform::RegView::Default, k),
                  platform::err::Success);
        const bool present = k->QueryValue(name, value) == platform::err::Success;
        if (!present) {
          EXPECT_TRUE(!c.before.installed && !finished) << name << " is missing";
          continue;
        }
        const bool oldValue = c.before.installed && value.number == before;
        const bool newValue = c.after.installed && value.number == after;
        EXPECT_TRUE(oldValue || newValue) << name << "=" << value.number;
        if (finished) {
          EXPECT_EQ(value.number, after) << name;
        }
      }
    }
    EXPECT_TRUE(finished) << c.what << ": the save never ended";
  }
}

}  // namespace
}  // namespace vt::config
