// Start-menu shortcuts: which menu items get links, what the links hold
// (target, working folder, icon, arguments, application identity, the
// localised name of the demo sources), the ".url" copies, and the removal
// that takes the folders left empty with it. The links are saved by the
// build's platform (host: .lnk files; Windows: the shell's link object); a
// spy in front of it records what the core asked for.
#include <gtest/gtest.h>

#include <memory>

#include "actions/shortcuts.h"
#include "base/file_operations.h"
#include "base/trace_log.h"
#include "config/config_fixture.h"
#include "platform/platform.h"
#include "support/recording_platform.h"
#include "support/test_platform.h"

namespace vt::actions {
namespace {

using platform::ErrorCode;

// Holds a copy of the link as it was requested, so the tests can examine it after the caller's
// object is gone.
struct SavedLink {
  std::string path;
  platform::ShellLink link;
};

// Forwards every call to the real file system and records the shell link calls.
class LinkSpy : public platform::IFileSystem {
 public:
  // Keeps a reference and does not own the inner file system, which must outlive the spy.
  explicit LinkSpy(platform::IFileSystem& inner) : inner_(inner) {}
  std::vector<SavedLink> saved;
  // An entry of the first list reads "file name=module,id", and one of the second is the bare file
  // name. Folders are cut off in both.
  std::vector<std::string> localized, unlocalized;

  // Calls that are merely forwarded still act on the disk, so the tests can check files and
  // folders as well as the recorded lists.
  ErrorCode OpenFile(const std::string& p, platform::FileAccess a, uint32_t s, platform::FileDisposition d,
                     std::unique_ptr<platform::IFile>& f) override {
    return inner_.OpenFile(p, a, s, d, f);
  }
  uint32_t GetAttributes(const std::string& p, ErrorCode* e) override { return inner_.GetAttributes(p, e); }
  ErrorCode GetLinkCount(const std::string& p, uint32_t& n) override { return inner_.GetLinkCount(p, n); }
  ErrorCode SetAttributes(const std::string& p, uint32_t a) override { return inner_.SetAttributes(p, a); }
  ErrorCode CreateDirectory(const std::string& p) override { return inner_.CreateDirectory(p); }
  ErrorCode RemoveDirectory(const std::string& p) override { return inner_.RemoveDirectory(p); }
  ErrorCode DeleteFile(const std::string& p) override { return inner_.DeleteFile(p); }
  ErrorCode CopyFile(const std::string& s, const std::string& d) override { return inner_.CopyFile(s, d); }
  ErrorCode MoveFile(const std::string& s, const std::string& d) override { return inner_.MoveFile(s, d); }
  ErrorCode MarkDeleteAtRestart(const std::string& p) override { return inner_.MarkDeleteAtRestart(p); }
  ErrorCode DeleteLink(const std::string& p) override { return inner_.DeleteLink(p); }
  ErrorCode FindFiles(const std::string& p, std::vector<platform::FindData>& e) override {
    return inner_.FindFiles(p, e);
  }
  int ShellDelete(const std::string& p) override { return inner_.ShellDelete(p); }
  ErrorCode GetKnownFolder(platform::KnownFolder f, std::string& p) override { return inner_.GetKnownFolder(f, p); }
  ErrorCode GetTempDirectory(std::string& p) override { return inner_.GetTempDirectory(p); }
  ErrorCode CreateTempFile(const std::string& d, const std::string& x, std::string& p) override {
    return inner_.CreateTempFile(d, x, p);
  }
  ErrorCode GetCurrentDirectory(std::string& p) override { return inner_.GetCurrentDirectory(p); }
  ErrorCode FreeDiskBytes(const std::string& f, uint64_t& b) override { return inner_.FreeDiskBytes(f, b); }
  std::string GetVersionString(const std::string& p, const std::string& n) override {
    return inner_.GetVersionString(p, n);
  }
  platform::ShellLinkResult SaveShellLink(const std::string& p, const platform::ShellLink& l) override {
    // The request is recorded before the save is tried, so an entry doesn't prove that the link
    // was written. The tests check for the file separately.
    saved.push_back({p, l});
    return inner_.SaveShellLink(p, l);
  }
  ErrorCode SetLocalizedName(const std::string& p, const std::string& m, int32_t id) override {
    // Records the request, passes it on and reports success whatever the platform answers. The
    // core therefore behaves the same on platforms that can't store a localised name.
    localized.push_back(base::ExtractFileName(p) + "=" + m + "," + std::to_string(id));
    inner_.SetLocalizedName(p, m, id);
    return platform::err::Success;
  }
  ErrorCode RemoveLocalizedName(const std::string& p) override {
    // Reports success regardless of the platform, in the same way as SetLocalizedName.
    unlocalized.push_back(base::ExtractFileName(p));
    inner_.RemoveLocalizedName(p);
    return platform::err::Success;
  }

