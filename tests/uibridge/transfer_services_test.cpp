// The core's services for the wizard over setup files made by the builder.
// tests/e2e/transfer_services.sh makes the files and runs these tests with
// VT_TRANSFER_FILES naming their folder (a Windows path); without it they
// are skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_operations.h"
#include "base/trace_log.h"
#include "config/bundle.h"
#include "platform/platform.h"
#include "setup/engine.h"
#include "support/recording_platform.h"
#include "support/test_platform.h"
#include "uibridge/main_thread.h"
#include "uibridge/transfer_to_core.h"

using namespace vt;
using platform::InstallAvailability;
using platform::InstallState;
using platform::InstallType;
using platform::RegValue;
using platform::RegView;
using platform::TransferFailure;
using setup::TSetupEngine;
using uibridge::TTransferToCore;

namespace {

const char* const kNet4 = "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\";

// The wizard side: records the calls the core makes.
class RecordingUi : public platform::ITransferToUI {
 public:
  // Kept in the order of arrival, with arguments written into the text where a call records them,
  // so a test can compare the whole sequence at once.
  std::vector<std::string> calls;
  // The comma expression records the call first and then returns 0; nothing is shown.
  uintptr_t Show(platform::ITransferToCore&) override { return Record("Show"), 0; }
  void SetProgressInstall(int32_t v, int32_t m) override {
    Record("SetProgressInstall(" + std::to_string(v) + "," + std::to_string(m) + ")");
  }
  void SetProgressDownload(int32_t v, int32_t m) override {
    Record("SetProgressDownload(" + std::to_string(v) + "," + std::to_string(m) + ")");
  }
  void ValidateBeforeInstallFinish() override { Record("ValidateBeforeInstallFinish"); }
  void Finish() override { Record("Finish"); }
  void RiseCriticalError(const std::string& text) override { Record("RiseCriticalError(" + text + ")"); }
  void RiseProcessError(platform::ProcessErrorType) override { Record("RiseProcessError"); }
  void SetProgress(platform::ProgressAction, int32_t, int32_t) override { Record("SetProgress"); }
  void SetBanner(const std::vector<uint8_t>&) override { Record("SetBanner"); }

 private:
  void Record(const std::string& call) { calls.push_back(call); }
};

// The main thread's messages: none arrive; wake-ups are counted.
class QuietUserInterface : public platform::IUserInterface {
 public:
  bool ProcessNextMessage() override { return false; }
  void PostQuit() override {}
  // Called from worker threads too, hence the atomic counter. Nothing is posted, so a test has to
  // run the queued calls itself.
  void WakeMainThread() override { ++wakeUps; }
  std::unique_ptr<platform::ITimer> StartTimer(uint32_t, std::function<void()>) override {
    // A timer that is started unexpectedly ends in an exception and does not silently never fire.
    throw std::runtime_error("no timers in this test");
  }
  std::unique_ptr<platform::ITaskbarList> CreateTaskbarList() override { return nullptr; }
  std::atomic<int> wakeUps{0};
};

// Resources of a program that carries RCDATA 1031 only.
class OneLocaleResources : public platform::IResources {
 public:
  // Every number that reaches the platform is noted, found or not, so a test can also prove that a
  // number was not asked for.
  std::vector<uint32_t> asked;
  std::optional<std::vector<uint8_t>> LoadData(uint32_t id) override {
    asked.push_back(id);
    // The data contains a zero byte in the middle, so a caller that treated it as a C string would
    // lose the end.
    if (id == 1031) return std::vector<uint8_t>{'d', 'e', 0, 1};
    return std::nullopt;
  }
  // The language is ignored: both forms of the call give the same data and are noted in the same
  // list.
  std::optional<std::vector<uint8_t>> LoadData(uint32_t id, uint16_t) override { return LoadData(id); }
  std::vector<uint16_t> DataLanguages(uint32_t) override { return {}; }
  std::string LoadText(uint32_t) override { return {}; }
};

void WriteFile(const std::string& path, const std::string& bytes) {
  // The handle closes when the function returns, so callers can use the file at once. A failing
  // ASSERT leaves only this function; the test that called it goes on.
  std::unique_ptr<platform::IFile> file;
  ASSERT_EQ(platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::None,
                                       platform::FileDisposition::CreateAlways, file),
            0u);
  uint32_t done = 0;
  ASSERT_EQ(file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done), 0u);
}

const char* const kSuiteKey = "SOFTWARE\\Vantrel\\Components\\15.2";
const char* const kVsKey = "SOFTWARE\\Microsoft\\VisualStudio\\10.0";
// Lies below kVsKey, so CleanMachine removes it together with that tree.
const char* const kToolboxKey =
    "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\Packages\\{2c298b35-07da-45f1-96a3-be55d91c8d7a}\\Toolbox";

