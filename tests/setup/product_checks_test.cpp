/*
 * Tests two questions asked before an installation: whether an installed product and the bundle
 * exclude each other, and which running programs use the folders concerned. The first group writes
 * product keys to the registry and compares the answer and its message for a bundle built from
 * XML. The second replaces the system service with one that has a made-up process table and
 * compares the names returned. Rows of cases drive both, and the state for a row is written just
 * before its call. That state is shared through the platform, so it is cleared or restored around
 * the tests.
 */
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

  // Builds the bundle being installed: Components, version 15.2.5, display version 15.2. The
  // display version is the one that matters here, since it names the registry keys that are
  // compared.
  std::unique_ptr<vt::config::TBundle> Primary(const std::string& incompatible) {
    auto bundle = vt::test::LoadBundle(vt::test::SetupXml(
        vt::test::ProductXml("Components", "<PublicName>Components</PublicName>"),
        "<PublicName>Components</PublicName><Version>15.2.5</Version><DisplayVersion>15.2</DisplayVersion>"
        "<IncompatibleProducts>" + incompatible + "</IncompatibleProducts>"));
    bundle->InitPaths();
    return bundle;
  }
  // Writes a product as if it were installed, for example SOFTWARE\Vantrel\Reporting\15.2 with the
  // list "B". A failed ASSERT in here leaves this helper, not the calling test.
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
  // In the first row "A;B" and "B" share the name B, so the check fails. In the second, "AB"
  // contains both letters but equals neither name, so it passes.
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
    // Removes the key of the row before, so the one written next is the single product the check
    // can find.
    vt::platform::Registry().DeleteTree("SOFTWARE\\Vantrel", RegView::Default);
    Installed(c.product, c.version, c.declared);
    std::string message;
    EXPECT_EQ(vt::setup::CheckIncompatibleProducts(*Primary(c.mine), message), c.passes);
    if (!c.passes) {
      // The message names the installed product, such as Reporting, not the bundle being
      // installed. The line break is \n\r, in that order.
      EXPECT_EQ(message, "Setup has detected an incompatible product version: " + c.product +
                             ".\n\rPlease uninstall it and then run this setup again.");
    }
  }
}

TEST_F(IncompatibleProducts, NoFamilyKeyPasses) {
  std::string message;
  EXPECT_TRUE(vt::setup::CheckIncompatibleProducts(*Primary("A"), message));
  // A check that passes leaves the message empty.
  EXPECT_TRUE(message.empty());
}

}  // namespace

namespace {

// A process table the running-program check looks at instead of the machine's.
class FakeProcesses : public vt::test::RecordingSystem {
 public:
  using RecordingSystem::RecordingSystem;
  struct Process {
    uint32_t id;
    // At least one entry is needed, because ListProcesses takes the program's name from
    // modules[0].
    std::vector<std::string> modules;  // the first is the executable
    bool interactive;
  };
  std::vector<Process> processes;
  // The first row gives a process in the installation folder this id and expects no name: the
  // setup must not report itself.
  uint32_t CurrentProcessId() override { return 1; }
  std::vector<vt::platform::ProcessEntry> ListProcesses() override {
    std::vector<vt::platform::ProcessEntry> list;
    // Cuts the path after its last backslash: C:\VS\devenv.exe gives devenv.exe. Without a
    // backslash, npos + 1 wraps to 0 and the whole name is kept.
    for (const Process& p : processes) list.push_back({p.id, p.modules[0].substr(p.modules[0].rfind('\\') + 1)});
    return list;
  }
  // An unknown id adds nothing and still reports success.
  vt::platform::ErrorCode ListModules(uint32_t id, std::vector<vt::platform::ModuleEntry>& modules) override {
    for (const Process& p : processes)
      if (p.id == id)
        for (const std::string& m : p.modules) modules.push_back({m.substr(m.rfind('\\') + 1), m});
    return 0;
  }
  std::vector<uint32_t> InteractiveProcesses() override {
    std::vector<uint32_t> ids;
    for (const Process& p : processes)
      if (p.interactive) ids.push_back(p.id);
    return ids;
  }
};

TEST(RunningPrograms, IdesByCountThenProgramsUsingTheFoldersEachNameOnce) {
  vt::platform::Services saved = vt::platform::Get();
  FakeProcesses fake(*saved.system);
  // A copy of the current services with the system replaced; registry and files stay as they were.
  vt::platform::Services services = saved;
  services.system = &fake;
  vt::platform::Install(services);
  vt::test::FakeEngine engine;
  vt::config::TBundleList& bundles = engine.bundles;
  vt::config::TBundle& bundle = vt::test::AddBundle(
      bundles, vt::test::SetupXml(vt::test::ProductXml("Components", "<PublicName>Components</PublicName>")));
  bundle.Paths.SetInstallDir("C:\\Install\\");
  const std::string demos = bundle.Paths.DemosDir();
  auto* main = bundle.MainProduct();
  ASSERT_NE(main, nullptr);
  // In the second row both devenv.exe processes count as IDE instances, giving "(2 instances)".
  // Process 5 also loads Grid.dll from C:\Install\Bin, so devenv.exe is named again as a program
  // using the folder. In the fourth row Tool.exe and TOOL.EXE become one entry with the first
  // spelling.
  struct Case {
    const char* label;
    std::vector<FakeProcesses::Process> processes;
    bool selected;
    std::vector<std::string> names;
  } cases[] = {
      {"nothing runs", {{1, {"C:\\Install\\setup.exe"}, true}}, true, {}},
      {"two IDE instances, one of them loads an assembly of the installation",
       {{5, {"C:\\VS\\devenv.exe", "C:\\Install\\Bin\\Grid.dll"}, true}, {6, {"C:\\VS\\devenv.exe"}, false}},
       true,
       {"Microsoft Visual Studio (2 instances)", "devenv.exe"}},
      {"a program without a window, and one of another folder",
       {{7, {"C:\\Install\\Tool.exe"}, false}, {8, {"C:\\Other\\Tool.exe"}, true}}, true, {}},
      {"two programs of one name, in both folders, the second ignoring case",
       {{7, {"C:\\Install\\Tool.exe"}, true}, {8, {demos + "TOOL.EXE"}, true}}, true, {"Tool.exe"}},
      {"a bundle neither selected nor installed is not looked at",
       {{7, {"C:\\Install\\Tool.exe"}, true}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake.processes = c.processes;
    // A bundle is looked at when it is selected or installed. Installed stays false, so the row's
    // selected value decides.
    main->CoreFiles.Selected = c.selected;
    main->CoreFiles.Installed = false;
    EXPECT_EQ(vt::setup::CheckRunningPrograms({"C:\\VS\\devenv.exe"}, bundles), c.names);
  }
  // The fake lives on this function's stack, so the earlier services have to be back before it
  // ends.
  vt::platform::Install(saved);
}

}  // namespace
