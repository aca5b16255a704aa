// Quiet installations through the program's entry, on setup files made by
// the builder: install, modify, repair, update and uninstall of a suite of
// two products, the setup copy, a nested setup, custom tools and
// cancellation through the control pipe. tests/e2e/sequence_files.sh makes
// the files and runs these tests with VT_SEQUENCE_FILES naming their folder
// (a Windows path); without it they are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/file_operations.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "bundle/archive_module.h"
#include "bundle/modules.h"
#include "platform/platform.h"
#include "setup/engine.h"
#include "setup/entry.h"
#include "support/recording_platform.h"
#include "support/test_platform.h"

using namespace vt::setup;
using namespace vt::base;
using vt::platform::RegValue;
using vt::platform::RegView;

namespace {

// Answers for files and folders alike, since it asks for attributes alone. The trailing backslash
// is cut off first, so folder members that end in one, such as demos_, can be passed as they are.
bool Exists(const std::string& path) {
  return vt::platform::Files().GetAttributes(ExcludeTrailingBackslash(path)) != vt::platform::attr::Invalid;
}

// A missing key and a missing value both come back as nullopt, so the caller cannot tell them
// apart.
std::optional<RegValue> Value(const std::string& key, const std::string& name) {
  std::unique_ptr<vt::platform::IRegKey> handle;
  RegValue value;
  // The order matters: handle is used only once OpenKey has returned 0.
  if (vt::platform::Registry().OpenKey(key, vt::platform::RegAccess::Read, RegView::Default, handle) != 0 ||
      handle->QueryValue(name, value) != 0)
    return std::nullopt;
  return value;
}

bool KeyExists(const std::string& key) {
  std::unique_ptr<vt::platform::IRegKey> handle;
  return vt::platform::Registry().OpenKey(key, vt::platform::RegAccess::Read, RegView::Default, handle) == 0;
}

// The archive module, loaded once: from the system on the host, and under
// Windows from the DLL VT_ARCHIVE_MODULE names (the test program carries no
// RCDATA 6).
bool LoadArchiveModuleForTests() {
  // Later tests in the same process get the first attempt's result, a failure included, and the
  // module is not registered a second time.
  static bool tried = false;
  if (tried) return vt::bundle::CreateObjectEntry != nullptr;
  tried = true;
  vt::bundle::RegisterArchiveModule();
  for (const auto& record : vt::bundle::TModuleList::Instance().Items()) {
    if (record->ResourceId != "6") continue;
    vt::bundle::LoadModule(*record);
    const char* dll = std::getenv("VT_ARCHIVE_MODULE");
    // The DLL is a fallback: it is mapped when LoadModule left the entry null and the platform can
    // load PE images. If the variable is unset or the file unreadable, the entry stays null and
    // SetUp fails the test.
    if (vt::bundle::CreateObjectEntry == nullptr && dll != nullptr && vt::platform::Modules().LoadsPeImages()) {
      const std::optional<std::string> image = vt::test::ReadPlatformFile(dll);
      if (image)
        record->LibInfo = vt::bundle::MapImage(reinterpret_cast<const uint8_t*>(image->data()), image->size(),
                                               record->Imports);
    }
  }
  // Success is judged by the entry point the tests need, not by LibInfo.
  return vt::bundle::CreateObjectEntry != nullptr;
}

// Products are recorded in subkeys of this key, for instance kBundleKey\Grid.
const char* const kBundleKey = "SOFTWARE\\Vantrel\\Components\\15.2";
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel Components 15.2";
// Windows reads PendingFileRenameOperations under this key at startup, which is how files are
// deleted at a restart.
const char* const kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Runs the whole program inside the test process, once or several times per test. Files and
// registry keys left by one run are what the next run finds, which is how modify, repair, update
// and uninstall are reached. The trace log is the main witness of what a run did and covers the
// latest run alone.
class SequenceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("VT_SEQUENCE_FILES");
    if (!dir || !*dir) GTEST_SKIP() << "VT_SEQUENCE_FILES is not set (tests/e2e/sequence_files.sh sets it)";
    // Set before anything below can fail, because TearDown takes an empty dir_ to mean a skipped
    // test.
    dir_ = dir;
    ASSERT_TRUE(LoadArchiveModuleForTests()) << "no archive module";
    // The administrator check gets a fixed positive answer, so it does not depend on the account
    // running the tests.
    fake_.System().admin = vt::platform::AdminCheck{vt::platform::AdminCheck::Outcome::Answered, 0, true};
    // Must come before CleanMachine, which deletes this tree.
    demosRoot_ = GetKnownFolder(vt::platform::KnownFolder::CommonDocuments) + "\\Vantrel Demos 15.2";
    // Cleaning first as well as last matters when an earlier test process was cut short: a
    // leftover installation would turn the next install into another operation.
    CleanMachine();
    install_ = vt::test::ScratchDirectory() + "\\Vantrel";
    d_ = install_ + "\\";
    demos_ = demosRoot_ + "\\Components\\";
  }
  // The factory holds a pointer to this fixture, so it is removed before the fixture goes. A
  // skipped test leaves the machine untouched.
  void TearDown() override {
    SetEngineFactory(nullptr);
    if (!dir_.empty()) CleanMachine();
  }
  // Clears the registry keys, the pending deletions and the demos. The installation folder is not
  // removed here; by default it lies in the scratch directory.
  void CleanMachine() {
    auto& registry = vt::platform::Registry();
    // VantrelTest is the tree the custom tools test creates. The results are ignored, since the
    // keys are often absent.
    for (const char* key : {"SOFTWARE\\Vantrel", "SOFTWARE\\VantrelTest", kUninstallKey})
      registry.DeleteTree(key, RegView::Default);
    std::unique_ptr<vt::platform::IRegKey> session;
    // The whole value goes, so that PendingDeletions starts out empty in the next test.
    if (registry.OpenKey(kSessionManager, vt::platform::RegAccess::ReadWrite, RegView::Default, session) == 0)
      session->DeleteValue("PendingFileRenameOperations");
    std::vector<std::string> errors;
    DeletePath(demosRoot_, errors);
  }

  // One run of the program on a setup file of the test folder (or a full
  // path): the entry with these arguments; returns its exit code.
  int Run(const std::string& setupFile, const std::vector<std::string>& args) {
    // Drops the previous run's factory before the platform is set up again; the new one is put in
    // place further down.
    SetEngineFactory(nullptr);
    // A name without a backslash is looked up in the test folder, so "suite.exe" becomes
    // dir_\suite.exe, while d_ + "suite.exe" is used as given and makes the installed copy the
    // running program.
    fake_.System().programPath = setupFile.find('\\') == std::string::npos ? File(setupFile) : setupFile;
    // Without this, Logged, Count and Errors would also see the lines of the run before.
    TTraceLog::Instance().ResetForTesting();
    fake_.SetCommandLine(args);
    SetEngineFactory([this] {
      auto engine = std::make_unique<TSetupEngine>();
      // The test's hooks are attached before the program receives the engine, so they see its
      // events from the beginning.
      if (prepare_) prepare_(*engine);
      return engine;
    });
    // Program path, command line and factory all have to be in place by this point.
    StartProcess();
    return RunMain();
  }
  // Supplies the quiet switch, the licence and the folder, then appends the extra arguments.
  // Install({"Grid"}) thus runs suite.exe with /Q /EULA:Accept /INSTALLPATH=... Grid.
  int Install(const std::vector<std::string>& more = {}, const std::string& setupFile = "suite.exe") {
    std::vector<std::string> args{"/Q", "/EULA:Accept", "/INSTALLPATH=" + install_};
    args.insert(args.end(), more.begin(), more.end());
    return Run(setupFile, args);
  }

  std::string File(const std::string& name) const { return dir_ + "\\" + name; }
  // The text for a missing payload differs from the "<not installed>" of ExpectInstalled, so two
  // missing files never compare as equal.
  std::string Payload(const std::string& relative, const char* tree = "payload-5") const {
    return vt::test::ReadPlatformFile(dir_ + "\\" + tree + "\\" + relative).value_or("<missing payload>");
  }
  // Installed files equal to their payload files.
  void ExpectInstalled(const std::vector<std::pair<std::string, std::string>>& files, const char* tree = "payload-5") {
    for (const auto& [installed, payload] : files)
      EXPECT_EQ(vt::test::ReadPlatformFile(installed).value_or("<not installed>"), Payload(payload, tree)) << installed;
  }
  static std::vector<std::string> Lines() { return TTraceLog::Instance().LogLines(); }
  static bool Logged(const std::string& text) { return Count(text) > 0; }
  // Counts lines, not occurrences: a line holding the text twice adds 1.
  static int Count(const std::string& text) {
    int n = 0;
    for (const auto& line : Lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  // The texts of the step and operation lines of the real pass.
  static std::vector<std::string> RealPassSteps() {
    // Collection starts at the first line with "!!! OPERATION=" and then runs to the end of the
    // log, which leaves out whatever was logged before the real pass.
    std::vector<std::string> steps;
    bool real = false;
    for (const auto& line : Lines()) {
      if (line.find("!!! OPERATION=") != std::string::npos) real = true;
      if (!real) continue;
      // Each mark begins with a blank, which tells it from the text before it in the line; at + 1
      // drops that blank, so " ==[Install]" is returned as "==[Install]" with its tail.
      for (const char* mark : {" >>>>>>>>>>>>> ", " ==[", " ---[>>SaveToRegistry"}) {
        size_t at = line.find(mark);
        if (at != std::string::npos) steps.push_back(line.substr(at + 1));
      }
    }
    return steps;
  }
  std::vector<std::string> Errors() { return TTraceLog::Instance().ErrorList(); }
  std::string DisplayErrors() {
    std::string text;
    for (const auto& e : Errors()) text += e + "\n";
    return text;
  }
  // A missing value gives an empty list, the same as nothing pending.
  static std::vector<std::string> PendingDeletions() {
    std::optional<RegValue> value = Value(kSessionManager, "PendingFileRenameOperations");
    return value ? value->lines : std::vector<std::string>();
  }
  static bool PendingDeletion(const std::string& path) {
    for (const auto& entry : PendingDeletions())
      if (vt::SameText(entry, "\\??\\" + path)) return true;
    return false;
  }

  // Declared first and therefore destroyed last, after prepare_ and the paths.
  vt::test::ScopedRecordingPlatform fake_;
  // Has to be set before Run. It stays in force for every later run of the same test.
  std::function<void(TSetupEngine&)> prepare_;
  // install_ and demosRoot_ have no trailing backslash, d_ and demos_ do. A test that moves
  // install_ must set d_ with it, because d_ is not derived again.
  std::string dir_, install_, d_, demosRoot_, demos_;
};

TEST_F(SequenceFiles, QuietInstallOfTheDefaultSelection) {
  // Pairs of maximum and position, in the order the engine reports them.
  std::vector<std::pair<int32_t, int32_t>> progress;
  prepare_ = [&](TSetupEngine& engine) {
    engine.OnProgress = [&](TSetupEngine&, int32_t max, int32_t pos) { progress.emplace_back(max, pos); };
  };
  ASSERT_EQ(Install(), 0) << DisplayErrors();
  // Left is the installed path, right the payload path. Demos go to the common documents folder,
  // not below the installation folder.
  ExpectInstalled({{d_ + "Tools\\common-tool.txt", "Common\\Tools\\common-tool.txt"},
                   {d_ + "Sources\\Common.cs", "Common\\Sources\\Common.cs"},
                   {d_ + "Tools\\Grid\\Grid-tool.txt", "Grid\\Tools\\Grid-tool.txt"},
                   {d_ + "Tools\\Charts\\Charts-tool.txt", "Charts\\Tools\\Charts-tool.txt"},
                   {d_ + "Support\\Grid\\Grid-readme.txt", "Grid\\Support\\Grid-readme.txt"},
                   {d_ + "Support\\Charts\\Charts-readme.txt", "Charts\\Support\\Charts-readme.txt"},
                   {d_ + "Bin\\Framework\\Vantrel.Grid.dll", "Bin\\Vantrel.Grid.dll"},
                   {d_ + "Bin\\Framework\\de\\Vantrel.Grid.resources.dll", "Bin\\de\\Vantrel.Grid.resources.dll"},
                   {d_ + "Bin\\Framework\\Vantrel.Charts.dll", "Bin\\Vantrel.Charts.dll"},
                   {d_ + "Bin\\Framework\\Vantrel.Core.dll", "Bin\\Vantrel.Core.dll"},
                   {demos_ + "GridDemos\\Demo1.cs", "Grid\\Demos\\Demo1.cs"},
                   {demos_ + "GridDemos\\Demo200.cs", "Grid\\Demos\\Demo200.cs"},
                   {demos_ + "ChartsDemos\\Demo17.cs", "Charts\\Demos\\Demo17.cs"},
                   {demos_ + "Data\\sample.dat", "Common\\SamplesData\\sample.dat"}});
  EXPECT_FALSE(Exists(d_ + "Sources\\Grid"));  // no source code by default
  // With two products the licence text lists both names, one per line with the last closed by a
  // full stop, after a UTF-8 byte order mark.
  EXPECT_EQ(vt::test::ReadPlatformFile(d_ + "Support\\eula.txt").value_or(""),
            "\xEF\xBB\xBFLicence for Vantrel Charts\r\nVantrel Grid.\r\nRedistributable: Vantrel.Grid.dll\r\n");

  // The setup copy, and the trace switched to its ".log" with every line.
  EXPECT_EQ(vt::test::ReadPlatformFile(d_ + "suite.exe"), vt::test::ReadPlatformFile(File("suite.exe")));
  std::string log = vt::test::ReadPlatformFile(d_ + "suite.log").value_or("");
  EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
  // The first two texts belong to the start of the run, so finding them shows that lines logged
  // before the switch were carried into the file.
  for (const std::string& text : {std::string("Trace started: "), std::string("!!! QUIET MODE: -R=No -U=No "),
                                  "==[RECONNECT Components to " + d_ + "suite.exe]", std::string("==[Install complete]")})
    EXPECT_NE(log.find(text), std::string::npos) << text;

  EXPECT_EQ(Value(kBundleKey, "RootDirectory")->text, d_);
  EXPECT_EQ(Value(kBundleKey, "Build")->number, 5u);
  EXPECT_EQ(Value(kBundleKey, "SetupFilePath")->text, d_ + "suite.exe");
  // No source code and demos switched on is the default selection, recorded per product.
  for (const char* product : {"Grid", "Charts"}) {
    const std::string key = std::string(kBundleKey) + "\\" + product;
    EXPECT_EQ(Value(key, "SourceCode")->number, 0u) << product;
    EXPECT_EQ(Value(key, "Demos")->number, 1u) << product;
  }
  // Core's assembly is installed above, but Core gets no product key of its own.
  EXPECT_FALSE(KeyExists(std::string(kBundleKey) + "\\Core"));
  EXPECT_EQ(Value(kUninstallKey, "DisplayName")->text, "Vantrel Components 15.2");
  // The path is quoted, so that a folder name with blanks still works as a command.
  EXPECT_EQ(Value(kUninstallKey, "UninstallString")->text, "\"" + d_ + "suite.exe\" /SKIPVERIFY");

  // UpdateToolbox and UpdateInstallers stand on both sides of the file step, so a complete run
  // logs them twice. The cancellation test relies on this. Headings end in 47 equals signs.
  const std::vector<std::string> steps = {
      "==[Install]" + std::string(47, '='),
      ">>>>>>>>>>>>> UpdateProperties", ">>>>>>>>>>>>> UpdateToolbox",   ">>>>>>>>>>>>> UpdateInstallers",
      ">>>>>>>>>>>>> UpdateFiles",      "==[RECONNECT Components to " + d_ + "suite.exe]" + std::string(47, '='),
      ">>>>>>>>>>>>> UpdateToolbox",    ">>>>>>>>>>>>> UpdateInstallers", ">>>>>>>>>>>>> UpdateMenu",
      "---[>>SaveToRegistry]---",       "==[Install complete]" + std::string(47, '=')};
  EXPECT_EQ(RealPassSteps(), steps);
  // Counted over the whole log, not just the real pass, so a counting pass that logged completion
  // would show up here.
  EXPECT_EQ(Count("==[Install complete]"), 1);
  // The assemblies are in the machine's assembly cache, each with its
  // satellites (on the host machine; Wine's own cache keeps another layout).
#ifndef _WIN32
  const std::string cache = vt::base::IncludeTrailingBackslash(vt::base::GetKnownFolder(vt::platform::KnownFolder::Windows)) +
                            "Microsoft.NET\\assembly\\GAC_MSIL\\";
  // The folder name is runtime, version, culture and key token joined by underscores. A neutral
  // assembly has an empty culture, hence the double underscore; the satellite has "de" there.
  for (const char* entry : {"Vantrel.Grid\\v4.0_15.2.5.0__2c96f1ebd897f21a\\Vantrel.Grid.dll",
                            "Vantrel.Grid.resources\\v4.0_15.2.5.0_de_2c96f1ebd897f21a\\Vantrel.Grid.resources.dll",
                            "Vantrel.Charts\\v4.0_15.2.5.0__2c96f1ebd897f21a\\Vantrel.Charts.dll"})
    EXPECT_TRUE(vt::base::FileExists(cache + entry)) << cache + entry;
#endif
  // The real pass ends where the counting pass said it would.
  ASSERT_FALSE(progress.empty());
  // The last report must have position equal to maximum. A step that counts differently in the two
  // passes breaks this.
  EXPECT_EQ(progress.back().first, progress.back().second);
}

TEST_F(SequenceFiles, NamedProductWithSourceCodeAndWithoutDemos) {
  // Naming one product limits the installation to it; the other two arguments reverse both
  // defaults.
  ASSERT_EQ(Install({"Grid", "Demos:no", "SourceCode"}), 0) << DisplayErrors();
  EXPECT_TRUE(Logged("::: !!! QUIET MODE: -R=No -U=No Grid,Demos:no,SourceCode"));
  ExpectInstalled({{d_ + "Tools\\Grid\\Grid-tool.txt", "Grid\\Tools\\Grid-tool.txt"},
                   {d_ + "Sources\\Grid\\Grid.cs", "Src\\Grid\\Grid.cs"}});
  EXPECT_FALSE(Exists(d_ + "Tools\\Charts"));
  EXPECT_FALSE(Exists(d_ + "Sources\\Charts"));
  // Not even the shared sample data is written when demos are off.
  EXPECT_FALSE(Exists(demos_));
  const std::string grid = std::string(kBundleKey) + "\\Grid";
  EXPECT_EQ(Value(grid, "SourceCode")->number, 1u);
  EXPECT_EQ(Value(grid, "Demos")->number, 0u);
  EXPECT_FALSE(KeyExists(std::string(kBundleKey) + "\\Charts"));
  // A single product gives the one-line form of the licence, without the name list.
  EXPECT_EQ(vt::test::ReadPlatformFile(d_ + "Support\\eula.txt").value_or(""),
            "\xEF\xBB\xBFLicence for Vantrel Grid.\r\nRedistributable: Vantrel.Grid.dll\r\n");
}

TEST_F(SequenceFiles, WithoutTheLicenceAcceptedNothingIsInstalled) {
  // The arguments match a normal install except for /EULA:Accept, so exit code 5 comes from the
  // missing licence consent.
  EXPECT_EQ(Run("suite.exe", {"/Q", "/INSTALLPATH=" + install_}), 5);
  EXPECT_FALSE(Exists(install_));
  EXPECT_FALSE(KeyExists(kBundleKey));
  EXPECT_FALSE(Logged("==[Install]"));
  // The run stops before an operation is chosen, not halfway through one.
  EXPECT_FALSE(Logged("!!! OPERATION="));
}

TEST_F(SequenceFiles, ModifyRemovesOneProductAndKeepsTheOther) {
  ASSERT_EQ(Install(), 0) << DisplayErrors();
  // No /INSTALLPATH is given: the folder comes from the existing installation, as the checks below
  // in d_ show.
  ASSERT_EQ(Run("suite.exe", {"/Q", "/EULA:Accept", "Grid:no"}), 0) << DisplayErrors();
  // The logged operation is 0 for this modify run; the tests below see 1 for repair, 2 for update
  // and 3 for uninstall.
  EXPECT_TRUE(Logged("::: !!! OPERATION=0 Sources=No"));
  for (const std::string& gone : {d_ + "Tools\\Grid", d_ + "Support\\Grid", demos_ + "GridDemos"})
    EXPECT_FALSE(Exists(gone)) << gone;
  // Shared files stay as long as one product remains.
  ExpectInstalled({{d_ + "Tools\\Charts\\Charts-tool.txt", "Charts\\Tools\\Charts-tool.txt"},
                   {d_ + "Support\\Charts\\Charts-readme.txt", "Charts\\Support\\Charts-readme.txt"},
                   {d_ + "Tools\\common-tool.txt", "Common\\Tools\\common-tool.txt"},
                   {demos_ + "ChartsDemos\\Demo200.cs", "Charts\\Demos\\Demo200.cs"}});
  EXPECT_FALSE(KeyExists(std::string(kBundleKey) + "\\Grid"));
  EXPECT_TRUE(KeyExists(std::string(kBundleKey) + "\\Charts"));
  // This run was started from the test folder, yet the recorded setup is still the installed copy.
  EXPECT_EQ(Value(kBundleKey, "SetupFilePath")->text, d_ + "suite.exe");
  EXPECT_TRUE(Logged("==[Install complete]"));
}

TEST_F(SequenceFiles, RepairPutsBackDeletedFiles) {
  ASSERT_EQ(Install(), 0) << DisplayErrors();
  // One file from the installation folder and one from the demos, so that the repair has to
  // restore both places.
  for (const std::string& file : {d_ + "Tools\\Grid\\Grid-tool.txt", demos_ + "ChartsDemos\\Demo5.cs"})
    ASSERT_EQ(vt::platform::Files().DeleteFile(file), 0u) << file;
  // With both -U and -R the repair wins.
  ASSERT_EQ(Run("suite.exe", {"/Q", "-U", "-R"}), 0) << DisplayErrors();
  EXPECT_TRUE(Logged("::: !!! OPERATION=1 Sources=No"));
  ExpectInstalled({{d_ + "Tools\\Grid\\Grid-tool.txt", "Grid\\Tools\\Grid-tool.txt"},
                   {demos_ + "ChartsDemos\\Demo5.cs", "Charts\\Demos\\Demo5.cs"}});
  EXPECT_TRUE(KeyExists(std::string(kBundleKey) + "\\Grid"));
}

TEST_F(SequenceFiles, UninstallFromAnotherFolderRemovesEverything) {
  ASSERT_EQ(Install(), 0) << DisplayErrors();
  // The program runs from the test folder, so the installed setup copy is not the running file and
  // can be deleted directly.
  ASSERT_EQ(Run("suite.exe", {"/Q", "-U"}), 0) << DisplayErrors();
  EXPECT_TRUE(Logged("::: !!! OPERATION=3 Sources=No"));
  EXPECT_TRUE(Logged("--- Try to del: " + d_ + "suite.exe"));
  EXPECT_TRUE(Logged("--- DelInstDir - empty"));
  EXPECT_FALSE(Exists(install_));
  EXPECT_FALSE(Exists(demos_));
  // Checks the parent of the version key, which must not be left behind empty.
  EXPECT_FALSE(KeyExists("SOFTWARE\\Vantrel\\Components"));
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(Logged("Install complete"));
  // Nothing may wait for a restart when the setup runs from elsewhere.
  EXPECT_TRUE(PendingDeletions().empty());
  const std::string cache = vt::base::IncludeTrailingBackslash(vt::base::GetKnownFolder(vt::platform::KnownFolder::Windows)) +
                            "Microsoft.NET\\assembly\\GAC_MSIL\\";
  for (const char* name : {"Vantrel.Grid", "Vantrel.Grid.resources", "Vantrel.Charts", "Vantrel.Core"})
    EXPECT_FALSE(Exists(cache + name)) << name;
}

TEST_F(SequenceFiles, UninstallFromTheSetupCopyGoesThroughTheTemporaryFolder) {
  ASSERT_EQ(Install(), 0) << DisplayErrors();
  // A folder of the user's own in the installation folder stays.
  CreateDirectoryChain(d_ + "Notes");
  {
    // The inner block closes the file before the uninstall; it is opened without sharing and would
    // otherwise stay locked.
    std::unique_ptr<vt::platform::IFile> note;
    ASSERT_EQ(vt::platform::Files().OpenFile(d_ + "Notes\\mine.txt", vt::platform::FileAccess::Write,
                                             vt::platform::share::None, vt::platform::FileDisposition::CreateAlways, note),
              0u);
  }
  // Read now, because after the uninstall the copy exists only under a temporary name and can be
  // recognised by its content alone.
  const std::optional<std::string> copy = vt::test::ReadPlatformFile(d_ + "suite.exe");
  ASSERT_TRUE(copy);
  // The full path makes the installed copy the running program, which cannot simply delete itself.
  ASSERT_EQ(Run(d_ + "suite.exe", {"/Q", "-U"}), 0) << DisplayErrors();

  EXPECT_FALSE(Exists(d_ + "suite.exe"));
  EXPECT_FALSE(Exists(d_ + "suite.log"));
  EXPECT_FALSE(Exists(d_ + "Tools"));
  EXPECT_TRUE(Exists(d_ + "Notes\\mine.txt"));
  // Every file went to a temporary name that is deleted at the next restart.
  std::vector<std::string> moved;
  for (const auto& line : Lines()) {
    // The mark is 22 characters long, so at + 22 is where the temporary path begins.
    size_t at = line.find(" --- MarkForDeleting: ");
    if (at != std::string::npos) moved.push_back(line.substr(at + 22));
  }
  // Two files take this way: the setup copy and its log.
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_TRUE(Logged("--- ImmediateDeleting: " + d_ + "suite.exe"));
  bool copyFound = false;
  for (const std::string& temporary : moved) {
    EXPECT_TRUE(PendingDeletion(temporary)) << temporary;
    EXPECT_TRUE(vt::StartsText(GetTempDirectory() + "VT", temporary)) << temporary;
    // The order of the two is not assumed; one match is enough. A file that cannot be read does
    // not match, since copy is known to hold a value.
    copyFound = copyFound || vt::test::ReadPlatformFile(temporary) == copy;
  }
  EXPECT_TRUE(copyFound);
  EXPECT_TRUE(Logged("--- immediate deleting"));
  // The user's folder keeps the installation folder, which is never marked
  // for deletion while it holds anything.
  EXPECT_TRUE(Logged("--- InstallDir kept by: " + d_ + "Notes"));
  EXPECT_TRUE(Logged("--- InstallDir is not empty"));
  EXPECT_FALSE(PendingDeletion(install_));
  EXPECT_FALSE(KeyExists(kBundleKey));
  // CleanMachine drops the registry entries but not these files, so the test removes them itself.
  for (const std::string& temporary : moved) vt::platform::Files().DeleteFile(temporary);
}

TEST_F(SequenceFiles, UninstallFromTheSetupCopyOnAnotherDriveLeavesItToTheRestart) {
  // The test folder lies on Z:, the temporary folder on C:.
  install_ = dir_ + "\\other-drive\\Vantrel";
  d_ = install_ + "\\";
  ASSERT_EQ(Install(), 0) << DisplayErrors();
  ASSERT_EQ(Run(d_ + "suite.exe", {"/Q", "-U"}), 0) << DisplayErrors();
  EXPECT_FALSE(Exists(d_ + "Tools"));
  // A rename cannot cross drives, so the files keep their own names in the installation folder and
  // are registered under them.
  for (const char* name : {"suite.exe", "suite.log"}) {
    EXPECT_TRUE(Exists(d_ + name)) << name;
    EXPECT_TRUE(PendingDeletion(d_ + name)) << name;
  }
  EXPECT_EQ(Count("--- MarkFileForDeleting"), 2);
  EXPECT_FALSE(Logged("immediate deleting"));
  // The folder goes at the restart too, after its files.
  const std::vector<std::string> pending = PendingDeletions();
  ASSERT_FALSE(pending.empty());
  // The list is made of pairs, a path and an empty target for deletion, so the last path is at
  // size() - 2. The folder has to be last because it can be deleted only when empty.
  EXPECT_TRUE(vt::SameText(pending[pending.size() - 2], "\\??\\" + install_)) << pending[pending.size() - 2];
  EXPECT_FALSE(KeyExists(kBundleKey));
}

TEST_F(SequenceFiles, UpdateFromAnOlderVersion) {
  // Build 4 is installed first, with a file that build 5 does not have.
  ASSERT_EQ(Install({}, "old.exe"), 0) << DisplayErrors();
  ExpectInstalled({{d_ + "Tools\\Grid\\old-only.txt", "Grid\\Tools\\old-only.txt"}}, "payload-4");
  // An older version installed makes any quiet run an update, without the
  // licence asked for again.
  ASSERT_EQ(Run("suite.exe", {"/Q", "-U"}), 0) << DisplayErrors();
  // The same -U gives operation 3 when the installed version is the setup's own; here it must not
  // uninstall.
  EXPECT_TRUE(Logged("::: !!! OPERATION=2 Sources=No"));
  std::vector<std::string> operations;
  // Keeps the headings of the operations and drops the step lines; RECONNECT is left out because
  // it is not an operation.
  for (const auto& step : RealPassSteps())
    if (step.compare(0, 3, "==[") == 0 && step.find("RECONNECT") == std::string::npos) operations.push_back(step);
  const std::string tail(47, '=');
  // The update contains an uninstall followed by an install, and completion is logged once, at the
  // end.
  EXPECT_EQ(operations, (std::vector<std::string>{"==[Update]" + tail, "==[Uninstall]" + tail, "==[Install]" + tail,
                                                  "==[Install complete]" + tail}));
  ExpectInstalled({{d_ + "Tools\\Grid\\Grid-tool.txt", "Grid\\Tools\\Grid-tool.txt"},
                   {demos_ + "GridDemos\\Demo3.cs", "Grid\\Demos\\Demo3.cs"}});
  EXPECT_FALSE(Exists(d_ + "Tools\\Grid\\old-only.txt"));
  // The uninstall half keeps the older installation's folder and keys: its
  // setup copy stays, the bundle key now names the new one.
  EXPECT_EQ(vt::test::ReadPlatformFile(d_ + "old.exe"), vt::test::ReadPlatformFile(File("old.exe")));
  EXPECT_EQ(vt::test::ReadPlatformFile(d_ + "suite.exe"), vt::test::ReadPlatformFile(File("suite.exe")));
  EXPECT_EQ(Value(kBundleKey, "Build")->number, 5u);
  EXPECT_EQ(Value(kBundleKey, "SetupFilePath")->text, d_ + "suite.exe");
  EXPECT_EQ(Value(kUninstallKey, "DisplayVersion")->text, "15.2.5");
}

TEST_F(SequenceFiles, NestedSetupIsWrittenOutAndReconnected) {
  ASSERT_EQ(Install({}, "nested.exe"), 0) << DisplayErrors();
  // The inner setup is stored under a name with its version, not as suite.exe, though its bytes
  // equal that file.
  const std::string copy = d_ + "VantrelComponents-15.2.5.exe";
  EXPECT_EQ(vt::test::ReadPlatformFile(copy), vt::test::ReadPlatformFile(File("suite.exe")));
  EXPECT_TRUE(Logged("==[RECONNECT Components to " + copy + "]"));
  EXPECT_TRUE(Logged("::: Connect to " + copy + " data: Yes"));
  // The outer setup leaves no copy of itself; the inner one takes its place in the registry and
  // names the log.
  EXPECT_FALSE(Exists(d_ + "nested.exe"));
  ExpectInstalled({{d_ + "Tools\\Grid\\Grid-tool.txt", "Grid\\Tools\\Grid-tool.txt"}});
  EXPECT_EQ(Value(kBundleKey, "SetupFilePath")->text, copy);
  EXPECT_TRUE(Exists(d_ + "VantrelComponents-15.2.5.log"));
}

TEST_F(SequenceFiles, CustomToolsRunAndTheirFailuresAreReported) {
  // Bare names its program by a bare name: it is not looked for in the
  // current folder or beside the setup.
  for (const char* key : {"SOFTWARE\\VantrelTest\\Good", "SOFTWARE\\VantrelTest\\Bad", "SOFTWARE\\VantrelTest\\Bare"}) {
    // The keys bring the tools in: without them the same installation returns 0 in the other
    // tests. CleanMachine removes them afterwards.
    std::unique_ptr<vt::platform::IRegKey> handle;
    ASSERT_EQ(vt::platform::Registry().CreateKey(key, RegView::Default, handle), 0u);
  }
  // A failed tool makes the exit code 1 but does not stop the installation, which still logs its
  // completion below.
  EXPECT_EQ(Install(), 1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Bad installer failed",
                                                "Bare installer failed - \"tool.exe\" is not a full path"}));
  EXPECT_TRUE(vt::test::ReadPlatformFile(d_ + "Tools\\good.log").has_value()) << "the good tool did not run";
  // The refused program is counted too, so there are three lines for the good, the bad and the
  // bare tool.
  EXPECT_EQ(Count("::: ExecuteApp: "), 3);
  EXPECT_TRUE(Logged("::: Program not started - \"tool.exe\" is not a full path"));
  EXPECT_TRUE(Logged("==[Install complete]"));
}