class TransferServices : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("VT_TRANSFER_FILES");
    // Skipping returns from SetUp before dir_ is set. TearDown still runs after a skip and takes
    // the empty dir_ as the sign that there is nothing to clean.
    if (!dir || !*dir) GTEST_SKIP() << "VT_TRANSFER_FILES is not set (tests/e2e/transfer_services.sh sets it)";
    dir_ = dir;
    // Also done before the test, because an aborted run may have left keys or demo folders that
    // would look like an installation.
    CleanMachine();
  }
  void TearDown() override {
    // The core object holds references to the engine and the queue, so it has to go before the
    // engine.
    core_.reset();
    engine_.reset();
    if (!dir_.empty()) CleanMachine();
  }
  void CleanMachine() {
    // Results are not looked at, since on a fresh machine the keys do not exist. The same holds
    // for the errors of the demo folder below.
    for (const char* key : {"SOFTWARE\\Vantrel", "SOFTWARE\\VantrelTest", kVsKey})
      platform::Registry().DeleteTree(key, RegView::Default);
    std::vector<std::string> errors;
    base::DeletePath(base::GetKnownFolder(platform::KnownFolder::CommonDocuments) + "\\Vantrel Demos 15.2", errors);
  }
  std::string File(const std::string& name) const { return dir_ + "\\" + name; }
  // Waits until the main thread has been woken `count` times in all.
  bool WokenUp(int count) {
    // Polls up to 1000 times with 10 ms between, about ten seconds, because the wake-up comes from
    // another thread and may arrive after the queued call is visible.
    for (int i = 0; i < 1000 && system_.wakeUps.load() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The count must match exactly: a wake-up too many fails as well. It counts from the start of
    // the test, not from the last call.
    return system_.wakeUps.load() == count;
  }

  // The engine of a setup file (with .NET 4 found) and the core object on it.
  TTransferToCore& Create(const std::string& name, const std::vector<std::string>& args = {},
                          bool net4 = true) {
    // The old pair is destroyed first, core before engine. Any reference a test kept from an
    // earlier Create is dead from here on.
    core_.reset();
    engine_.reset();
    // The program path and command line must be set before the engine is constructed, because its
    // constructor already opens the setup file; InitFailed is asked right after it.
    fake_.System().programPath = File(name);
    fake_.SetCommandLine(args);
    engine_ = std::make_unique<TSetupEngine>();
    if (engine_->InitFailed()) {
      // A failed start is reported with the trace lines, which tell more than the later failures
      // of the test would.
      std::string log;
      for (const std::string& line : base::TTraceLog::Instance().LogLines()) log += line + "\n";
      ADD_FAILURE() << name << " did not initialise:\n" << log;
    }
    // The list found on the host is replaced, so the availability of products depends only on the
    // net4 argument and not on the machine that runs the test.
    engine_->NetTools.FrameworkDirectories.clear();
    if (net4) engine_->NetTools.FrameworkDirectories.push_back(kNet4);
    // Calls recorded for an earlier core object must not count for the new one.
    ui_.calls.clear();
    // The old queue can be replaced safely at this point because no core object refers to it now.
    // The new core gets this one, so the queue has to be made first.
    queue_ = std::make_unique<uibridge::TMainThreadQueue>(system_);
    core_ = std::make_unique<TTransferToCore>(*engine_, ui_, system_, *queue_);
    return *core_;
  }

  static void SetValues(const std::string& key, const std::vector<std::pair<std::string, RegValue>>& values = {}) {
    std::unique_ptr<platform::IRegKey> handle;
    ASSERT_EQ(platform::Registry().CreateKey(key, RegView::Default, handle), 0u) << key;
    // With no values given the key is still created; the tests for prerequisites use that, where
    // the existence of the key is what counts.
    for (const auto& [name, value] : values) ASSERT_EQ(handle->SetValue(name, value), 0u) << key << " " << name;
  }
  // Records a bundle as installed in `folder`, with the given products.
  static void RecordInstalled(const std::string& key, const std::string& folder,
                              const std::vector<std::string>& products = {}) {
    SetValues(key, {{"RootDirectory", RegValue::String(folder)}});
    // Each product gets a subkey of its own below the bundle's key. Calling this again for the
    // same bundle adds products and keeps those recorded before.
    for (const std::string& product : products)
      SetValues(key + "\\" + product, {{"SourceCode", RegValue::Dword(0)}, {"Demos", RegValue::Dword(1)}});
  }

  // The order of these members matters: they are destroyed from last to first, so the core and the
  // engine go before the queue, the user interface and finally the recording platform they use.
  test::ScopedRecordingPlatform fake_;
  QuietUserInterface system_;
  RecordingUi ui_;
  std::unique_ptr<uibridge::TMainThreadQueue> queue_;
  std::unique_ptr<TSetupEngine> engine_;
  std::unique_ptr<TTransferToCore> core_;
  std::string dir_;
};

TEST_F(TransferServices, TextsAndLinksFollowTheBundlesOfTheFile) {
  // One row holds the expected answers for one setup file. Checks outside the table, such as the
  // version 15.2.5 or the empty update link, are the same for all rows.
  struct Case {
    const char* file;
    std::vector<std::string> args;
    std::string caption, annotation;
    int32_t locale;
    bool combined, ideTools, pellbrook;
    const char* getStarted;
    const char* offline;
  } cases[] = {
      // A suite of several products: the combined caption.
      {"suite.exe", {}, uibridge::kCombinedCaption, "Controls for every screen", 1031, false, false, false,
       uibridge::links::GetStarted, uibridge::links::OfflineInstaller},
      {"suite.exe", {"/LOCALE:1036"}, uibridge::kCombinedCaption, "Controls for every screen", 1036, false, false,
       false, uibridge::links::GetStarted, uibridge::links::OfflineInstaller},
      {"tarnwick.exe", {}, "Tarnwick", "", 1033, false, true, false, uibridge::links::GetStartedTarnwick,
       uibridge::links::OfflineInstaller},
      {"pellbrook.exe", {}, "Pellbrook", "", 1033, false, false, true, uibridge::links::GetStartedPellbrook,
       uibridge::links::OfflineInstaller},
      {"plexora.exe", {}, "Plexora", "", 1033, false, false, false, uibridge::links::GetStarted,
       uibridge::links::OfflineInstaller},
      // Several bundles, the first a suite: combined, and no single product's page.
      {"three.exe", {}, uibridge::kCombinedCaption, "Controls for every screen", 1031, true, false, false,
       uibridge::links::GetStarted, uibridge::links::OfflineInstaller},
      // A suite of exactly one product takes its own name; a marked container
      // links to the other offline page.
      {"web.exe", {}, "Reporting", "", 1033, false, false, false, uibridge::links::GetStarted,
       uibridge::links::OfflineInstallerMarked},
  };
  for (const Case& c : cases) {
    // The trace shows only the file, so the two suite.exe rows look alike in a failure; they
    // differ in the /LOCALE:1036 argument, which has to win over the file's own 1031.
    SCOPED_TRACE(c.file);
    TTransferToCore& core = Create(c.file, c.args);
    EXPECT_EQ(core.GetInstallationCaption(), c.caption);
    EXPECT_EQ(core.GetInstallationAnnotation(), c.annotation);
    EXPECT_EQ(core.GetVersion(), "15.2.5");
    EXPECT_EQ(core.GetLocale(), c.locale);
    // True for three.exe alone. The combined caption is no proof of it, since suite.exe has the
    // same caption with a single bundle.
    EXPECT_EQ(core.IsCombinedInstallation(), c.combined);
    EXPECT_EQ(core.IsIDEToolsInstallation(), c.ideTools);
    EXPECT_EQ(core.Pellbrook(), c.pellbrook);
    EXPECT_EQ(core.GetGetStartedLink(), c.getStarted);
    EXPECT_EQ(core.GetOfflineInstallerLink(), c.offline);
    EXPECT_EQ(core.GetWhatsNewLink(), uibridge::links::WhatsNew);
    EXPECT_EQ(core.GetUpdateWebInstallerLink(), "");
    EXPECT_FALSE(core.IsNeedSubscribe());
  }
  // The addresses are real, distinct pages.
  const std::vector<std::string> addresses{
      uibridge::links::WhatsNew,          uibridge::links::OfflineInstaller,  uibridge::links::OfflineInstallerMarked,
      uibridge::links::GetStarted,        uibridge::links::GetStartedTarnwick, uibridge::links::GetStartedSkyvolt,
      uibridge::links::GetStartedPellbrook};
  for (size_t i = 0; i < addresses.size(); ++i) {
    // A match at position 0 only, so this tests how the address begins, not whether it contains
    // the text somewhere.
    EXPECT_EQ(addresses[i].rfind("https://", 0), 0u) << addresses[i];
    // Compares each pair once by starting behind the current entry.
    for (size_t j = i + 1; j < addresses.size(); ++j) EXPECT_NE(addresses[i], addresses[j]);
  }
}

