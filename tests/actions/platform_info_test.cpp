#include <gtest/gtest.h>

#include "base/file_operations.h"
#include "actions/platform_info.h"
#include "config/config_fixture.h"
#include "support/recording_platform.h"
#include "support/test_platform.h"

namespace vt::actions {
namespace {

const std::string kNetKey = "SOFTWARE\\Microsoft\\.NETFramework";
const std::string kNdpKey = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
const std::string kVsKey = "SOFTWARE\\Microsoft\\VisualStudio";
const std::string kWdExpress = "SOFTWARE\\Microsoft\\WDExpress";

void MakeFile(const std::string& path) {
  base::CreateDirectoryChain(base::ExtractFilePath(path));
  std::unique_ptr<platform::IFile> file;
  ASSERT_EQ(platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::All,
                                       platform::FileDisposition::CreateAlways, file),
            platform::err::Success)
      << path;
}

TEST(PlatformInfo, EditionsFollowTheTargetedVersions) {
  struct Case {
    const char* ids;
    std::vector<std::string> full, express;
  } cases[] = {
      {"VS110;VS140;", {"11.0", "14.0"},
       {"VWDExpress\\11.0", "WDExpress\\11.0", "VSWinExpress\\11.0", "VWDExpress\\14.0", "WDExpress\\14.0", "VSWinExpress\\14.0"}},
      {"VS100", {"10.0"}, {"VBExpress\\10.0", "VCSExpress\\10.0", "VJSExpress\\10.0", "VWDExpress\\10.0"}},
      {"XVS120Y", {"12.0"}, {"VWDExpress\\12.0", "WDExpress\\12.0", "VSWinExpress\\12.0"}},  // a substring test
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids);
    TNet4PlatformInfo info(c.ids);
    std::vector<std::string> full, express;
    for (const TIdeEdition& e : info.IdeEditions) {
      full.push_back(e.RegistryKey);
      EXPECT_EQ(e.DisplayName, "Microsoft Visual Studio .NET");
      EXPECT_EQ(e.ExecutableName, "devenv.exe");
    }
    for (const TIdeEdition& e : info.ExpressEditions) express.push_back(e.RegistryKey);
    EXPECT_EQ(full, c.full);
    EXPECT_EQ(express, c.express);
    EXPECT_EQ(info.FrameworkVersions, std::vector<std::string>{"v4.0"});
    EXPECT_EQ(RequiredFrameworksText(info), "v4.0");
    EXPECT_EQ(info.ArchitectureText(), "msil");
    EXPECT_EQ(info.AssemblyFoldersKey, "\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\");
  }
}

TEST(PlatformInfo, Wow64DetectionLogsWhatWentWrong) {
  using Outcome = platform::Wow64Check::Outcome;
  struct Case {
    platform::Wow64Check check;
    bool expected;
    const char* line;  // the level-8 line, or null for none
  } cases[] = {
      {{Outcome::Answered, 0, true}, true, nullptr},
      {{Outcome::Answered, 0, false}, false, nullptr},
      {{Outcome::FunctionMissing, 0, true}, false, "IsWow64Process address failed"},
      {{Outcome::CallFailed, 5, true}, false, "IsWow64Process call failed - 5"},
  };
  for (const Case& c : cases) {
    test::ScopedRecordingPlatform fake;
    fake.System().wow64 = c.check;
    EXPECT_EQ(TNet4PlatformInfo("VS140").IsWow64, c.expected);
    bool logged = false;
    for (const std::string& line : base::TTraceLog::Instance().LogLines())
      if (line.find("IsWow64Process") != std::string::npos) {
        logged = true;
        EXPECT_NE(c.line, nullptr) << line;
        if (c.line) {
          EXPECT_EQ(line.substr(line.size() - std::string(c.line).size()), c.line);
        }
        EXPECT_NE(line.find(" ::: "), std::string::npos) << line;
      }
    EXPECT_EQ(logged, c.line != nullptr);
  }
}

// A machine with .NET 4 (framework folder, policy values, setup key) and
// IDE keys; the machine's own keys are put back afterwards.
class NetMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::ScratchDirectory() + "\\Framework\\";
    test::SetValue(kNetKey, "InstallRoot", platform::RegValue::String(root));
    test::DeleteKey(kNetKey + "\\Policy\\v4.0");
    test::SetValue(kNetKey + "\\Policy\\v4.0", "30319", platform::RegValue::String("30319-30319"));
    test::SetValue(kNetKey + "\\Policy\\v4.0", "20506", platform::RegValue::String("20506"));
    base::CreateDirectoryChain(root + "v4.0.30319");
    base::CreateDirectoryChain(root + "v4.0.20506");  // exists, but not the 4.0.30319 runtime
    test::DeleteKey(kNdpKey);
    test::DeleteKey(kVsKey + "\\11.0");
    test::DeleteKey(kVsKey + "\\14.0");
    test::DeleteKey(kWdExpress + "\\14.0");
  }
  std::string root;
  test::KeySnapshot net{kNetKey}, ndp{kNdpKey}, vs11{kVsKey + "\\11.0"}, vs14{kVsKey + "\\14.0"},
      wd14{kWdExpress + "\\14.0"};
};

