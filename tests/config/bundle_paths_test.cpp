#include <gtest/gtest.h>

#include "base/file_operations.h"
#include "config_fixture.h"

namespace vt::config {
namespace {

using test::ProductXml;
using test::SetupXml;

std::string Folder(platform::KnownFolder folder) { return base::GetKnownFolder(folder); }

TBundleAttributes Attributes(const char* name, int version, const char* displayVersion, bool singleMajor,
                             const char* rootMenu = "") {
  TBundleAttributes a;
  a.PublishedName = name;
  a.VersionNumber = version;
  a.DisplayVersion = displayVersion;
  a.SingleMajor = singleMajor;
  a.RootMenuName = rootMenu;
  return a;
}

TEST(BundlePaths, NamesPerNamingCase) {
  const std::string programs = Folder(platform::KnownFolder::CommonPrograms);
  const std::string documents = Folder(platform::KnownFolder::CommonDocuments);
  const std::string programFiles = Folder(platform::KnownFolder::ProgramFiles);
  ASSERT_FALSE(programs.empty());
  const std::string uninstall = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  struct Case {
    const char* what;
    TBundleAttributes attributes;
    std::string bundleKey, uninstallKey, menu, demos, install, title;
  } cases[] = {
      {"versioned", Attributes("Components", 152, "v15.2", false), "\\SOFTWARE\\Vantrel\\Components\\v15.2\\",
       uninstall + "Vantrel Components 15.2\\", programs + "\\Vantrel 15.2\\",
       documents + "\\Vantrel Demos 15.2\\Components\\", programFiles + "\\Vantrel 15.2\\Components\\",
       "Vantrel Components 15.2"},
      {"single major", Attributes("Components", 152, "v15.2", true), "\\SOFTWARE\\Vantrel\\Components\\",
       uninstall + "Vantrel Components\\", programs + "\\Components\\", documents + "\\Vantrel Demos\\Components\\",
       programFiles + "\\Vantrel\\Components\\", "Vantrel Components 15.2"},
      {"root menu name", Attributes("Components", 152, "v15.2", false, "Vantrel Studio"),
       "\\SOFTWARE\\Vantrel\\Components\\v15.2\\", uninstall + "Vantrel Studio\\", programs + "\\Vantrel Studio\\",
       documents + "\\Vantrel Demos 15.2\\Components\\", programFiles + "\\Vantrel 15.2\\Components\\",
       "Vantrel Studio"},
      {"two-digit minor", Attributes("Tools", 1510, "v15.10", false), "\\SOFTWARE\\Vantrel\\Tools\\v15.10\\",
       uninstall + "Vantrel Tools 151.0\\", programs + "\\Vantrel 151.0\\", documents + "\\Vantrel Demos 151.0\\Tools\\",
       programFiles + "\\Vantrel 151.0\\Tools\\", "Vantrel Tools 151.0"},
      {"no version", Attributes("Tools", 0, "", false), "\\SOFTWARE\\Vantrel\\Tools\\\\", uninstall + "Vantrel Tools 0.0\\",
       programs + "\\Vantrel 0.0\\", documents + "\\Vantrel Demos 0.0\\Tools\\", programFiles + "\\Vantrel 0.0\\Tools\\",
       "Vantrel Tools 0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBundlePaths paths;
    paths.Attributes = &c.attributes;
    EXPECT_EQ(paths.FamilyKey(), "\\SOFTWARE\\Vantrel\\" + c.attributes.PublishedName + "\\");
    EXPECT_EQ(paths.BundleKey(), c.bundleKey);
    EXPECT_EQ(paths.UninstallKey(), c.uninstallKey);
    EXPECT_EQ(paths.ProgramsMenuDir(), c.menu);
    EXPECT_EQ(paths.DemosDir(), c.demos);
    EXPECT_EQ(paths.DataDir(), c.demos + "Data\\");
    EXPECT_EQ(paths.DefaultInstallDir(), c.install);
    EXPECT_EQ(c.attributes.DisplayTitle(), c.title);
  }
}

TEST(BundlePaths, KeyNamesWithAnEmptyComponentNameNoKey) {
  struct Case {
    const char* key;
    bool one;
  } cases[] = {
      {"\\SOFTWARE\\Vantrel\\Tools\\v15.2\\", true},
      {"\\SOFTWARE\\Vantrel\\Tools\\", true},
      {"\\SOFTWARE\\Vantrel\\Tools\\v15.2\\Main", true},
      {"SOFTWARE\\Vantrel", true},
      {"\\SOFTWARE\\Vantrel\\Tools\\\\", false},    // no display version
      {"\\SOFTWARE\\Vantrel\\\\", false},           // no published name
      {"\\SOFTWARE\\Vantrel\\Tools\\\\Main", false},
      {"\\\\SOFTWARE\\Vantrel\\", false},
      {"\\", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesOneKey(c.key), c.one) << c.key;
}

TEST(BundlePaths, FoldersBelowTheInstallDirAndMacros) {
  TBundleAttributes attributes = Attributes("Components", 152, "v15.2", false);
  TBundlePaths paths;
  paths.Attributes = &attributes;
  paths.SetInstallDir("D:\\Vantrel\\Components");  // the backslash is added
  paths.SetSetupPath("E:\\Downloads\\VantrelSetup.exe");
  EXPECT_EQ(paths.InstallDir(), "D:\\Vantrel\\Components\\");
  EXPECT_EQ(paths.FrameworkDir(), "D:\\Vantrel\\Components\\Bin\\Framework\\");
  EXPECT_EQ(paths.ToolboxCreatorPath(), "D:\\Vantrel\\Components\\Tools\\toolboxcreator.exe");
  EXPECT_EQ(paths.ToolboxCreatorIniName(), "toolboxcreator.ini");
  EXPECT_EQ(paths.EulaFilePath(), "D:\\Vantrel\\Components\\Support\\eula.txt");
  EXPECT_EQ(paths.SetupFilePath(), "D:\\Vantrel\\Components\\VantrelSetup.exe");
  EXPECT_EQ(paths.DemosBinDir("GridDemos"), paths.DemosDir() + "GridDemos\\Bin\\");
  EXPECT_EQ(paths.DemosBinDir(""), paths.DemosDir() + "Bin\\");

  const std::string root = "D:\\Vantrel\\Components\\";
  const std::string system32 = Folder(platform::KnownFolder::System);
  struct Case {
    const char* pathTemplate;
    std::string expected;
  } cases[] = {
      {"[VTASSEMBLY]", root + "Bin\\Framework\\"},
      {"[VTASSEMBLY]\\Design", root + "Bin\\Framework\\Design"},
      {"[SLASSEMBLY]\\x", root + "Bin\\Silverlight\\x"},
      {"[WINRTASSEMBLY]", root + "Bin\\WinRT\\"},
      {"[VTSRC]\\Charts", root + "Sources\\Charts"},
      {"[VTSHAREDSRC]Shared", root + "Sources\\Shared"},
      {"[VTSRC]\\A[VTSRC]\\B", root + "Sources\\A\\B"},
      {"[VTASSEMBLY][VTSRC]", root + "Bin\\Framework\\[VTSRC]"},  // the first matching line decides
      {"[VTSYS]", root + "System\\"},
      {"[VTSYS]\\Bin", ""},
      {"[WINSYS32]", system32},
      {"[WINSYS32]\\x", ""},
      {"[vtassembly]", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(paths.ExpandMacro(c.pathTemplate), c.expected) << c.pathTemplate;

  TCopyItem item;
  item.DestTemplate = "[VTSYS]\\Bin";
  EXPECT_EQ(paths.CopyDestination(item, "Grid", true), root + "System\\Grid\\Bin");
  EXPECT_EQ(paths.CopyDestination(item, "Grid", false), root + "System\\Bin");
  item.Component = "Shared";
  EXPECT_EQ(paths.CopyDestination(item, "Grid", true), root + "System\\Shared\\Bin");
  item.DestTemplate = "[VTASSEMBLY]";
  EXPECT_EQ(paths.CopyDestination(item, "Grid", true), root + "Bin\\Framework\\");
  EXPECT_EQ(ProductFolder("C:\\Demos", "GridDemos", true), "C:\\Demos\\GridDemos\\");
  EXPECT_EQ(ProductFolder("C:\\Demos\\", "GridDemos", false), "C:\\Demos\\");
}

TEST(BundlePaths, InitPathsAndDestinationRoot) {
  const std::string components = SetupXml(ProductXml("Grid", "<PublicName>Grid</PublicName>"));
  const std::string tools =
      SetupXml(ProductXml("Coder", "<PublicName>Coder</PublicName>"), "<PublicName>Tools</PublicName><Version>2.1</Version>");
  {
    test::FakeEngine engine;
    TBundle& bundle = test::AddBundle(engine.bundles, components);
    EXPECT_EQ(bundle.Paths.InstallDir(), bundle.Paths.DefaultInstallDir());
    EXPECT_EQ(bundle.Paths.Attributes, bundle.Attributes.get());
    engine.installPath = "D:\\Tools";
    bundle.InitPaths();
    EXPECT_EQ(bundle.Paths.InstallDir(), "D:\\Tools\\");  // one bundle: the folder itself
    TBundle& second = test::AddBundle(engine.bundles, tools);
    bundle.InitPaths();
    EXPECT_EQ(bundle.Paths.InstallDir(), "D:\\Tools\\Components\\");
    EXPECT_EQ(second.Paths.InstallDir(), "D:\\Tools\\Tools\\");

    // Not installed bundles go below the chosen root; installed ones stay.
    second.Installed = true;
    SetDestinationRoot(engine.bundles, "E:\\Vantrel");
    EXPECT_EQ(bundle.Paths.InstallDir(), "E:\\Vantrel\\Components\\");
    EXPECT_EQ(second.Paths.InstallDir(), "D:\\Tools\\Tools\\");
    PlaceBesideInstalled(engine.bundles);
    EXPECT_EQ(bundle.Paths.InstallDir(), "D:\\Tools\\Components\\");
  }
  test::FakeEngine engine;
  TBundle& only = test::AddBundle(engine.bundles, components);
  SetDestinationRoot(engine.bundles, "F:\\Apps");
  EXPECT_EQ(only.Paths.InstallDir(), "F:\\Apps\\");
}

TEST(BundlePaths, StateBlocksAreLogged) {
  test::FakeEngine engine;
  test::LogCapture log;
  TBundle& bundle = test::AddBundle(engine.bundles, SetupXml(ProductXml("Grid", "<PublicName>Grid</PublicName>")));
  bundle.Paths.LogState();
  EXPECT_TRUE(log.HasLineEnding("Attributes:"));
  EXPECT_TRUE(log.HasLineEnding("DisplayTitle=Vantrel Components 15.2"));
  EXPECT_TRUE(log.HasLineEnding("PublishedName=Components "));
  EXPECT_TRUE(log.HasLineEnding("DefaultFolderName=Components"));
  EXPECT_TRUE(log.HasLineEnding("BundlePaths state:"));
  EXPECT_TRUE(log.HasLineEnding("InstallDir=" + bundle.Paths.InstallDir()));
  EXPECT_TRUE(log.HasLineEnding("programsmenu=" + bundle.Paths.ProgramsMenuDir()));
}

}  // namespace
}  // namespace vt::config