TEST_F(SequenceFiles, CancelDuringTheFileStepSkipsEveryLaterStep) {
  // Fetched and held before the run, so that the program's read of the control pipe waits until
  // the test feeds it.
  auto control = fake_.Pipes().Get("\\\\.\\pipe\\ctl");
  control->HoldReads();
  bool fed = false, terminated = false;
  prepare_ = [&](TSetupEngine& engine) {
    engine.OnMessage = [&](TSetupEngine& sender, const TSetupMessage& message) {
      // Acts on the first extracted file alone; later messages must not feed the pipe again.
      if (message.Kind != msgkind::FileExtracted || fed) return;
      fed = true;
      control->Feed(1);  // the parent cancels
      // Holds the file step here until the cancellation has arrived, for at most 1000 times 10 ms,
      // about 10 seconds. Without the wait more files could be extracted first and the checks
      // below would depend on timing.
      for (int i = 0; i < 1000 && !sender.Terminated; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Kept in a local because the engine is out of reach once Run has returned.
      terminated = sender.Terminated;
    };
  };
  // Calls Run directly because the quiet switch differs: it names the report pipe and then the
  // control pipe, whose name matches the one fetched above.
  const int code = Run("suite.exe", {"/Q:rep;ctl", "/EULA:Accept", "/INSTALLPATH=" + install_});
  ASSERT_TRUE(fed);
  ASSERT_TRUE(terminated);
  // Cancelling is not an error in itself: the code is 1 only if errors were listed.
  EXPECT_EQ(code, Errors().empty() ? 0 : 1);
  EXPECT_FALSE(Logged("Install complete"));
  EXPECT_FALSE(Logged("==[Terminate]"));  // a run with a report pipe does not log it
  const std::vector<std::string> steps = RealPassSteps();
  // Once instead of the two times of a complete run, so the second round after the files was
  // skipped.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), ">>>>>>>>>>>>> UpdateToolbox"), 1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), ">>>>>>>>>>>>> UpdateInstallers"), 1);
  EXPECT_FALSE(Logged("assembly cache"));  // UpdateAssemblies did not run
  EXPECT_FALSE(Logged("UpdateMenu"));
  EXPECT_FALSE(Logged("SaveToRegistry"));
  // The installation is recorded as begun and unfinished, with an uninstall
  // entry that starts the setup copy; no product is recorded.
  ASSERT_TRUE(Value(kBundleKey, "Incomplete"));
  EXPECT_EQ(Value(kBundleKey, "Incomplete")->number, 1u);
  EXPECT_EQ(Value(kBundleKey, "RootDirectory")->text, d_);
  for (const char* product : {"Components", "Grid", "Charts", "Core"})
    EXPECT_FALSE(KeyExists(std::string(kBundleKey) + "\\" + product)) << product;
  ASSERT_TRUE(Value(kUninstallKey, "UninstallString"));
  EXPECT_EQ(Value(kUninstallKey, "UninstallString")->text, "\"" + d_ + "suite.exe\" /SKIPVERIFY");
  EXPECT_TRUE(Exists(d_ + "suite.exe"));
  // The licence text and this demo come after the point of cancellation, so neither may exist.
  EXPECT_FALSE(Exists(d_ + "Support\\eula.txt"));
  EXPECT_FALSE(Exists(demos_ + "GridDemos\\Demo150.cs"));
}

}  // namespace