 private:
  platform::IFileSystem& inner_;
};

// Answers a Windows version for IsWindowsAtLeast; forwards the rest.
class VersionSystem : public test::RecordingSystem {
 public:
  using RecordingSystem::RecordingSystem;
  // Read afresh on each call, so a test can change the version after the services are installed.
  platform::OsVersion version;
  platform::OsVersion GetOsVersion() override { return version; }
};

const char* const kInfo = "<PublicName>Components</PublicName><Version>15.2.5</Version><DemosName>Demos</DemosName>";

// The items differ on purpose. The blanks around "Demo Center 15.2" must be trimmed, and
// "app.ico,2" must be split into file and index. The tool has no DisplayName and takes its name
// from its target. The web site has an empty MenuFolder and lands directly in the bundle's menu
// folder.
const std::string kProduct = test::ProductXml(
    "Components", kInfo, {},
    "<Menu>"
    "<MenuItem MenuFolder=\"Grid\" Target=\"Components\\Demos\\DemoCenter.exe\" DisplayName=\" Demo Center 15.2 \" "
    "Icon=\"app.ico,2\" Arguments=\"/start now\"/>"
    "<MenuItem MenuFolder=\"Grid\" Target=\"Components\\Demos\\..\\\" DisplayName=\"Demo Source Code\"/>"
    "<MenuItem MenuFolder=\"Grid\\Tools\" Target=\"Components\\Tools\\Tool.exe\" Icon=\"tool.ico\"/>"
    "<MenuItem MenuFolder=\"\" Target=\"Components\\Help\\Site.url\" DisplayName=\"Web Site\"/>"
    "</Menu>");

// Replaces two of the platform's services with recording ones and loads a single product whose
// menu items are the test data. Each test then sets the option states, calls UpdateMenu, and
// compares the spy's lists with the files really in the menu folder.
class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    base::TTraceLog::Instance().ResetForTesting();
    // Taken before anything is replaced, because TearDown needs the real services to put back.
    saved_ = platform::Get();
    // The shell's link object lives in a COM apartment, as the program's entry makes one.
    saved_.system->InitializeCom();
    spy_ = std::make_unique<LinkSpy>(*saved_.files);
    system_ = std::make_unique<VersionSystem>(*saved_.system);
    // Version 6.2 is Windows 8, the first on which the links are expected to carry an identity.
    system_->version.major = 6;
    system_->version.minor = 2;
    // Starts from a copy of the real services, so everything but the file system and the system
    // service stays as it was.
    platform::Services services = saved_;
    services.files = spy_.get();
    services.system = system_.get();
    platform::Install(services);

    bundle_ = &test::AddBundle(engine_.bundles, test::SetupXml(kProduct));
    const std::string dir = test::ScratchDirectory();
    bundle_->Paths.SetInstallDir(dir + "\\Install\\");
    bundle_->DataSource = std::make_unique<bundle::TLocalDataSource>(nullptr);
    installed_ = dir + "\\Install\\Components";
    // Maps the archive folder Components to the installed folder. Components\Demos\DemoCenter.exe
    // in a menu item thus becomes Demos\DemoCenter.exe below installed_.
    bundle_->DataSource->AddTranslation("Components", installed_);
    base::CreateDirectoryChain(installed_ + "\\Help");
    // This file has to be real because its content is copied into the menu. The other targets are
    // never created: their links are expected even though the programs don't exist.
    WriteFile(installed_ + "\\Help\\Site.url", "[InternetShortcut]\r\nURL=http://example.com/\r\n");
    menu_ = bundle_->Paths.ProgramsMenuDir();
  }
  void TearDown() override {
    // The menu folder lies in the Start menu and not in the scratch folder, so it has to be
    // deleted explicitly.
    base::DeleteDirectory(menu_);
    // Must happen before the fixture is destroyed, or the installed services would still point to
    // the freed spy and version objects.
    platform::Install(saved_);
    saved_.system->UninitializeCom();
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    std::unique_ptr<platform::IFile> file;
    ASSERT_EQ(platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::All,
                                         platform::FileDisposition::CreateAlways, file),
              platform::err::Success);
    uint32_t done = 0;
    file->Write(text.data(), static_cast<uint32_t>(text.size()), done);
  }
  config::TProduct& Product() { return *test::ProductNamed(*bundle_, "Components"); }
  // Sets the installed and selected states of the core files and the demos.
  void SetOptions(bool coreInstalled, bool coreSelected, bool demosInstalled, bool demosSelected) {
    // The pair of states decides what happens to the links. Not installed but selected creates
    // them, installed but not selected removes them, and both set leaves them as they are.
    config::TProduct& p = Product();
    p.CoreFiles.Installed = coreInstalled;
    p.CoreFiles.Selected = coreSelected;
    p.Demos.Installed = demosInstalled;
    p.Demos.Selected = demosSelected;
  }
  static bool Exists(const std::string& path) {
    return platform::Files().GetAttributes(path) != platform::attr::Invalid;
  }

  platform::Services saved_;
  std::unique_ptr<LinkSpy> spy_;
  std::unique_ptr<VersionSystem> system_;
  test::FakeEngine engine_;
  // Points into the engine's bundle list and owns nothing.
  config::TBundle* bundle_ = nullptr;
  std::string installed_, menu_;
};