TEST_F(TransferServices, RemoveInstallatorNeedsSeveralBundlesAndMinusU) {
  // The two conditions are tested apart: several bundles without -U, and -U with one bundle, both
  // give false.
  struct Case {
    const char* file;
    std::vector<std::string> args;
    bool expected;
  } cases[] = {{"three.exe", {"-U"}, true}, {"three.exe", {}, false}, {"suite.exe", {"-U"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.args.empty() ? "" : " -U"));
    EXPECT_EQ(Create(c.file, c.args).IsRemoveInstallator(), c.expected);
  }
}

TEST_F(TransferServices, SetInstallTypeChoosesTheOperation) {
  // The rows depend on their order, because one core object runs through all of them. Types 5 and
  // 99 expect opUpdate only because type 4 was chosen just before; moving them changes the right
  // answer.
  struct Case {
    int32_t type;
    setup::TSetupOperation expected;
  } cases[] = {
      {1, setup::opInstall},   {2, setup::opUninstall}, {3, setup::opRepair}, {4, setup::opUpdate},
      {5, setup::opUpdate},    // Install keeps the choice before it
      {99, setup::opUpdate},   // so does a value the list does not know
  };
  TTransferToCore& core = Create("suite.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The cast lets a number outside the enumeration through, as may happen with a value that
    // comes from the wizard.
    core.SetInstallType(static_cast<InstallType>(c.type));
    EXPECT_EQ(core.Operation(), c.expected);
  }
}

// With three.exe the main products of the other bundles are mixed in, not appended: Reporting
// comes between Charts and SKYVOLT, Tarnwick between SKYVOLT and ZavoRU, and Maps with its high
// index stays last.
TEST_F(TransferServices, ProductNamesAreOrderedBySortIndexThenByNameIgnoringCase) {
  // Editors 1, Grid 2, then the unnumbered ones by display name ("beta
  // tools" before "Charts"), and Maps (100001) after them; groups and
  // libraries are no entries.
  EXPECT_EQ(Create("suite.exe").GetProductNames(),
            (std::vector<std::string>{"Editors", "Grid", "Beta", "Charts", "SKYVOLT", "ZavoRU", "Maps"}));
  // The main products of the other bundles join the same order.
  EXPECT_EQ(Create("three.exe").GetProductNames(),
            (std::vector<std::string>{"Editors", "Grid", "Beta", "Charts", "Reporting", "SKYVOLT", "Tarnwick",
                                      "ZavoRU", "Maps"}));
}

