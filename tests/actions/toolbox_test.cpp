// The toolbox step: which products, the toolbox creator's command lines (the
// recorder test program stands in for toolboxcreator.exe), toolboxcreator.ini,
// the assembly folder, and the Visual Studio 2010 toolbox check.
#include <gtest/gtest.h>

#include <memory>

#include "actions/toolbox.h"
#include "base/file_operations.h"
#include "base/trace_log.h"
#include "config/config_fixture.h"
#include "support/test_platform.h"

namespace vt::actions {
namespace {

using config::TBundle;

// Returns a marker when the file can't be opened, which sets a file that was never written apart
// from an empty one. The tests use it to prove that the toolbox creator did not run.
std::string ReadText(const std::string& path) {
  std::unique_ptr<platform::IFile> file;
  if (platform::Files().OpenFile(path, platform::FileAccess::Read, platform::share::All,
                                 platform::FileDisposition::OpenExisting, file) != platform::err::Success)
    return "<missing>";
  int64_t size = 0;
  file->GetSize(size);
  std::string text(static_cast<size_t>(size), '\0');
  uint32_t done = 0;
  file->Read(text.data(), static_cast<uint32_t>(text.size()), done);
  return text;
}

// Places a recorder program where the toolbox creator is expected, so each start leaves its
// command line in a file. The tests set the state of the core files, run a toolbox function and
// compare that record, the ini file and the error list.
class Toolbox : public ::testing::Test {
 protected:
  void SetUp() override {
    base::TTraceLog::Instance().ResetForTesting();
    // A, B and D use the toolbox, C does not.
    std::string products;
    for (const char* name : {"A", "B", "C", "D"}) products += test::ProductXml(name, (std::string("<PublicName>") + name + "</PublicName>").c_str());
    // L is a library (no product information); it uses the toolbox where a test says so.
    products += "<Product Name=\"L\" AddToolBoxIcons=\"false\"/>";
    bundle_ = &test::AddBundle(engine_.bundles, test::SetupXml(products));
    // Set on the loaded libraries by name. C is left out, so its absence from a result shows that
    // the flag is respected.
    for (const char* name : {"A", "B", "D"}) bundle_->Libraries->FindByName(name)->AddToolBoxIcons = true;
    bundle_->Paths.SetInstallDir(test::ScratchDirectory() + "\\Install\\");
    tool_ = bundle_->Paths.ToolboxCreatorPath();
    base::CreateDirectoryChain(bundle_->Paths.ToolsDir());
    // A failure here ends SetUp, and gtest then skips the test body, which would have no program
    // to start.
    ASSERT_TRUE(test::PlaceRecorder(tool_));
    record_ = test::ScratchDirectory() + "\\record.txt";
    // The recorder runs as a separate process and learns from the inherited environment where to
    // write.
    test::SetEnvironment("VT_RECORD_FILE", test::PathForPrograms(record_));
  }
  void TearDown() override {
    // The variables belong to the whole process and would otherwise reach programs started by
    // later tests.
    test::SetEnvironment("VT_RECORD_FILE", "");
    test::SetEnvironment("VT_RECORD_EXIT", "");
  }
  // Selected and installed core files of each product.
  void State(const char* name, bool installed, bool selected) {
    // The arguments are the installed state first and the selected state second. False and true
    // mean that the product is being installed.
    config::TLibrary* p = bundle_->Libraries->FindByName(name);
    p->SetCoreFilesInstalled(installed);
    p->SetCoreFilesSelected(selected);
  }
  std::string Recorded() { return ReadText(record_); }
  // One recorded line: the program's name, its quoted path, the arguments and a line end. Several
  // runs add up in the same file, so expected lines can simply be joined.
  std::string Command(const std::string& args) { return "toolboxcreator.exe \"" + tool_ + "\" " + args + "\n"; }
  std::string Tail() {
    const config::TBundlePaths& p = bundle_->Paths;
    // The folders lose their trailing backslash because one right before a closing quote would
    // escape that quote on a Windows command line. The last argument names a file and needs no
    // such cut.
    return " /PATH:\"" + base::ExcludeTrailingBackslash(p.FrameworkDir()) + "\" /SLPATH:\"" +
           base::ExcludeTrailingBackslash(p.SilverlightDir()) + "\" /WINRTPATH:\"" +
           base::ExcludeTrailingBackslash(p.WinRTDir()) + "\" /COMPONENTSXML:\"" + p.ToolsDir() + "components.xml\"";
  }
  std::string Ini() { return ReadText(bundle_->Paths.ToolsDir() + "toolboxcreator.ini"); }

