// The file actions of products and bundles: the requests they queue on the
// data source (inside an open batch, so nothing is extracted) and the
// folders they delete at once.
#include <gtest/gtest.h>

#include <algorithm>

#include "actions/product_files.h"
#include "base/file_operations.h"
#include "base/trace_log.h"
#include "config/config_fixture.h"
#include "support/recorded_events.h"
#include "support/test_platform.h"

namespace vt::actions {
namespace {

using config::TBundle;
using config::TProduct;

using test::RecordedEvents;

// Makes the parent folders first, since creating the file needs its folder to exist. The handle
// closes on return and leaves an empty file. The assertion ends this helper alone when the file
// can't be created; the calling test goes on.
void MakeFile(const std::string& path) {
  base::CreateDirectoryChain(base::ExtractFilePath(path));
  std::unique_ptr<platform::IFile> file;
  ASSERT_EQ(platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::All,
                                       platform::FileDisposition::CreateAlways, file),
            platform::err::Success)
      << path;
}

// True for files and folders alike, because anything that has attributes counts as existing. The
// tests rely on this to check removed folders as well as the files left inside kept ones.
bool Exists(const std::string& path) { return platform::Files().GetAttributes(path) != platform::attr::Invalid; }

// Matches the text anywhere inside a line, so callers can leave out whatever a log line has before
// or after it. Requests are compared differently: Has wants the whole string.
bool Logged(const std::string& text) {
  for (const auto& line : base::TTraceLog::Instance().LogLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Each test gets its own engine and event recorder from gtest. Load opens a batch on the bundle's
// data source, so extractions and removals stay in its request list. A file that disappears during
// a test was therefore taken by a direct folder delete and not by a queued removal.
class ProductFiles : public ::testing::Test {
 protected:
  // The trace log is one instance for the whole process. Without the reset, Logged could find a
  // line that an earlier test left behind.
  void SetUp() override { base::TTraceLog::Instance().ResetForTesting(); }
  // Loads a bundle with a data source whose batch stays open, installed in a scratch folder.
  TBundle& Load(const std::string& xml) {
    TBundle& bundle = test::AddBundle(engine_.bundles, xml);
    bundle.DataSource = std::make_unique<bundle::TLocalDataSource>(nullptr);
    // The batch is never ended here. This keeps the requests in the data source, where Requests
    // can read them after the call under test.
    bundle.DataSource->BeginBatch();
    // Every folder that the tests create or delete is derived from this install folder, so it must
    // be set before any path is read from the bundle.
    bundle.Paths.SetInstallDir(test::ScratchDirectory() + "\\Install\\");
    return bundle;
  }
  // The queued requests, "+" to extract, "-" to remove: "+archive path > destination".
  static std::vector<std::string> Requests(const TBundle& bundle) {
    // Turns each request into one comparable string. A removal of Sys\Reporting.Setup.dll from the
    // system folder reads "-Sys\Reporting.Setup.dll > " followed by that folder.
    std::vector<std::string> out;
    for (const auto& r : bundle.DataSource->Requests)
      out.push_back(std::string(r->DeleteMode ? "-" : "+") + r->SourcePath + " > " + r->DestDir);
    return out;
  }
  // Looks for one exact entry and says nothing about the others, so a test that uses it alone
  // tolerates extra requests.
  static bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  }
  test::FakeEngine engine_;
  RecordedEvents events_;
};

const char* const kGridInfo = "<PublicName>Grid</PublicName><DemosName>GridDemos</DemosName>";
const char* const kChartsInfo = "<PublicName>Charts</PublicName><DemosName>ChartsDemos</DemosName>";

std::string SuiteInfo(bool suite) {
  // The Suite element is left out for a plain bundle and not written as false. The tests that need
  // both kinds pass the same flag to the action scope.
  return std::string("<PublicName>Components</PublicName><Version>15.2.5</Version><DisplayVersion>15.2</DisplayVersion>") +
         (suite ? "<Suite>true</Suite>" : "");
}

// Each registration type has its own destination, and a copy item for the same archive path
// overrides it. Grid.dll lists the locales de and ja, but ja has a copy item. The de satellite
// therefore goes to the framework folder's de, while the ja one goes to ja2 as the copy item says.
TEST_F(ProductFiles, RegistrationsPlaceFilesSatellitesAndDesignFolders) {
  const std::string grid = test::ProductXml(
      "Grid", kGridInfo, {}, 
      "<Registrations>"
      "<Registration RegistrationType=\"Assembly\" FileName=\"Bin\\Grid.Design.dll\" Design=\"true\" Locales=\"de\"/>"
      "<Registration RegistrationType=\"Assembly\" FileName=\"Bin\\Grid.dll\" Locales=\"de;ja\"/>"
      "<Registration RegistrationType=\"SLAssembly\" FileName=\"SL\\Grid.SL.dll\"/>"
      "<Registration RegistrationType=\"CustomAssembly\" FileName=\"Sys\\Grid.Setup.dll\"/>"
      "</Registrations><Mapping>"
      "<CopyItem Source=\"Bin\\Grid.dll\" DestTemplate=\"[VTASSEMBLY]\\Special\"/>"
      "<CopyItem Source=\"Bin\\ja\\Grid.resources.dll\" DestTemplate=\"[VTASSEMBLY]\\ja2\"/>"
      "</Mapping>");
  TBundle& bundle = Load(test::SetupXml(grid, SuiteInfo(false)));
  TProduct& product = *test::ProductNamed(bundle, "Grid");
  // The last value is the suite flag. With false, the tools go straight into the tools folder,
  // while the support files still get a Grid folder.
  TFileActionScope scope{bundle.Paths, *bundle.DataSource, &events_, false};
  InstallFiles(product, scope, config::optflag::TopCoreFiles | config::optflag::CoreFiles);
  const config::TBundlePaths& p = bundle.Paths;
  // FrameworkDir already ends in a backslash, so folder names are appended to it directly.
  const std::string design = p.FrameworkDir() + "Design";
  // A satellite's path is built from its assembly's path: Bin\Grid.dll with locale de becomes
  // Bin\de\Grid.resources.dll. The satellite of a design assembly follows it into the Design
  // folder, under de.
  const std::vector<std::string> expected = {
      "+Bin\\Grid.Design.dll > " + design,
      "+Bin\\de\\Grid.Design.resources.dll > " + design + "\\de",
      // Grid.dll itself and its ja satellite are left to the copy items.
      "+Bin\\de\\Grid.resources.dll > " + p.FrameworkDir() + "de",
      "+SL\\Grid.SL.dll > " + p.SilverlightDir(),
      "+Bin\\Grid.dll > " + p.FrameworkDir() + "Special",
      "+Bin\\ja\\Grid.resources.dll > " + p.FrameworkDir() + "ja2",
      "+Sys\\Grid.Setup.dll > " + p.SystemDir(),
      "+Grid\\Tools > " + p.ToolsDir(),
      "+Grid\\Support > " + p.SupportDir() + "Grid\\",
  };
  // Both lists are sorted, so the order of the requests is left open. Their number is not: a
  // second request for Grid.dll, from its registration as well as its copy item, would make the
  // lists differ.
  std::vector<std::string> requests = Requests(bundle);
  std::vector<std::string> sortedExpected = expected;
  std::sort(requests.begin(), requests.end());
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(requests, sortedExpected);
  // Comparing the whole list also proves that the installation sent just one message for the
  // product.
  EXPECT_EQ(events_.messages, (std::vector<std::string>{"9:Grid"}));
}

// The private source file is installed only when the engine's firstFull is set, while the shared
// sources are installed in both cases. A removal queues both even without firstFull, so private
// sources from an earlier full installation are not left behind.
TEST_F(ProductFiles, SourcesFollowThePrivateSourcesRule) {
  const std::string grid = test::ProductXml(
      "Grid", kGridInfo, {}, 
      "<Mapping><CopyItem Source=\"Src\\Shared\" DestTemplate=\"[VTSHAREDSRC]\\Grid\" IsDirectory=\"true\"/>"
      "<CopyItem Source=\"Src\\Private\\Grid.cs\" DestTemplate=\"[VTSRC]\\Private\"/></Mapping>");
  struct Case {
    bool full, removal;
    std::vector<std::string> expected;  // archive paths
  } cases[] = {
      {false, false, {"+Src\\Shared"}},
      {true, false, {"+Src\\Shared", "+Src\\Private\\Grid.cs"}},
      {false, true, {"-Src\\Shared", "-Src\\Private\\Grid.cs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.full ? "full" : "plain") + (c.removal ? " removal" : " install"));
    // The engine outlives the loop pass, so the bundle of the previous case has to go before the
    // next one is loaded.
    engine_.bundles.Clear();
    engine_.firstFull = c.full;
    TBundle& bundle = Load(test::SetupXml(grid, SuiteInfo(false)));
    TFileActionScope scope{bundle.Paths, *bundle.DataSource, &events_, false};
    if (c.removal)
      RemoveFiles(*test::ProductNamed(bundle, "Grid"), scope, config::optflag::SourceCode);
    else
      InstallFiles(*test::ProductNamed(bundle, "Grid"), scope, config::optflag::SourceCode);
    // Destinations are dropped because this test is about which sources are chosen. The list isn't
    // sorted, so the requests must also keep the order of the copy items in the mapping.
    std::vector<std::string> paths;
    for (const auto& r : bundle.DataSource->Requests) paths.push_back(std::string(r->DeleteMode ? "-" : "+") + r->SourcePath);
    EXPECT_EQ(paths, c.expected);
  }
}

// In a suite, Grid's tools go to a Grid folder below the tools folder, and its demos to GridDemos,
// the product's DemosName, below the demos folder. In a plain bundle both go straight into the
// common folders. The support folder is separate in both cases.
TEST_F(ProductFiles, SuiteProductsGetFoldersOfTheirOwn) {
  for (bool suite : {false, true}) {
    SCOPED_TRACE(suite ? "suite" : "plain");
    engine_.bundles.Clear();
    TBundle& bundle = Load(test::SetupXml(
        test::ProductXml("Components", "<PublicName>Components</PublicName><Suite>true</Suite>", {"Grid"}) +
            test::ProductXml("Grid", kGridInfo),
        SuiteInfo(suite)));
    TProduct& grid = *test::ProductNamed(bundle, "Grid");
    // The suite flag of the scope must agree with the bundle's own XML, so both come from the loop
    // variable.
    TFileActionScope scope{bundle.Paths, *bundle.DataSource, &events_, suite};
    InstallFiles(grid, scope, config::optflag::CoreFiles | config::optflag::Demos);
    const config::TBundlePaths& p = bundle.Paths;
    std::vector<std::string> requests = Requests(bundle);
    EXPECT_TRUE(Has(requests, "+Grid\\Support > " + p.SupportDir() + "Grid\\"));  // suite or not
    EXPECT_TRUE(Has(requests, "+Grid\\Tools > " + (suite ? p.ToolsDir() + "Grid\\" : p.ToolsDir())));
    EXPECT_TRUE(Has(requests, "+Grid\\Demos > " + (suite ? p.DemosDir() + "GridDemos\\" : p.DemosDir())));
  }
}

// Components (main) and Reporting are both top-level products of a bundle
// that is not a suite: they share the tools and system folders.
std::string PlainTwoProducts() {
  // The CustomAssembly registration gives Reporting a file of its own inside the shared system
  // folder. The removal test needs it to show that the file is queued for removal while the folder
  // stays.
  return test::SetupXml(
      test::ProductXml("Components", "<PublicName>Components</PublicName><DemosName>CDemos</DemosName>") +
          test::ProductXml("Reporting", "<PublicName>Reporting</PublicName><DemosName>RDemos</DemosName>", {}, 
                           "<Registrations><Registration RegistrationType=\"CustomAssembly\" "
                           "FileName=\"Sys\\Reporting.Setup.dll\"/></Registrations>"),
      SuiteInfo(false));
}

// A folder shared by several products may be deleted only when none of them needs it any longer.
// The modify must take Reporting's own support folder and keep the common ones. The later removal
// of the whole bundle must take those too.
TEST_F(ProductFiles, RemovingOneProductOfAPlainBundleKeepsTheSharedFolders) {
  TBundle& bundle = Load(PlainTwoProducts());
  for (const char* name : {"Components", "Reporting"}) {
    TProduct& product = *test::ProductNamed(bundle, name);
    // Marks the option as installed and selected, the state of a product already on the machine.
    // Clearing the selection later turns it into a removal.
    product.CoreFiles.SetBoth(true);
    product.Demos.SetBoth(true);
  }
  const config::TBundlePaths& p = bundle.Paths;
  // The positions matter: the loop after the modify checks all of these except files[4], which
  // lies in Reporting's own support folder and has to be gone.
  const std::vector<std::string> files = {p.ToolsDir() + "components-tool.txt", p.ToolsDir() + "reporting-tool.txt",
                                          p.SystemDir() + "Components.Setup.dll", p.SystemDir() + "Reporting.Setup.dll",
                                          p.SupportDir() + "Reporting\\r.txt", p.SupportDir() + "Components\\c.txt",
                                          p.DemosDir() + "demo.txt"};
  for (const std::string& file : files) MakeFile(file);

  // The wizard deselects Reporting: a modify removes its core files and demos.
  TProduct& reporting = *test::ProductNamed(bundle, "Reporting");
  reporting.CoreFiles.SetSelected(false);
  reporting.Demos.SetSelected(false);
  Process(bundle, config::mode::Modify, &events_);

  EXPECT_FALSE(Exists(p.SupportDir() + "Reporting"));
  // Reporting's tool and system file are still on disk here because their removal is only queued
  // in the open batch. If the shared folder itself were deleted, they would vanish with it.
  for (const std::string& file : {files[0], files[1], files[2], files[3], files[5], files[6]})
    EXPECT_TRUE(Exists(file)) << file;
  EXPECT_TRUE(Logged("Shared dir kept: " + p.ToolsDir()));
  EXPECT_TRUE(Logged("Shared dir kept: " + p.SystemDir()));
  EXPECT_TRUE(Logged("Shared dir kept: " + p.DemosDir()));
  // Its own system file, tools and demos are still removed through the data
  // source, out of the folders that stay.
  EXPECT_TRUE(Has(Requests(bundle), "-Sys\\Reporting.Setup.dll > " + p.SystemDir()));
  EXPECT_TRUE(Has(Requests(bundle), "-Reporting\\Tools > " + p.ToolsDir()));
  EXPECT_TRUE(Has(Requests(bundle), "-Reporting\\Demos > " + p.DemosDir()));
  // Components is still installed and selected, so the modify must not queue its tools for
  // removal, although they share a folder with Reporting's.
  EXPECT_FALSE(Has(Requests(bundle), "-Components\\Tools > " + p.ToolsDir()));
  EXPECT_EQ(events_.weights, (std::vector<std::string>{"Deleting Reporting=2"}));
  EXPECT_TRUE(Has(events_.messages, "10:Reporting"));
  EXPECT_TRUE(Has(events_.messages, "3:" + p.SupportDir() + "Reporting\\"));

  // Removing the whole bundle takes the shared folders with the last product.
  bundle.UpdateProperties(3, config::mode::Remove, false);
  Process(bundle, config::mode::Remove, &events_);
  // The files that survived the modify are still in these folders, so only deleting the folders
  // themselves can make these checks pass.
  for (const std::string& dir : {p.ToolsDir(), p.SystemDir(), p.SupportDir(), p.DemosDir()})
    EXPECT_FALSE(Exists(dir)) << dir;
}

// In a suite the tools and system folders are divided by product, so Grid's parts can be deleted
// at once while Charts is still installed. The file under Charts would be lost if the parent
// folder were deleted instead.
TEST_F(ProductFiles, SuiteRemovalTakesOnlyTheProductsFolders) {
  TBundle& bundle = Load(test::SetupXml(
      test::ProductXml("Components", "<PublicName>Components</PublicName><Suite>true</Suite>", {"Grid", "Charts"}) +
          test::ProductXml("Grid", kGridInfo) + test::ProductXml("Charts", kChartsInfo),
      SuiteInfo(true)));
  for (const char* name : {"Grid", "Charts"}) test::ProductNamed(bundle, name)->CoreFiles.SetBoth(true);
  const config::TBundlePaths& p = bundle.Paths;
  MakeFile(p.ToolsDir() + "Grid\\g.txt");
  MakeFile(p.ToolsDir() + "Charts\\c.txt");
  MakeFile(p.SystemDir() + "Grid\\g.dll");
  test::ProductNamed(bundle, "Grid")->CoreFiles.SetSelected(false);
  Process(bundle, config::mode::Modify, &events_);
  EXPECT_FALSE(Exists(p.ToolsDir() + "Grid"));
  EXPECT_FALSE(Exists(p.SystemDir() + "Grid"));
  EXPECT_TRUE(Exists(p.ToolsDir() + "Charts\\c.txt"));
  // The two folders are logged with different wording, and both lines name the folder with its
  // trailing backslash. A change to either text has to be made here as well.
  EXPECT_TRUE(Logged("... Del dir: " + p.SystemDir() + "Grid\\"));
  EXPECT_TRUE(Logged("::: Deleting directory - " + p.ToolsDir() + "Grid\\"));
}

// Whether a demos folder may go depends on the other products that have the same DemosName and on
// their selection at the time of the call. The same call for Grid therefore keeps the folder the
// first time and deletes it the second time.
TEST_F(ProductFiles, DemosFolderStaysWhileAnotherProductUsesIt) {
  // Grid and Charts share one demos name in a suite.
  TBundle& bundle = Load(test::SetupXml(
      test::ProductXml("Components", "<PublicName>Components</PublicName><Suite>true</Suite>", {"Grid", "Charts"}) +
          test::ProductXml("Grid", kGridInfo) +
          test::ProductXml("Charts", "<PublicName>Charts</PublicName><DemosName>GridDemos</DemosName>"),
      SuiteInfo(true)));
  for (const char* name : {"Grid", "Charts"}) {
    test::ProductNamed(bundle, name)->CoreFiles.SetBoth(true);
    test::ProductNamed(bundle, name)->Demos.SetBoth(true);
  }
  const std::string demos = bundle.Paths.DemosDir() + "GridDemos\\";
  MakeFile(demos + "x.txt");
  // RemoveFiles is called directly and not through Process, so that just Grid's demos are handled
  // and the selection of Charts can change between the two calls.
  TFileActionScope scope{bundle.Paths, *bundle.DataSource, &events_, true};
  TProduct& grid = *test::ProductNamed(bundle, "Grid");
  grid.Demos.SetSelected(false);
  RemoveFiles(grid, scope, config::optflag::Demos);
  EXPECT_TRUE(Exists(demos + "x.txt"));
  // Charts is only deselected here and gets no removal call of its own. That alone lets the second
  // call for Grid delete the folder.
  test::ProductNamed(bundle, "Charts")->Demos.SetSelected(false);
  RemoveFiles(grid, scope, config::optflag::Demos);
  EXPECT_FALSE(Exists(demos));
}

// Besides the product's own files, an installation queues the bundle's common tools, sources and
// sample data. The common tools share a destination with the products' tools.
TEST_F(ProductFiles, BundleStepsAroundTheProducts) {
  TBundle& bundle = Load(test::SetupXml(test::ProductXml("Components", "<PublicName>Components</PublicName><DemosName>D</DemosName>"),
                                        SuiteInfo(false)));
  TProduct& main = *test::ProductNamed(bundle, "Components");
  main.SetOptions(true, config::optflag::CoreFiles | config::optflag::Demos);
  Process(bundle, config::mode::Install, &events_);
  const config::TBundlePaths& p = bundle.Paths;
  std::vector<std::string> requests = Requests(bundle);
  for (const std::string& r : {"+Common\\Tools > " + p.ToolsDir(), "+Common\\Sources > " + p.SourcesDir(),
                               "+Common\\SamplesData > " + p.DataDir(), "+Components\\Demos > " + p.DemosDir()})
    EXPECT_TRUE(Has(requests, r)) << r;

  // The removal of the main product deletes the bundle's folders at once.
  main.CoreFiles.SetBoth(true);
  main.Demos.SetBoth(true);
  // The installation above was only queued, so no folder holds a file yet. Each gets one here,
  // because a folder that never existed would pass the checks below without any deletion.
  for (const std::string& dir : {p.SourcesDir(), p.BinDir(), p.ToolsDir(), p.SystemDir(), p.SupportDir(), p.DataDir()})
    MakeFile(dir + "f.txt");
  bundle.UpdateProperties(3, config::mode::Remove, false);
  Process(bundle, config::mode::Remove, &events_);
  for (const std::string& dir : {p.SourcesDir(), p.BinDir(), p.ToolsDir(), p.SystemDir(), p.SupportDir(), p.DemosDir()})
    EXPECT_FALSE(Exists(dir)) << dir;
}

}  // namespace
}  // namespace vt::actions