// An item belongs to the demos or to the core files according to its target: the two below
// Components\Demos follow the demos option, the tool and the web site the core files.
TEST_F(Shortcuts, LinksOfTheOptionsBeingInstalledCarryTargetIconIdentityAndName) {
  struct Case {
    const char* label;
    bool demos, core;  // which options are being installed
    std::vector<std::string> links;
  } cases[] = {
      {"demos only", true, false, {"Grid\\Demo Center 15.2.lnk", "Grid\\Demo Source Code.lnk"}},
      {"core files only", false, true, {"Grid\\Tools\\Tool.lnk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The links of the previous case must be gone, or the checks for existing files could pass on
    // leftovers.
    base::DeleteDirectory(menu_);
    spy_->saved.clear();
    SetOptions(false, c.core, false, c.demos);
    UpdateMenu(*bundle_, config::mode::Install, nullptr);
    std::vector<std::string> links;
    for (const SavedLink& s : spy_->saved) {
      // Cuts off the menu folder, which ends in a backslash, so the paths compare with the short
      // ones in the cases.
      links.push_back(s.path.substr(menu_.size()));
      EXPECT_TRUE(Exists(s.path)) << s.path;
    }
    EXPECT_EQ(links, c.links);
    // The web site is a copied file and not a shell link, so the spy has no record of it and the
    // file itself is checked.
    EXPECT_EQ(Exists(menu_ + "Web Site.url"), c.core);
  }

  // The links of one full installation.
  base::DeleteDirectory(menu_);
  spy_->saved.clear();
  spy_->localized.clear();
  SetOptions(false, true, false, true);
  UpdateMenu(*bundle_, config::mode::Install, nullptr);
  // Three links for four items, as the .url file is copied. The check stops the test on failure
  // because the entries are read by position below.
  ASSERT_EQ(spy_->saved.size(), 3u);
  const platform::ShellLink& center = spy_->saved[0].link;
  EXPECT_EQ(center.target, installed_ + "\\Demos\\DemoCenter.exe");
  EXPECT_EQ(center.workingDirectory, installed_ + "\\Demos\\");
  EXPECT_EQ(center.arguments, "/start now");
  // The icon is given without a folder in the menu item and is looked for next to the target.
  EXPECT_EQ(center.iconFile, installed_ + "\\Demos\\app.ico");
  EXPECT_EQ(center.iconIndex, 2);
  // Made of the public name, the first two parts of version 15.2.5 and the trimmed item name, with
  // blanks and dots turned into underscores.
  EXPECT_EQ(center.appUserModelId, "Components_15_2_Demo_Center_15_2");
  // A folder target: no identity; its name comes from the setup program.
  const platform::ShellLink& sources = spy_->saved[1].link;
  EXPECT_EQ(sources.target, installed_ + "\\");
  EXPECT_EQ(sources.workingDirectory, installed_ + "\\");
  EXPECT_EQ(sources.appUserModelId, "");
  EXPECT_EQ(sources.iconFile, "");
  EXPECT_EQ(spy_->localized,
            (std::vector<std::string>{"Demo Source Code.lnk=" + bundle_->Paths.SetupFilePath() + ",101"}));
  const platform::ShellLink& tool = spy_->saved[2].link;
  // Without a DisplayName, the identity uses the same name as the link file, taken from Tool.exe.
  EXPECT_EQ(tool.appUserModelId, "Components_15_2_Tool");
  EXPECT_EQ(tool.iconFile, installed_ + "\\Tools\\tool.ico");
  EXPECT_EQ(tool.iconIndex, 0);
  // The .url target is copied, named after the item.
  std::unique_ptr<platform::IFile> copy;
  EXPECT_EQ(platform::Files().OpenFile(menu_ + "Web Site.url", platform::FileAccess::Read, platform::share::All,
                                       platform::FileDisposition::OpenExisting, copy),
            platform::err::Success);
}

TEST_F(Shortcuts, BeforeWindows8LinksCarryNoIdentity) {
  // Version 6.1 is Windows 7. The first item, which gets an identity in the test above, must now
  // be saved without one.
  system_->version.minor = 1;
  SetOptions(false, false, false, true);
  UpdateMenu(*bundle_, config::mode::Install, nullptr);
  ASSERT_FALSE(spy_->saved.empty());
  EXPECT_EQ(spy_->saved[0].link.appUserModelId, "");
}

// Three removals in a row, each needing the state the previous one left. After its links are
// deleted, a folder goes only if it is empty, and then its parent is tried in the same way.
TEST_F(Shortcuts, RemovalTakesEmptyFoldersUpToTheFirstThatIsNotEmpty) {
  SetOptions(false, true, false, true);
  UpdateMenu(*bundle_, config::mode::Install, nullptr);
  ASSERT_TRUE(Exists(menu_ + "Grid\\Tools\\Tool.lnk"));
  // The folder that holds the bundle's menu folder, kept to check at the end that the climb stops
  // below it.
  const std::string programs = base::GetKnownFolder(platform::KnownFolder::CommonPrograms);

  // The demos go: their links go, the folder keeps the Tools folder.
  SetOptions(true, true, true, false);
  UpdateMenu(*bundle_, config::mode::Modify, nullptr);
  EXPECT_FALSE(Exists(menu_ + "Grid\\Demo Center 15.2.lnk"));
  EXPECT_FALSE(Exists(menu_ + "Grid\\Demo Source Code.lnk"));
  // Of the two deleted links only this one had been given a localised name, so only this one has
  // it taken back.
  EXPECT_EQ(spy_->unlocalized, (std::vector<std::string>{"Demo Source Code.lnk"}));
  EXPECT_TRUE(Exists(menu_ + "Grid\\Tools\\Tool.lnk"));
  EXPECT_TRUE(base::IsDirectoryEmpty(menu_ + "Grid") == false);

  // Everything goes; a file of someone else keeps the bundle's menu folder.
  WriteFile(menu_ + "notes.txt", "mine");
  SetOptions(true, false, false, false);
  // Created just before the call so that it is in place when the removal writes its lines.
  test::LogCapture capture;
  UpdateMenu(*bundle_, config::mode::Remove, nullptr);
  EXPECT_FALSE(Exists(menu_ + "Grid"));
  EXPECT_FALSE(Exists(menu_ + "Web Site.url"));
  EXPECT_TRUE(Exists(menu_ + "notes.txt"));
  // Grid holds nothing but Tools by now, so it becomes empty and can go only after Tools has been
  // deleted.
  EXPECT_TRUE(capture.HasLineEnding("del link dir:" + menu_ + "Grid\\Tools\\"));
  EXPECT_TRUE(capture.HasLineEnding("del link dir:" + menu_ + "Grid\\"));

  // Without it the menu folder goes too, and the Start menu's own folder stays.
  base::DeletePathReporting(menu_ + "notes.txt");
  // The menu is installed again because the previous removal took all the links, and the folder
  // must have something to lose.
  SetOptions(false, true, false, false);
  UpdateMenu(*bundle_, config::mode::Install, nullptr);
  ASSERT_TRUE(Exists(menu_ + "Grid\\Tools\\Tool.lnk"));
  SetOptions(true, false, false, false);
  UpdateMenu(*bundle_, config::mode::Remove, nullptr);
  EXPECT_FALSE(Exists(menu_));
  EXPECT_TRUE(Exists(programs));
}

// A ".." removes the folder before it, so C:\a\b\..\c.exe becomes C:\a\c.exe, and a "." simply
// disappears. At the root there is nothing left to remove, so C:\..\a becomes C:\a. The kept
// backslash is what the folder target of the demo sources shows.
TEST(ExpandPath, DotsAreResolvedAndTheTrailingBackslashKept) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a\\b\\..\\c.exe", "C:\\a\\c.exe"},
      {"C:\\a\\Demos\\..\\", "C:\\a\\"},
      {"C:\\a\\.\\b\\", "C:\\a\\b\\"},
      {"C:\\..\\a", "C:\\a"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vt::actions