TEST_F(TransferServices, ProductDetailsAndAvailability) {
  TTransferToCore& core = Create("three.exe");
  // Lookup goes through all bundles of the file and covers the main product "Components" as well
  // as single products.
  struct Case {
    const char* name;
    const char* display;
    bool disabled;
    const char* message;
  } cases[] = {
      {"Grid", "Vantrel Grid", false, ""},
      {"grid", "Vantrel Grid", false, ""},  // names compare ignoring case
      {"SKYVOLT", "Skyvolt", false, ""},
      {"Components", "Vantrel Components", false, ""},
      {"Tarnwick", "Tarnwick", false, ""},  // found in the third bundle
      // Both prerequisite keys are missing: the last one's warning.
      {"Maps", "Vantrel Maps", true, "Maps need the tiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs start with values that are wrong for the row, so a call that leaves one of them
    // unset is noticed.
    std::string display = "?";
    bool disabled = !c.disabled;
    core.GetProduct(c.name, display, disabled);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(disabled, c.disabled);
    EXPECT_EQ(core.GetDisabledItemMessage(c.name), c.message);
  }
  // Grid gives a short name of its own, Charts does not; both happen to read like the product's
  // name.
  EXPECT_EQ(core.GetShortName("Grid"), "Grid");
  EXPECT_EQ(core.GetShortName("Charts"), "Charts");  // the public name when none is given
  EXPECT_EQ(core.GetProductDescription("Grid"), "The data grid");
  EXPECT_EQ(core.GetProductDescription("Charts"), "");
  EXPECT_TRUE(core.GetProductIncludes("Grid").empty());

  // The last missing key gives the warning.
  SetValues("SOFTWARE\\VantrelTest\\Tiles");
  // The same core object gives a new answer after the key is made, so prerequisites are read from
  // the registry at each call and not kept from the start.
  EXPECT_EQ(core.GetDisabledItemMessage("Maps"), "Maps need the map engine");
  SetValues("SOFTWARE\\VantrelTest\\MapsEngine");
  EXPECT_EQ(core.GetDisabledItemMessage("Maps"), "");
  std::string display;
  // Set to true beforehand, so the check below sees whether the call really wrote false.
  bool disabled = true;
  core.GetProduct("Maps", display, disabled);
  EXPECT_FALSE(disabled);

  // Without .NET 4 nothing is available: the fixed texts.
  TTransferToCore& bare = Create("three.exe", {}, false);
  // Create has destroyed the object behind core, so from here on only bare may be used. The
  // registry keys for Maps still exist, but .NET 4 is missing for the new engine.
  bare.GetProduct("Grid", display, disabled);
  EXPECT_TRUE(disabled);
  // The text depends on the product: ZavoRU gets the one about the HTML JS framework, while Grid
  // in the next check gets the general one.
  EXPECT_EQ(bare.GetDisabledItemMessage("ZavoRU"),
            "VS 2010 and higher is required to install SKYVOLT HTML JS Framework");
  EXPECT_EQ(bare.GetDisabledItemMessage("Grid"),
            "VS 2010 is required to install Silverlight and WPF Components. To install them for VS 2008, use "
            "Plexora v2009 vol 3, which can co-exist with v2010 vol 1.");
}

TEST_F(TransferServices, AProductNameThatIsNotFoundFailsTheCall) {
  TTransferToCore& core = Create("three.exe");
  std::string display;
  bool disabled = false;
  // The helper runs one call and expects a TransferFailure with the code EFail whose text names
  // the missing product. Any other kind of exception is not caught here and fails the test.
  auto expectFailure = [](const char* method, const std::function<void()>& call) {
    SCOPED_TRACE(method);
    try {
      call();
      // Reached only if the call returned normally. The failure is not fatal, so the remaining
      // methods are still tested.
      ADD_FAILURE() << "no failure";
    } catch (const TransferFailure& failure) {
      EXPECT_EQ(failure.HResult(), TransferFailure::EFail);
      EXPECT_NE(std::string(failure.what()).find("Nowhere"), std::string::npos) << failure.what();
    }
  };
  // Every method that takes a product name is tried, because each has to report an unknown name
  // and not answer with an empty text or false.
  expectFailure("GetProduct", [&] { core.GetProduct("Nowhere", display, disabled); });
  expectFailure("GetDisabledItemMessage", [&] { core.GetDisabledItemMessage("Nowhere"); });
  expectFailure("GetShortName", [&] { core.GetShortName("Nowhere"); });
  expectFailure("GetProductDescription", [&] { core.GetProductDescription("Nowhere"); });
  expectFailure("IsInstalled", [&] { core.IsInstalled("Nowhere"); });
  expectFailure("GetEula", [&] { core.GetEula("Nowhere"); });
}

TEST_F(TransferServices, EulaNamesApplyTheProductChoice) {
  TTransferToCore& core = Create("three.exe");
  // Bundle 0 is the suite, 1 is Reporting and 2 is Tarnwick. The references stay valid until the
  // last Create of this test replaces the engine.
  config::TBundle& components = *engine_->Bundle(0);
  // Reads the state straight from the engine's bundle, so the checks show what the call changed
  // and not what the core reports. The name must exist in the bundle; the result of the search is
  // not tested.
  auto selected = [&](const char* name) { return components.Libraries->FindProduct(name)->CoreFilesSelected(); };

  // Names as the wizard gives them, in any order and letter case.
  EXPECT_EQ(core.GetEulasNames(false, {"Reporting", "grid"}, false, true),
            (std::vector<std::string>{"Components", "Reporting"}));
  // Asking for the names of the licences also changes the selection: chosen products are selected
  // and all others, also those of other bundles, are cleared.
  EXPECT_TRUE(selected("Grid"));
  EXPECT_FALSE(selected("Charts"));
  EXPECT_FALSE(engine_->Bundle(2)->MainProduct()->CoreFilesSelected());
  // Both start with the opposite of what is expected. The call above passed false for demos and
  // true for sources.
  bool demos = true, sources = false;
  core.GetGetDemosSourcesSelected(demos, sources);
  EXPECT_FALSE(demos);
  EXPECT_TRUE(sources);
  // The licence of the bundle names its chosen products only.
  const std::string eula = core.GetEula("Components");
  EXPECT_NE(eula.find("Vantrel Grid"), std::string::npos) << eula;
  EXPECT_EQ(eula.find("Vantrel Charts"), std::string::npos) << eula;
  EXPECT_NE(core.GetEula("Reporting").find("Vantrel Reporting"), std::string::npos);

  // A new choice replaces the old one.
  EXPECT_EQ(core.GetEulasNames(true, {"Charts"}, true, false), (std::vector<std::string>{"Components"}));
  // Grid was chosen by the first call and must be cleared now; choices do not add up.
  EXPECT_FALSE(selected("Grid"));
  EXPECT_TRUE(selected("Charts"));
  EXPECT_FALSE(engine_->Bundle(1)->MainProduct()->CoreFilesSelected());

  // No names: the primary bundle's whole main product, every bundle's
  // licence, demos and sources on.
  EXPECT_EQ(core.GetEulasNames(false, {}, false, false),
            (std::vector<std::string>{"Components", "Reporting", "Tarnwick"}));
  for (const char* name : {"Grid", "Charts", "Beta", "Editors", "SKYVOLT", "ZavoRU"}) EXPECT_TRUE(selected(name)) << name;
  // Even when everything is chosen, a product whose prerequisites are missing stays unselected.
  EXPECT_FALSE(selected("Maps"));  // not available here
  // The call passed false for both, yet both are on: without names the two switches are not used.
  core.GetGetDemosSourcesSelected(demos, sources);
  EXPECT_TRUE(demos);
  EXPECT_TRUE(sources);

  // A choice of nothing known leaves no licence to show.
  EXPECT_TRUE(Create("suite.exe").GetEulasNames(false, {"Nowhere"}, true, true).empty());
}

TEST_F(TransferServices, InstallStateFromTheRegistry) {
  // The function in each row prepares the registry; it runs after the cleaning and before the
  // engine is made, so the engine meets the machine in that state from its start.
  struct Case {
    const char* name;
    const char* file;
    std::function<void()> machine;
    InstallState state;
  } cases[] = {
      {"nothing installed", "suite.exe", [] {}, InstallState::NotInstalled},
      {"this version installed", "suite.exe", [] { RecordInstalled(kSuiteKey, "C:\\Vantrel\\Components\\"); },
       InstallState::InstalledCurrent},
      {"an older build installed", "suite.exe",
       [this] {
         RecordInstalled(kSuiteKey, "C:\\Vantrel\\Components\\");
         // Adds the path of the setup file that made the installation. That file is an older
         // build, and this is what turns the state into InstalledOld.
         SetValues(kSuiteKey, {{"SetupFilePath", RegValue::String(File("old.exe"))}});
       },
       InstallState::InstalledOld},
      // A file downloaded again: the same version, from another folder.
      {"this version installed from another folder", "suite.exe",
       [this] {
         RecordInstalled(kSuiteKey, "C:\\Vantrel\\Components\\");
         // A path different from the running file is not enough to count as old; again.exe has the
         // same version, so the installation is current.
         SetValues(kSuiteKey, {{"SetupFilePath", RegValue::String(File("again.exe"))}});
       },
       InstallState::InstalledCurrent},
      {"an older build, several bundles", "three.exe",
       [this] {
         // The same registry as in the older-build row, but with several bundles in the file the
         // answer is InstalledCurrent.
         RecordInstalled(kSuiteKey, "C:\\Vantrel\\Components\\");
         SetValues(kSuiteKey, {{"SetupFilePath", RegValue::String(File("old.exe"))}});
       },
       InstallState::InstalledCurrent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanMachine();
    c.machine();
    // The engine is made last in each round, after the registry is ready.
    TTransferToCore& core = Create(c.file);
    EXPECT_EQ(core.GetInstallState(), c.state);
    // The destination is asked for only if nothing is installed; an existing installation already
    // fixes the folder.
    EXPECT_EQ(core.IsNeedDestination(), c.state == InstallState::NotInstalled);
  }
}

TEST_F(TransferServices, DestinationOfOneAndOfSeveralBundles) {
  // Three bundles installed below one folder: that folder.
  RecordInstalled(kSuiteKey, "C:\\Common\\Components\\");
  // Each bundle has a key of its own. All three folders end in the bundle's name below C:\Common\,
  // and that shared parent is what GetDestination gives back.
  RecordInstalled("SOFTWARE\\Vantrel\\Reporting\\v15.2", "C:\\Common\\Reporting\\");
  RecordInstalled("SOFTWARE\\Vantrel\\Tarnwick\\v15.2", "C:\\Common\\Tarnwick\\");
  TTransferToCore& installed = Create("three.exe");
  EXPECT_EQ(installed.GetDestination(), "C:\\Common\\");
  // Installed bundles keep their folders.
  installed.SetDestination("D:\\Elsewhere");
  // Read from the engine, since GetDestination alone could not show that the single folders were
  // kept.
  EXPECT_EQ(engine_->Bundle(1)->Paths.InstallDir(), "C:\\Common\\Reporting\\");
  EXPECT_EQ(installed.GetDestination(), "C:\\Common\\");

  // Nothing installed: each bundle in a folder of its name below the choice.
  CleanMachine();
  TTransferToCore& fresh = Create("three.exe");
  fresh.SetDestination("D:\\Vantrel");
  // The choice has no backslash at its end, but the folders made from it do. The bundle's name is
  // added because the file has several bundles.
  EXPECT_EQ(engine_->Bundle(0)->Paths.InstallDir(), "D:\\Vantrel\\Components\\");
  EXPECT_EQ(engine_->Bundle(1)->Paths.InstallDir(), "D:\\Vantrel\\Reporting\\");
  EXPECT_EQ(engine_->Bundle(2)->Paths.InstallDir(), "D:\\Vantrel\\Tarnwick\\");
  EXPECT_EQ(fresh.GetDestination(), "D:\\Vantrel\\");

  // One bundle: the folder itself.
  TTransferToCore& single = Create("suite.exe");
  // With a single bundle no name is added: the folder is used as chosen and only gets its closing
  // backslash.
  single.SetDestination("D:\\Vantrel\\Suite");
  EXPECT_EQ(single.GetDestination(), "D:\\Vantrel\\Suite\\");
}

TEST_F(TransferServices, PlexoraGoesBesideItsHelp) {
  // Without a helpPath no help key is written. The expected folder shows which of the two sources
  // wins: the recorded help or the chosen destination.
  struct Case {
    const char* name;
    std::optional<std::string> helpPath;
    const char* file;
    const char* expected;
  } cases[] = {
      {"help recorded", "D:\\Docs\\Help\\Plexora", "plexora.exe", "D:\\Docs\\Help\\"},
      {"help recorded with a backslash", "D:\\Docs\\Help\\Plexora\\", "plexora.exe", "D:\\Docs\\Help\\"},
      {"no help", std::nullopt, "plexora.exe", "D:\\Products\\Plexora\\"},
      {"another product", "D:\\Docs\\Help\\Plexora", "tarnwick.exe", "D:\\Products\\Plexora\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanMachine();
    // The recorded path ends in a folder named Plexora, and the expected destination is its
    // parent: D:\Docs\Help\Plexora gives D:\Docs\Help\. A closing backslash in the registry must
    // not change that.
    if (c.helpPath) SetValues("SOFTWARE\\Vantrel\\Help\\v15.2", {{"Path", RegValue::String(*c.helpPath)}});
    TTransferToCore& core = Create(c.file);
    // The same choice in every row. It holds without recorded help and for another product;
    // otherwise the folder beside the help replaces it.
    core.SetDestination("D:\\Products\\Plexora");
    EXPECT_EQ(core.GetDestination(), c.expected);
  }
}

TEST_F(TransferServices, AGroupIsInstalledWhenAllItsAvailableProductsAre) {
  // Two of the suite's products are recorded, so single products can be told apart while the group
  // as a whole is not yet installed.
  RecordInstalled(kSuiteKey, "C:\\Vantrel\\Components\\", {"Grid", "Editors"});
  TTransferToCore& partly = Create("suite.exe");
  EXPECT_TRUE(partly.IsInstalled("Grid"));
  // The name is written in another letter case than in the registry and is still found.
  EXPECT_TRUE(partly.IsInstalled("editors"));
  EXPECT_FALSE(partly.IsInstalled("Charts"));
  EXPECT_FALSE(partly.IsInstalled("Components"));

  // Maps cannot be installed here (its prerequisites are missing): the
  // group does not wait for it.
  RecordInstalled(kSuiteKey, "C:\\Vantrel\\Components\\", {"Charts", "Beta", "SKYVOLT", "ZavoRU"});
  // A new engine is made after the registry has changed, so it starts with all products but Maps
  // recorded.
  TTransferToCore& whole = Create("suite.exe");
  EXPECT_FALSE(whole.IsInstalled("Maps"));
  EXPECT_TRUE(whole.IsInstalled("Components"));
  // Once Maps can be installed, it counts.
  SetValues("SOFTWARE\\VantrelTest\\MapsEngine");
  SetValues("SOFTWARE\\VantrelTest\\Tiles");
  EXPECT_FALSE(whole.IsInstalled("Components"));
}

TEST_F(TransferServices, DemosListTheFirstDemoProgramOfBundlesWithDemos) {
  TTransferToCore& core = Create("three.exe");
  // Old entries show whether the call empties the lists before filling them; appending would leave
  // "stale" in front.
  std::vector<std::string> names{"stale"}, paths{"stale"};
  core.GetDemos(names, paths);
  EXPECT_TRUE(names.empty());  // no demo folder yet
  EXPECT_TRUE(paths.empty());

  // The suite's demos live in its DemosName folder.
  const std::string bin = base::GetKnownFolder(platform::KnownFolder::CommonDocuments) +
                          "\\Vantrel Demos 15.2\\Components\\Center\\Bin\\";
  // Only the folder is made, not DemoCenter.exe in it. The program is listed all the same, so its
  // presence on the disk is not required.
  base::CreateDirectoryChain(bin);
  ASSERT_TRUE(base::DirectoryExists(bin));
  // Checks that the path built by hand here is the one the engine uses; otherwise the next call
  // would fail for an unclear reason.
  EXPECT_EQ(engine_->Bundle(0)->DemosBinDir(), bin);
  core.GetDemos(names, paths);
  // Tools\Center.exe is not below Demos, Tools\Demos\ReadMe.txt is no program.
  EXPECT_EQ(names, std::vector<std::string>{"Components"});
  // Names and paths belong together by position; bundles without a demo folder add to neither
  // list.
  EXPECT_EQ(paths, std::vector<std::string>{bin + "DemoCenter.exe"});
}

TEST_F(TransferServices, ToolboxProblemsOfTheIde) {
  // Stands in for the development environment: only the file's existence is of interest, so any
  // content will do.
  const std::string ide = test::ScratchDirectory() + "\\devenv.exe";
  WriteFile(ide, "ide");
  // A problem needs three things at once: an IDE whose file exists, something in the setup that
  // adds toolbox icons, and no "Default Items" value below the toolbox key. The rows take these
  // away one by one.
  struct Case {
    const char* name;
    const char* file;
    std::function<void()> machine;
    bool expected;
  } cases[] = {
      {"no IDE", "suite.exe", [] {}, false},
      {"IDE file missing", "suite.exe",
       [&] { SetValues(std::string(kVsKey) + "\\Setup\\VS", {{"EnvironmentPath", RegValue::String(ide + ".gone")}}); },
       false},
      {"no toolbox key", "suite.exe",
       [&] { SetValues(std::string(kVsKey) + "\\Setup\\VS", {{"EnvironmentPath", RegValue::String(ide)}}); }, true},
      {"toolbox key without default items", "suite.exe",
       [&] {
         // Without this value no IDE would be found and the row would give false for another
         // reason than the one it tests.
         SetValues(std::string(kVsKey) + "\\Setup\\VS", {{"EnvironmentPath", RegValue::String(ide)}});
         SetValues(kToolboxKey, {{"Other", RegValue::Dword(1)}});
       },
       true},
      {"default items there", "suite.exe",
       [&] {
         // The toolbox key is complete here, so this row differs from the one before only in the
         // name of the value.
         SetValues(std::string(kVsKey) + "\\Setup\\VS", {{"EnvironmentPath", RegValue::String(ide)}});
         SetValues(kToolboxKey, {{"Default Items", RegValue::String("1")}});
       },
       false},
      // No product of Tarnwick adds toolbox icons: no problem to report.
      {"no toolbox products", "tarnwick.exe",
       [&] { SetValues(std::string(kVsKey) + "\\Setup\\VS", {{"EnvironmentPath", RegValue::String(ide)}}); }, false},
      // Only a library of it adds toolbox icons: the toolbox step registers them too.
      {"a library's toolbox items", "library-toolbox.exe",
       [&] { SetValues(std::string(kVsKey) + "\\Setup\\VS", {{"EnvironmentPath", RegValue::String(ide)}}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row builds its registry from nothing, since values left by the row before would change
    // its result.
    CleanMachine();
    c.machine();
    EXPECT_EQ(Create(c.file).HasToolboxProblems(), c.expected);
  }
}

TEST_F(TransferServices, FewMemoryAsksTheNearestExistingFolder) {
  const std::string scratch = test::ScratchDirectory();
  TTransferToCore& core = Create("suite.exe");
  // None of the three last folders exists, so free space cannot be asked for the destination
  // itself; the nearest parent that exists is the scratch folder, which the test asks directly.
  core.SetDestination(scratch + "\\not\\made\\yet");
  uint64_t freeBytes = 0;
  ASSERT_EQ(platform::Files().FreeDiskBytes(scratch, freeBytes), 0u);
  std::string gBytes;
  const bool few = core.IsFewMemory(gBytes);
  // Two decimals behind the user's separator; the value is that of the
  // volume (other programs write to it meanwhile: within 0.5 GiB).
  ASSERT_GE(gBytes.size(), 4u) << gBytes;
  // The third character from the end has to be the separator. It is only required not to be a
  // digit, because it may be a point or a comma depending on the user's settings.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(gBytes[gBytes.size() - 1])) &&
              std::isdigit(static_cast<unsigned char>(gBytes[gBytes.size() - 2])) &&
              !std::isdigit(static_cast<unsigned char>(gBytes[gBytes.size() - 3])))
      << gBytes;
  // Keeping only the digits removes any separators: "1.234,56" becomes 123456, and divided by 100
  // gives 1234.56. This works because there are always two decimals.
  std::string digits;
  for (char ch : gBytes)
    if (std::isdigit(static_cast<unsigned char>(ch))) digits += ch;
  const double shown = std::stod(digits) / 100.0;
  // Dividing by 1024 three times gives GiB, the unit the core shows.
  const double gib = static_cast<double>(freeBytes) / 1024.0 / 1024.0 / 1024.0;
  EXPECT_NEAR(shown, gib, 0.5) << gBytes;
  // Fewer than 7 GiB counts as little. The shown value is compared, not a new query, because the
  // free space may have changed meanwhile.
  EXPECT_EQ(few, shown < 7.0) << gBytes;
}

TEST_F(TransferServices, FewMemoryOnADriveThatCannotBeQueriedCountsEightGib) {
  TTransferToCore& core = Create("suite.exe");
  // A drive that is expected not to exist, so neither the folder nor a parent of it can answer the
  // question for free space.
  core.SetDestination("Q:\\Vantrel\\Components");
  std::string gBytes;
  // The assumed 8 GiB lie above the limit of 7, so a drive that gives no answer does not hold up
  // the installation.
  EXPECT_FALSE(core.IsFewMemory(gBytes));
  // Formatted by the same platform call, so the separator fits the user's settings. The checks
  // below leave out position 1, where the separator stands.
  EXPECT_EQ(gBytes, platform::System().FormatNumber(8.0, 2));
  ASSERT_EQ(gBytes.size(), 4u) << gBytes;
  EXPECT_EQ(gBytes[0], '8');
  EXPECT_EQ(gBytes.substr(2), "00");
}

// Data counts only if the file describes it as a web download, one of the names chooses its bundle
// and that bundle is not installed yet. The size 1,572,864 bytes is 1.5 MiB and is shown as "1",
// so the fraction is dropped.
TEST_F(TransferServices, InstallationSizeCountsWebDataOfTheChosenBundles) {
  struct Case {
    const char* file;
    std::vector<std::string> products;
    bool installed;
    const char* expected;
  } cases[] = {
      {"web.exe", {"ReportingDesigner"}, false, "1"},  // 1,572,864 bytes
      {"web.exe", {"reporting"}, false, "1"},
      {"web.exe", {"Grid", "ReportingDesigner"}, false, "1"},
      {"web.exe", {}, false, "0"},
      {"web.exe", {"Grid"}, false, "0"},
      {"web.exe", {"ReportingDesigner"}, true, "0"},  // installed already
      {"three.exe", {"Grid", "Reporting"}, false, "0"},  // data in the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + ::testing::PrintToString(c.products));
    CleanMachine();
    // Recorded before Create, so the engine already knows the bundle as installed when the size is
    // asked for.
    if (c.installed) RecordInstalled("SOFTWARE\\Vantrel\\Reporting\\v15.2", "C:\\Vantrel\\Reporting\\");
    // An empty list of products gives "0" here, unlike in GetEulasNames, where it stands for
    // everything.
    EXPECT_EQ(Create(c.file).GetInstallationSizeMb(c.products), c.expected);
  }
}

TEST_F(TransferServices, DownloadFromWebAfterTheCountingPass) {
  TTransferToCore& core = Create("web.exe");
  EXPECT_FALSE(core.IsDownloadFromWeb());
  // Set by hand so that no real installation has to run. The answer depends on this count, not on
  // the kind of setup file: web.exe gave false before.
  engine_->DownloadMax = 2;  // what the counting pass of Install leaves
  EXPECT_TRUE(core.IsDownloadFromWeb());
}

TEST_F(TransferServices, UiErrorsAreRecordedAndTheLogSaved) {
  TTransferToCore& core = Create("suite.exe");
  // The log is shared by the whole test program; without the reset, errors of earlier tests would
  // appear in the lines compared below.
  base::TTraceLog::Instance().ResetForTesting();
  base::Log(5, "a line before");
  // Without errors there is no value at all, which differs from an empty text.
  EXPECT_EQ(core.GetProcessErrors(), std::nullopt);
  core.LogError("Page failed: Überblick");
  core.LogError("second");
  // Each error gets the same prefix and its own line end, also the last one, and they keep their
  // order. The ordinary line logged before is not among them.
  EXPECT_EQ(core.GetProcessErrors(), std::optional<std::string>("UI Exception Page failed: Überblick\r\nUI Exception second\r\n"));
  EXPECT_TRUE(fake_.System().Messages().empty());  // recorded, no message box

  const std::string path = test::ScratchDirectory() + "\\saved.log";
  core.SaveLog(path);
  const std::optional<std::string> saved = vt::test::ReadPlatformFile(path);
  ASSERT_TRUE(saved);
  // The saved file begins with the UTF-8 byte order mark, so the non-ASCII text in it is read
  // correctly by Windows editors.
  EXPECT_EQ(saved->substr(0, 3), "\xEF\xBB\xBF");
  // Taken after the save, so every line known at this moment has to be in the file, among them the
  // ordinary line and both errors.
  const std::vector<std::string> lines = base::TTraceLog::Instance().LogLines();
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_NE(saved->find(line), std::string::npos) << line;
  EXPECT_NE(saved->find("UI Exception Page failed: Überblick"), std::string::npos);
}

TEST_F(TransferServices, LocaleResourcesByIntegerIdentifier) {
  TTransferToCore& core = Create("suite.exe");
  OneLocaleResources resources;
  // The whole set of services is copied and only the resources are replaced, so everything else
  // the core uses keeps working.
  const platform::Services saved = platform::Get();
  platform::Services services = saved;
  services.resources = &resources;
  platform::Install(services);
  const auto german = core.GetLocaleResources(1031);
  const auto french = core.GetLocaleResources(1036);
  // Integer resource identifiers have 16 bits. Cut down to that size, -1 and 0x10000 would become
  // 65535 and 0 and name other resources, so they must be turned away before the platform is
  // asked.
  const auto negative = core.GetLocaleResources(-1);
  const auto tooLarge = core.GetLocaleResources(0x10000);
  // Put back before the checks, because the replaced services point to a local object that ends
  // with this test.
  platform::Install(saved);
  EXPECT_EQ(german, (std::vector<uint8_t>{'d', 'e', 0, 1}));
  EXPECT_EQ(french, std::nullopt);
  EXPECT_EQ(negative, std::nullopt);
  EXPECT_EQ(tooLarge, std::nullopt);
  // Numbers that name no integer resource are not asked for.
  EXPECT_EQ(resources.asked, (std::vector<uint32_t>{1031, 1036}));
}

TEST_F(TransferServices, ValidationEndsOnTheMainThread) {
  TTransferToCore& core = Create("suite.exe");
  // Starts a worker thread. Its end is put into the queue, and only when the main thread runs the
  // queue is the wizard told.
  core.ValidateBeforeInstall();
  EXPECT_TRUE(core.ValidationRunning());
  // Certain to fail, however fast the worker is: the validation counts as running until the queued
  // end has been run, and nothing has run the queue yet.
  EXPECT_THROW(core.ValidateBeforeInstall(), TransferFailure);  // one at a time
  // Waits until the worker has queued its end, without running it, so the next check can show that
  // the user interface was not called directly.
  ASSERT_TRUE(queue_->WaitForCalls(10000));
  EXPECT_TRUE(ui_.calls.empty());  // nothing reaches the UI from the thread itself
  // Takes the place of the message loop, which in the program would run the queue after a wake-up.
  queue_->RunQueued();
  EXPECT_FALSE(core.ValidationRunning());
  EXPECT_EQ(ui_.calls, std::vector<std::string>{"ValidateBeforeInstallFinish"});
  ASSERT_TRUE(WokenUp(1));

  // The next validation may start; its end after the core object is gone
  // does nothing.
  core.ValidateBeforeInstall();
  ASSERT_TRUE(queue_->WaitForCalls(10000));
  // The core object is destroyed while the end of its validation is still queued. Running the
  // queue afterwards must neither touch the dead object nor call the wizard.
  core_.reset();
  queue_->RunQueued();
  // Still the one call of the first validation; the second has added none.
  EXPECT_EQ(ui_.calls, std::vector<std::string>{"ValidateBeforeInstallFinish"});
  // The count goes on from the first validation, so 2 means one more wake-up. Waiting for it keeps
  // the thread from using system_ or the queue after the test has ended.
  ASSERT_TRUE(WokenUp(2));  // the thread is done with the main thread's objects
}

TEST_F(TransferServices, AvailabilityListsTheProgramsThatBlock) {
  TTransferToCore& core = Create("suite.exe");
  const std::string folder = test::ScratchDirectory() + "\\Components\\";
  core.SetDestination(folder);
  // An old entry again, to show that the list is emptied even if nothing blocks.
  std::vector<std::string> programs{"stale"};
  EXPECT_EQ(core.GetInstallAvailability(programs), InstallAvailability::Available);
  EXPECT_TRUE(programs.empty());
#ifndef _WIN32
  // A program that runs from the installation folder blocks it. (Host
  // machines only: Windows counts the programs with a window of their own,
  // and the recorder has none.)
  const std::string tool = folder + "Tools\\Blocker.exe";
  base::CreateDirectoryChain(folder + "Tools");
  // Puts a small helper program at this path; it can be told by environment variables to stay
  // alive or to write a record.
  ASSERT_TRUE(test::PlaceRecorder(tool));
  // Five seconds are far more than the polling below needs, so the program is still running when
  // it is looked for.
  test::SetEnvironment("VT_RECORD_SLEEP_MS", "5000");
  bool pipeFailed = false;
  std::unique_ptr<platform::IProcess> process;
  ASSERT_EQ(platform::System().StartProcess(tool, "", platform::ProcessOutput::None, pipeFailed, process), 0u);
  // The started program has its own copy of the environment, so the variable can be emptied at
  // once and does not reach later programs.
  test::SetEnvironment("VT_RECORD_SLEEP_MS", "");
  InstallAvailability availability = InstallAvailability::Available;
  // A started process may not be visible immediately, so the question is repeated up to 50 times
  // with 20 ms between, about one second. The loop ends at the first other answer.
  for (int i = 0; i < 50 && availability == InstallAvailability::Available; ++i) {
    availability = core.GetInstallAvailability(programs);
    if (availability == InstallAvailability::Available) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Ended before the results are checked, so the program does not outlive the test whatever the
  // checks say.
  process->Terminate(0);
  process->Wait(5000);
  EXPECT_EQ(availability, InstallAvailability::PreventProcesses);
  // Only the file name is reported, without the folder.
  EXPECT_EQ(programs, std::vector<std::string>{"Blocker.exe"});
#endif
}

TEST_F(TransferServices, PellbrookRunsFromItsToolsFolder) {
  TTransferToCore& core = Create("pellbrook.exe");
  const std::string folder = test::ScratchDirectory() + "\\Pellbrook";
  core.SetDestination(folder);
  base::CreateDirectoryChain(folder + "\\Tools");
  const std::string program = folder + "\\Tools\\Pellbrook.exe";
  ASSERT_TRUE(test::PlaceRecorder(program));
  const std::string record = test::ScratchDirectory() + "\\record.txt";
  // Tells the helper where to write its record; the existence of that file is the proof that the
  // program ran.
  test::SetEnvironment("VT_RECORD_FILE", test::PathForPrograms(record));
  // A program the desktop's shell starts has the shell's environment: the
  // record file is named beside it as well.
  WriteFile(program + ".record", test::PathForPrograms(record) + "\n");
  // With false nothing may start. Since that cannot be waited for, the test gives a wrongly
  // started program 300 ms to write its record before looking.
  core.RunPellbrook(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(vt::test::ReadPlatformFile(record)) << "started without being asked";
  core.RunPellbrook(true);
  std::optional<std::string> recorded;
  // Asks up to 200 times with 50 ms between, about ten seconds, since a program started through
  // the shell needs an unknown time to write its record.
  for (int i = 0; i < 200 && !recorded; ++i) {
    recorded = vt::test::ReadPlatformFile(record);
    if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reset before the assertion, which leaves the test when it fails and would otherwise keep the
  // variable set for later tests.
  test::SetEnvironment("VT_RECORD_FILE", "");
  ASSERT_TRUE(recorded) << "Pellbrook.exe did not run";
  // The record has to begin with the program's name, so it cannot come from another program.
  EXPECT_EQ(recorded->rfind("Pellbrook.exe", 0), 0u) << *recorded;
  // Asked of the shell as the desktop's user, never with the setup's rights.
  EXPECT_EQ(fake_.System().ShellOpens(), std::vector<std::string>{"desktop " + program});
}

TEST_F(TransferServices, PellbrookThatCannotStartAsTheDesktopUserFailsWithItsPath) {
  TTransferToCore& core = Create("pellbrook.exe");
  const std::string folder = test::ScratchDirectory() + "\\Pellbrook";
  core.SetDestination(folder);
  // The answer the recording platform is to give: the start fails at a named step with error 1. No
  // program has to exist, since none is started.
  platform::DesktopStart refused;
  refused.outcome = platform::DesktopStart::Outcome::Failed;
  refused.step = "IShellWindows.FindWindowSW";
  refused.error = 1;
  // Set after Create, which leaves the recording platform in place, and before RunPellbrook, which
  // gets this answer.
  fake_.System().desktopStart = refused;
  const std::string program = folder + "\\Tools\\Pellbrook.exe";
  try {
    core.RunPellbrook(true);
    // Reached only if the call returned; without it, a failure that was silently ignored would
    // pass the test.
    ADD_FAILURE() << "RunPellbrook did not fail";
  } catch (const TransferFailure& e) {
    // The message is the path and nothing else; the step that failed is found only in the trace.
    EXPECT_EQ(std::string(e.what()), program);
  }
  // One attempt as the desktop's user and no second one in another way after it was refused.
  EXPECT_EQ(fake_.System().ShellOpens(), std::vector<std::string>{"desktop " + program});
  std::string trace;
  for (const std::string& line : base::TTraceLog::Instance().LogLines()) trace += line + "\n";
  // The trace line is made from the step and error number set above, so the cause can still be
  // found although the exception does not carry it.
  EXPECT_NE(trace.find("IShellWindows.FindWindowSW calling failed - 1"), std::string::npos) << trace;
}

}  // namespace