TEST_F(NetMachine, FindsFrameworkToolsAndIdes) {
  MakeFile(root + "v4.0.30319\\InstallUtil.exe");
  test::SetValue(kNdpKey, "Install", platform::RegValue::Dword(1));
  test::SetValue(kNdpKey, "Version", platform::RegValue::String("4.6.01055"));
  test::SetValue(kNdpKey, "InstallPath", platform::RegValue::String(root + "v4.0.30319\\"));
  const std::string ide11 = test::ScratchDirectory() + "\\VS11\\";
  MakeFile(ide11 + "devenv.exe");
  test::SetValue(kVsKey + "\\11.0", "InstallDir", platform::RegValue::String(ide11));
  test::SetValue(kVsKey + "\\14.0", "InstallDir", platform::RegValue::String(test::ScratchDirectory()));  // no devenv.exe
  const std::string express = test::ScratchDirectory() + "\\WD14";
  MakeFile(express + "\\WDExpress.exe");
  test::SetValue(kWdExpress + "\\14.0", "InstallDir", platform::RegValue::String(express));

  test::LogCapture log;
  TNet4PlatformInfo info("VS110;VS140;");
  TNetTools tools;
  tools.Attach(info);
  EXPECT_EQ(tools.Platform, &info);
  EXPECT_EQ(tools.FrameworkDirectories, std::vector<std::string>{root + "v4.0.30319\\"});
  EXPECT_TRUE(IsNetInstalled(tools));
  EXPECT_EQ(tools.NgenPath, root + "v4.0.30319\\ngen.exe");
  EXPECT_EQ(tools.InstallUtilPath, root + "v4.0.30319\\InstallUtil.exe");
  EXPECT_EQ(tools.InstalledIdes, (std::vector<std::string>{ide11 + "devenv.exe", express + "\\WDExpress.exe"}));
  EXPECT_TRUE(log.HasLineEnding("Framework versions:"));
  EXPECT_TRUE(log.HasLineEnding(root + "v4.0.30319\\ - Yes"));
  EXPECT_TRUE(log.HasLineEnding(root + "v4.0.20506\\ - No"));

  LogNetTools(tools);
  EXPECT_TRUE(log.HasLineEnding("Paths state:"));
  EXPECT_TRUE(log.HasLineEnding("installutil=" + tools.InstallUtilPath));
  EXPECT_TRUE(log.HasLineEnding("Installed VS=" + ide11 + "devenv.exe"));
}

TEST_F(NetMachine, NgenOnlyFor45And46) {
  struct Case {
    uint32_t install;
    const char* version;
    bool ngen;
  } cases[] = {
      {1, "4.6.01055", true}, {1, "4.5.51209", true}, {1, "4.0.30319", false}, {0, "4.6.01055", false}, {1, "4.7.02053", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    test::SetValue(kNdpKey, "Install", platform::RegValue::Dword(c.install));
    test::SetValue(kNdpKey, "Version", platform::RegValue::String(c.version));
    test::SetValue(kNdpKey, "InstallPath", platform::RegValue::String("C:\\NET\\"));
    TNet4PlatformInfo info("");
    TNetTools tools;
    tools.Attach(info);
    EXPECT_EQ(tools.NgenPath, c.ngen ? "C:\\NET\\ngen.exe" : "");
  }
}

TEST_F(NetMachine, NothingWithoutTheNet4Folder) {
  test::DeleteKey(kNetKey + "\\Policy\\v4.0");
  TNet4PlatformInfo info("VS110");
  TNetTools tools;
  tools.Attach(info);
  EXPECT_FALSE(IsNetInstalled(tools));
  EXPECT_EQ(tools.InstallUtilPath, "");
  EXPECT_EQ(tools.NgenPath, "");
  EXPECT_TRUE(tools.InstalledIdes.empty());
}

TEST(PlatformInfo, WindowsVersionTest) {
  platform::OsVersion os = platform::System().GetOsVersion();
  EXPECT_TRUE(IsWindowsAtLeast(os.major, os.minor));
  EXPECT_TRUE(IsWindowsAtLeast(os.major, 0));
  EXPECT_FALSE(IsWindowsAtLeast(os.major, os.minor + 1));
  EXPECT_FALSE(IsWindowsAtLeast(os.major + 1, 0));
  if (os.major > 0) {
    EXPECT_TRUE(IsWindowsAtLeast(os.major - 1, 99));
  }
}

TEST(PlatformInfo, AssemblyFolders) {
  const std::string foldersKey = "SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx";
  test::KeySnapshot saved(foldersKey);
  TNet4PlatformInfo info("");
  config::TBundleAttributes attributes;
  attributes.PublishedName = "Components";
  config::TBundlePaths paths;
  paths.Attributes = &attributes;
  paths.SetInstallDir("C:\\Vantrel\\Components");
  const std::string entry = foldersKey + "\\Vantrel Components 15.2";

  test::DeleteKey(foldersKey);  // no .NET 4: nothing is written
  info.RegisterAssemblyFolder(platform::Registry(), "Vantrel Components 15.2", paths);
  EXPECT_FALSE(test::KeyExists(entry));

  test::CreateKey(foldersKey);
  test::SetValue(foldersKey + "\\Other", "", platform::RegValue::String("C:\\Other\\"));
  info.RegisterAssemblyFolder(platform::Registry(), "Vantrel Components 15.2", paths);
  EXPECT_EQ(test::GetValue(entry, "").text, "C:\\Vantrel\\Components\\Bin\\Framework\\");
  info.UnregisterAssemblyFolder(platform::Registry(), "Vantrel Components 15.2");
  EXPECT_FALSE(test::KeyExists(entry));
  info.UnregisterAssemblyFolder(platform::Registry(), "");  // never the whole list
  EXPECT_TRUE(test::KeyExists(foldersKey + "\\Other"));
}

}  // namespace
}  // namespace vt::actions
