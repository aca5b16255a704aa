#include <gtest/gtest.h>

#include "config/config_fixture.h"
#include "setup/product_checks.h"
#include "support/recording_platform.h"

using vt::platform::RegValue;
using vt::platform::RegView;

namespace {

class IncompatibleProducts : public ::testing::Test {
 protected:
  void SetUp() override { vt::platform::Registry().DeleteTree("SOFTWARE\\Vantrel", RegView::Default); }
  void TearDown() override { vt::platform::Registry().DeleteTree("SOFTWARE\\Vantrel", RegView::Default); }

  std::unique_ptr<vt::config::TBundle> Primary(const std::string& incompatible) {
    auto bundle = vt::test::LoadBundle(vt::test::SetupXml(
        vt::test::ProductXml("Components", "<PublicName>Components</PublicName>"),
        "<PublicName>Components</PublicName><Version>15.2.5</Version><DisplayVersion>15.2</DisplayVersion>"
        "<IncompatibleProducts>" + incompatible + "</IncompatibleProducts>"));
    bundle->InitPaths();
    return bundle;
  }
  void Installed(const std::string& product, const std::string& version, const std::string& declared) {
    std::unique_ptr<vt::platform::IRegKey> key;
    ASSERT_EQ(vt::platform::Registry().CreateKey("SOFTWARE\\Vantrel\\" + product + "\\" + version,
                                                 RegView::Default, key),
              0u);
    ASSERT_EQ(key->SetValue("IncompatibleProducts", RegValue::String(declared)), 0u);
  }
  vt::test::ScopedRecordingPlatform fake_;
};

TEST_F(IncompatibleProducts, WholeNamesOfTheSameDisplayVersionOnly) {
  struct Case {
    const char* name;
    std::string mine, product, version, declared;
    bool passes;
  } cases[] = {
      {"a shared name fails", "A;B", "Reporting", "15.2", "B", false},
      {"names match whole only", "A;B", "Reporting", "15.2", "AB", true},
      {"another display version is not looked at", "A;B", "Reporting", "15.1", "B", true},
      {"our own key is skipped", "A;B", "Components", "15.2", "A", true},
      {"an empty list passes", "", "Reporting", "15.2", "A", true},
      {"blanks separate names too", "A B", "Reporting", "15.2", "X;B", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::platform::Registry().DeleteTree("SOFTWARE\\Vantrel", RegView::Default);
    Installed(c.product, c.version, c.declared);
    std::string message;
    EXPECT_EQ(vt::setup::CheckIncompatibleProducts(*Primary(c.mine), message), c.passes);
    if (!c.passes) {
      EXPECT_EQ(message, "Setup has detected an incompatible product version: " + c.product +
                             ".\n\rPlease uninstall it and then run this setup again.");
    }
  }
}

TEST_F(IncompatibleProducts, NoFamilyKeyPasses) {
  std::string message;
  EXPECT_TRUE(vt::setup::CheckIncompatibleProducts(*Primary("A"), message));
  EXPECT_TRUE(message.empty());
}

}  // namespace