  test::FakeEngine engine_;
  TBundle* bundle_ = nullptr;
  std::string tool_, record_;
};

// With useSelection the current selection alone decides, so both directions give A and D. Without
// it the change counts: Register takes A, which is coming, and Remove takes B, which is going. D
// stays and appears in neither, and C is left out throughout.
TEST_F(Toolbox, CollectsByDirectionOrSelection) {
  State("A", false, true);  // comes
  State("B", true, false);  // goes
  State("C", false, true);  // comes, no toolbox
  State("D", true, true);   // stays
  struct Case {
    bool useSelection;
    int direction;
    std::vector<std::string> names;
  } cases[] = {
      {true, toolbox::Register, {"A", "D"}},
      {true, toolbox::Remove, {"A", "D"}},
      {false, toolbox::Register, {"A"}},
      {false, toolbox::Remove, {"B"}},
  };
  for (const Case& c : cases) {
    // The entry put in beforehand must survive, which shows that names are added to the list and
    // do not replace it.
    std::vector<std::string> names{"kept"};
    CollectToolboxProducts(*bundle_->Libraries, names, c.useSelection, c.direction, config::mode::Modify);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(names, expected) << c.useSelection << c.direction;
  }
}

TEST_F(Toolbox, CommandLinesAndFailures) {
  RunToolboxCreator(*bundle_, {"A", "B"}, toolbox::Register, false);
  RunToolboxCreator(*bundle_, {"A", "B", "D"}, toolbox::Remove, false);
  RunToolboxCreator(*bundle_, {}, toolbox::Register, false);       // no names: not run
  RunToolboxCreator(*bundle_, {"A"}, toolbox::Register, true);      // /SKIPTOOLBOX: not run
  // Exactly two lines prove that the two calls marked as not run started nothing. The expected
  // texts contain two blanks before /APP, with or without /REMOVE.
  EXPECT_EQ(Recorded(), Command("/Q  /APP:A;B" + Tail()) + Command("/Q /REMOVE  /APP:A;B;D" + Tail()));
  EXPECT_TRUE(base::TTraceLog::Instance().ErrorList().empty());

  // Makes the recorder end with exit code 1, so that both directions meet a failing program.
  test::SetEnvironment("VT_RECORD_EXIT", "1");
  RunToolboxCreator(*bundle_, {"A"}, toolbox::Register, false);
  RunToolboxCreator(*bundle_, {"A"}, toolbox::Remove, false);
  // A failed removal is worded as a minor warning, yet it goes into the same error list as a
  // failed registration.
  EXPECT_EQ(base::TTraceLog::Instance().ErrorList(),
            (std::vector<std::string>{"Cannot register toolbox items",
                                      "Minor warning: Cannot unregister toolbox icons when removing the previous version"}));
}

TEST_F(Toolbox, AToolboxCreatorThatIsNotThereIsNotLookedForElsewhere) {
  // Undoes what SetUp placed. The missing record then shows that no other copy was started in its
  // stead, and the error names the full path.
  platform::Files().DeleteFile(tool_);
  RunToolboxCreator(*bundle_, {"A"}, toolbox::Register, false);
  EXPECT_EQ(Recorded(), "<missing>");
  EXPECT_EQ(base::TTraceLog::Instance().ErrorList(),
            std::vector<std::string>{"Cannot register toolbox items - " + tool_ + " does not exist"});
}

TEST_F(Toolbox, BundleStepRunsWritesAndRegistersAsTheCaseAsks) {
  const std::string folders = "SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx";
  // Taken before the key is created below, so it holds the state from before the test.
  test::KeySnapshot keep(folders);
  test::CreateKey(folders);
  TNet4PlatformInfo platform("VS100");
  const std::string entry = folders + "\\Vantrel Components 15.2";
  State("A", false, true);
  State("B", false, true);
  State("C", false, true);
  State("D", false, false);
  // The cases show that a found IDE and the skip flag affect just the run of the program. The ini
  // file and the registry entry are written in all three.
  struct Case {
    const char* title;
    bool ideFound, skip;
    int direction;
    int mode;
    std::string recorded, ini;
    bool registered;
  } cases[] = {
      {"register with an IDE", true, false, toolbox::Register, config::mode::Install,
       Command("/Q  /APP:A;B" + Tail()), "A;B\r\n", true},
      {"/SKIPTOOLBOX", true, true, toolbox::Register, config::mode::Install, "<missing>", "A;B\r\n", true},
      {"no IDE", false, false, toolbox::Register, config::mode::Install, "<missing>", "A;B\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The results of the previous case are deleted first, so a missing record means that this case
    // did not run the program.
    platform::Files().DeleteFile(record_);
    platform::Files().DeleteFile(bundle_->Paths.ToolsDir() + "toolboxcreator.ini");
    test::DeleteKey(entry);
    std::vector<std::string> names;
    BundleToolboxStep(*bundle_, names, c.ideFound, c.direction, c.mode, c.skip, &platform);
    EXPECT_EQ(Recorded(), c.recorded);
    EXPECT_EQ(Ini(), c.ini);
    // The entry's default value holds the framework folder.
    EXPECT_EQ(test::GetValue(entry, "").text, c.registered ? bundle_->Paths.FrameworkDir() : "");
  }

  // Uninstalling with an IDE: one run with /REMOVE and every name; the ini stays as it was.
  for (const char* name : {"A", "B", "C", "D"}) State(name, true, false);
  platform::Files().DeleteFile(record_);
  std::vector<std::string> names;
  BundleToolboxStep(*bundle_, names, true, toolbox::Remove, config::mode::Remove, false, &platform);
  EXPECT_EQ(Recorded(), Command("/Q /REMOVE  /APP:A;B;D" + Tail()));
  // Still the A;B written by the last case above, although this run handled A, B and D.
  EXPECT_EQ(Ini(), "A;B\r\n");
  EXPECT_TRUE(base::TTraceLog::Instance().ErrorList().empty());
}

// A problem is reported when three things hold together: the Visual Studio program exists, some
// product or library uses the toolbox, and the "Default Items" value is missing. Each case changes
// one of these conditions or the way it is met.
TEST_F(Toolbox, Vs2010ToolboxProblems) {
  const std::string vs = "SOFTWARE\\Microsoft\\VisualStudio\\10.0";
  test::KeySnapshot keep(vs);
  test::DeleteKey(vs);
  const std::string devenv = test::ScratchDirectory() + "\\devenv.exe";
  // Any existing file will do here; it stands for the installed Visual Studio program.
  ASSERT_TRUE(test::PlaceRecorder(devenv));
  const std::string toolboxKey = vs + "\\Packages\\{2c298b35-07da-45f1-96a3-be55d91c8d7a}\\Toolbox";
  struct Case {
    const char* title;
    const char* environmentPath;  // null: no VS key
    int toolboxKey;               // 0 none, 1 without "Default Items", 2 with it
    bool usesToolbox;
    bool problems;
    // Has a default so that the cases about products can leave it out.
    bool libraryUsesToolbox = false;  // the toolbox step registers a library's items too
  } cases[] = {
      {"no Visual Studio 2010", nullptr, 1, true, false},
      {"its program is missing", "C:\\none\\devenv.exe", 0, true, false},
      {"no toolbox key", "", 0, true, true},
      {"no default items", "", 1, true, true},
      {"default items", "", 2, true, false},
      {"no product uses the toolbox", "", 0, false, false},
      {"only a library uses the toolbox, no toolbox key", "", 0, false, true, true},
      {"only a library uses the toolbox, no default items", "", 1, false, true, true},
      {"only a library uses the toolbox, default items", "", 2, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    test::DeleteKey(vs);
    // Three forms are possible: null writes no value, an empty text stands for the program placed
    // above, and any other text is used as it is.
    if (c.environmentPath)
      test::SetValue(vs + "\\Setup\\VS", "EnvironmentPath",
                     platform::RegValue::String(*c.environmentPath ? c.environmentPath : devenv));
    if (c.toolboxKey) test::CreateKey(toolboxKey);
    if (c.toolboxKey == 2) test::SetValue(toolboxKey, "Default Items", platform::RegValue::String("x"));
    for (const char* name : {"A", "B", "D"}) bundle_->Libraries->FindByName(name)->AddToolBoxIcons = c.usesToolbox;
    bundle_->Libraries->FindByName("L")->AddToolBoxIcons = c.libraryUsesToolbox;
    // Makes sure that L counts as a library, or the last three cases would not test what their
    // titles say.
    ASSERT_FALSE(bundle_->Libraries->FindByName("L")->IsProduct());
    EXPECT_EQ(HasToolboxProblems(engine_.bundles), c.problems);
  }
}

}  // namespace
}  // namespace vt::actions
