// The products' installers: the InstallUtil.exe arguments, which products run
// them in which direction, and what a failing installer leaves. InstallUtil.exe
// is the recorder test program placed in the machine.
#include <gtest/gtest.h>

#include <memory>

#include "actions/installers.h"
#include "base/file_operations.h"
#include "base/trace_log.h"
#include "config/config_fixture.h"
#include "platform/platform.h"
#include "support/test_platform.h"

namespace vt::actions {
namespace {

using config::TBundle;
using config::TLibrary;

class Events : public base::IEngineEvents {
 public:
  void StepWeight(const std::string& name, int32_t weight) override {
    weights.push_back(name + "=" + std::to_string(weight));
  }
  void Message(uint8_t kind, const std::string& text) override { messages.push_back(std::to_string(kind) + ":" + text); }
  void FileEvent(const std::string&, bool) override {}
  void DownloadPieceDone() override {}
  int RetryQuery() override { return 0; }
  bool IsTerminated() const override { return false; }
  std::vector<std::string> weights, messages;
};

std::string ReadText(const std::string& path) {
  std::unique_ptr<platform::IFile> file;
  if (platform::Files().OpenFile(path, platform::FileAccess::Read, platform::share::All,
                                 platform::FileDisposition::OpenExisting, file) != platform::err::Success)
    return {};
  int64_t size = 0;
  file->GetSize(size);
  std::string text(static_cast<size_t>(size), '\0');
  uint32_t done = 0;
  file->Read(text.data(), static_cast<uint32_t>(text.size()), done);
  return text;
}

const std::string kGrid = test::ProductXml(
    "Grid", "<PublicName>Grid</PublicName><DemosName>GridDemos</DemosName>", {"Data"},
    "<Registrations>"
    "<Registration RegistrationType=\"Installer\" FileName=\"Sys\\Grid.Setup.dll\"/>"
    "<Registration RegistrationType=\"Assembly\" FileName=\"Bin\\Grid.dll\"/>"
    "<Registration RegistrationType=\"WizardInstaller\" FileName=\"Sys\\Grid.Wizard.dll\"/>"
    "</Registrations><Mapping>"
    "<CopyItem Source=\"Sys\\Grid.Wizard.dll\" DestTemplate=\"[VTASSEMBLY]\\Wizard\"/>"
    "</Mapping>");
const std::string kData = test::ProductXml(
    "Data", nullptr, {},
    "<Registrations><Registration RegistrationType=\"Installer\" FileName=\"Sys\\Data.Setup.dll\"/></Registrations>");

class Installers : public ::testing::Test {
 protected:
  void SetUp() override {
    base::TTraceLog::Instance().ResetForTesting();
    bundle_ = &test::AddBundle(engine_.bundles, test::SetupXml(kGrid + kData));
    dir_ = test::ScratchDirectory();
    bundle_->Paths.SetInstallDir(dir_ + "\\Install\\");
    installUtil_ = dir_ + "\\Framework\\InstallUtil.exe";
    base::CreateDirectoryChain(dir_ + "\\Framework");
    ASSERT_TRUE(test::PlaceRecorder(installUtil_));
    record_ = dir_ + "\\record.txt";
    test::SetEnvironment("VT_RECORD_FILE", test::PathForPrograms(record_));
    // The installer assemblies, where the file actions put them.
    for (const char* file : {"System\\Grid.Setup.dll", "Bin\\Framework\\Wizard\\Grid.Wizard.dll", "System\\Data.Setup.dll"})
      Place(file);
  }
  void Place(const std::string& file) {
    const std::string path = dir_ + "\\Install\\" + file;
    base::CreateDirectoryChain(base::ExtractFilePath(path));
    base::WriteWholeFile(path, "installer");
  }
  void TearDown() override {
    test::SetEnvironment("VT_RECORD_FILE", "");
    test::SetEnvironment("VT_RECORD_EXIT", "");
  }
  TLibrary& Object(const std::string& name) { return *bundle_->Libraries->FindByName(name); }
  // Marks the core files of Grid (and with it Data) installed and selected as given.
  void SetCoreFiles(bool installed, bool selected) {
    auto& grid = *test::ProductNamed(*bundle_, "Grid");
    grid.CoreFiles.SetInstalled(installed);
    if (selected)
      grid.CoreFiles.SetSelected(true);
    else
      grid.CoreFiles.Clear();
  }
  // The command lines InstallUtil.exe was run with, without the program itself.
  std::vector<std::string> Runs() const {
    std::vector<std::string> runs;
    const std::string lead = "InstallUtil.exe \"" + installUtil_ + "\" ";
    std::string text = ReadText(record_);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      runs.push_back(line.compare(0, lead.size(), lead) == 0 ? line.substr(lead.size()) : "?" + line);
    }
    return runs;
  }
  test::FakeEngine engine_;
  TBundle* bundle_ = nullptr;
  std::string dir_, installUtil_, record_;
  Events events_;
};

TEST_F(Installers, ArgumentsNameFoldersVersionProductAndDemos) {
  const std::string tail =
      "/LogToConsole=true /LogFile= /ShowCallStack /InstallDir=\"C:\\I\" /DemosDir=\"C:\\D\" /Version=\"15.2.5\" ";
  struct Case {
    const char* object;
    int direction;
    std::string expected;
  } cases[] = {
      {"Grid", direction::Install, tail + "/Component=\"Grid\" /DemosName=\"GridDemos\" \"C:\\S\\x.dll\""},
      {"Grid", direction::Uninstall, "/u " + tail + "/Component=\"Grid\" /DemosName=\"GridDemos\" \"C:\\S\\x.dll\""},
      // A library has no demos of its own.
      {"Data", direction::Install, tail + "/Component=\"Data\" /DemosName=\"\" \"C:\\S\\x.dll\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InstallerArguments(Object(c.object), "C:\\S\\x.dll", c.direction, "C:\\I\\", "C:\\D\\"), c.expected)
        << c.object << " " << c.direction;
}

TEST_F(Installers, InstallersRunWhenTheCoreFilesComeOrGo) {
  const config::TBundlePaths& paths = bundle_->Paths;
  const std::string folders = "/InstallDir=\"" + base::ExcludeTrailingBackslash(paths.InstallDir()) +
                              "\" /DemosDir=\"" + base::ExcludeTrailingBackslash(paths.DemosDir()) + "\"";
  const std::string common = "/LogToConsole=true /LogFile= /ShowCallStack " + folders + " /Version=\"15.2.5\" ";
  const std::string gridSetup = "/Component=\"Grid\" /DemosName=\"GridDemos\" \"" + paths.SystemDir() + "Grid.Setup.dll\"";
  const std::string gridWizard = "/Component=\"Grid\" /DemosName=\"GridDemos\" \"" + paths.FrameworkDir() +
                                 "Wizard\\Grid.Wizard.dll\"";
  const std::string dataSetup = "/Component=\"Data\" /DemosName=\"\" \"" + paths.SystemDir() + "Data.Setup.dll\"";
  struct Case {
    const char* label;
    bool installed, selected;
    int mode, direction;
    std::vector<std::string> runs;
    std::vector<std::string> messages;
  } cases[] = {
      {"install", false, true, config::mode::Install, direction::Install,
       {common + gridSetup, common + gridWizard, common + dataSetup},
       {"4:Installing Grid", "4:Installing Grid", "4:Installing Data"}},
      {"uninstall", true, false, config::mode::Remove, direction::Uninstall,
       {"/u " + common + gridSetup, "/u " + common + gridWizard, "/u " + common + dataSetup},
       {"4:Uninstalling Grid", "4:Uninstalling Grid", "4:Uninstalling Data"}},
      // The wrong direction for the change, or nothing changes: nothing runs.
      {"install form while removing", true, false, config::mode::Remove, direction::Install, {}, {}},
      {"nothing changes", true, true, config::mode::Modify, direction::Uninstall, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetCoreFiles(c.installed, c.selected);
    platform::Files().DeleteFile(record_);
    events_ = Events();
    for (const char* name : {"Grid", "Data"})
      RunInstallers(Object(name), *bundle_, c.mode, c.direction, installUtil_, &events_, false);
    EXPECT_EQ(Runs(), c.runs);
    EXPECT_EQ(events_.messages, c.messages);
    EXPECT_EQ(events_.weights, std::vector<std::string>(c.runs.size(), "ExecuteInstaller=3"));
  }
}

TEST_F(Installers, CountingPassAddsTheWeightsAndRunsNothing) {
  SetCoreFiles(false, true);
  RunInstallers(Object("Grid"), *bundle_, config::mode::Install, direction::Install, installUtil_, &events_, true);
  EXPECT_EQ(events_.weights, (std::vector<std::string>{"ExecuteInstaller=3", "ExecuteInstaller=3"}));
  EXPECT_TRUE(events_.messages.empty());
  EXPECT_TRUE(Runs().empty());
}

TEST_F(Installers, AFailingInstallerIsReportedAndTheNextOneRuns) {
  SetCoreFiles(false, true);
  struct Case {
    std::string installUtil;
    const char* exit;
    size_t runs;
    std::string why;  // what the errors say is missing
  } cases[] = {
      {installUtil_, "1", 3, ""},  // every installer fails with exit code 1
      // No InstallUtil.exe on the machine: none can start.
      {"", "", 0, " - InstallUtil.exe was not found"},
      // A bare name would be found in the current folder or beside the setup.
      {"InstallUtil.exe", "", 0, " - \"InstallUtil.exe\" is not a full path"},
      {dir_ + "\\Gone\\InstallUtil.exe", "", 0, " - " + dir_ + "\\Gone\\InstallUtil.exe does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installUtil);
    platform::Files().DeleteFile(record_);
    test::SetEnvironment("VT_RECORD_EXIT", c.exit);
    test::LogCapture capture;
    for (const char* name : {"Grid", "Data"})
      RunInstallers(Object(name), *bundle_, config::mode::Install, direction::Install, c.installUtil, &events_, false);
    EXPECT_EQ(Runs().size(), c.runs);
    std::vector<std::string> errors = base::TTraceLog::Instance().ErrorList();
    ASSERT_GE(errors.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(errors.end() - 3, errors.end()),
              (std::vector<std::string>{"Grid installer failed" + c.why, "Grid installer failed" + c.why,
                                        "Data installer failed" + c.why}));
    if (!c.why.empty()) {
      EXPECT_TRUE(capture.HasLineEnding("Installer not run" + c.why));
    }
  }
}

TEST_F(Installers, AnInstallerAssemblyThatIsNotThereIsNotRun) {
  SetCoreFiles(false, true);
  const std::string gone = dir_ + "\\Install\\System\\Grid.Setup.dll";
  platform::Files().DeleteFile(gone);
  for (const char* name : {"Grid", "Data"})
    RunInstallers(Object(name), *bundle_, config::mode::Install, direction::Install, installUtil_, &events_, false);
  // The wizard installer of Grid and the installer of Data run.
  EXPECT_EQ(Runs().size(), 2u);
  EXPECT_EQ(base::TTraceLog::Instance().ErrorList(),
            std::vector<std::string>{"Grid installer failed - " + gone + " does not exist"});
}

}  // namespace
}  // namespace vt::actions
