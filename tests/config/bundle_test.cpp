#include <gtest/gtest.h>

#include <stdexcept>

#include "config_fixture.h"

namespace vt::config {
namespace {

using test::ProductXml;
using test::SetupXml;

// Suite ── Grid, Charts, Editors (products); Grid ── Core (library). The bundle's main product is the suite.
std::string SuiteBundle(const std::string& attributes = "FileCount=\"10\"") {
  return SetupXml(ProductXml("Suite", "<PublicName>Suite</PublicName><Suite>true</Suite>", {"Grid", "Charts", "Editors"}) +
                      ProductXml("Grid", "<PublicName>Grid</PublicName><DemosName>GridDemos</DemosName>", {"Core"}) +
                      ProductXml("Charts", "<PublicName>Charts</PublicName>") +
                      ProductXml("Editors", "<PublicName>Editors</PublicName>") + ProductXml("Core", nullptr),
                  "<PublicName>Components</PublicName><Version>15.2.5</Version><Suite>true</Suite><DemosName>AllDemos</DemosName>",
                  attributes);
}

struct Selection {
  std::string name;
  bool core, sources, demos;
};

void ExpectSelection(const TBundle& bundle, const std::vector<Selection>& expected) {
  for (const Selection& s : expected) {
    SCOPED_TRACE(s.name);
    TProduct* p = test::ProductNamed(bundle, s.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->CoreFiles.Selected, s.core);
    EXPECT_EQ(p->SourceCode.Selected, s.sources);
    EXPECT_EQ(p->Demos.Selected, s.demos);
  }
}

TEST(BundleOptions, QuietModeArgumentsOnANewInstallation) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<Selection> expected;
    std::vector<std::string> unmatched = {};  // what the run names as ignored
  } cases[] = {
      // Nothing named: the main product (a suite: all its products).
      {{"Demos:no", "SourceCode"},
       {{"Grid", true, true, false}, {"Charts", true, true, false}, {"Editors", true, true, false}}},
      {{"Grid:YES"}, {{"Grid", true, true, true}, {"Charts", false, false, false}, {"Editors", false, false, false}}},
      {{"charts", "Demos:0"}, {{"Grid", false, false, false}, {"Charts", true, true, false}}},
      {{"Charts:true", "Charts:no"}, {{"Charts", false, false, false}, {"Grid", false, false, false}}},  // named, then removed
      {{"Unknown:YES"}, {{"Grid", true, true, true}, {"Charts", true, true, false}}, {"Unknown:YES"}},  // ignored: as if nothing named
      {{"SourceCode:nope"}, {{"Grid", true, false, true}}},
      // Option names compare exactly: "Demo" and "demos" are no options.
      {{"Reprots", "Demo:no", "demos:no", "Grid"},
       {{"Grid", true, true, true}, {"Charts", false, false, false}},
       {"Reprots", "Demo:no", "demos:no"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto bundle = test::LoadBundle(SuiteBundle());
    EXPECT_EQ(bundle->ApplyOptions(c.arguments), c.unmatched);
    ExpectSelection(*bundle, c.expected);
  }
}

TEST(BundleOptions, QuietModeArgumentsOnAnInstalledSuite) {
  auto bundle = test::LoadBundle(SuiteBundle());
  TProduct* grid = test::ProductNamed(*bundle, "Grid");
  grid->CoreFiles.SetBoth(true);
  grid->Demos.SetBoth(true);
  // An argument that names nothing keeps the installed products with their installed options.
  bundle->ApplyOptions({"Grid2:YES"});
  ExpectSelection(*bundle, {{"Grid", true, false, true}, {"Charts", false, false, false}});
  // A named product joins the installed ones.
  bundle->ApplyOptions({"Editors"});
  ExpectSelection(*bundle, {{"Grid", true, false, true}, {"Editors", true, false, false}, {"Charts", false, false, false}});
  bundle->ApplyOptions({"Demos:no", "SourceCode"});
  ExpectSelection(*bundle, {{"Grid", true, true, false}, {"Editors", false, false, false}});
}

TEST(BundleOptions, PlainMainProduct) {
  auto bundle = test::LoadBundle(SetupXml(ProductXml("Coder", "<PublicName>Coder</PublicName>", {"Helper"}) +
                                          ProductXml("Helper", "<PublicName>Helper</PublicName>")));
  bundle->ApplyOptions({"Demos:no", "SourceCode"});
  ExpectSelection(*bundle, {{"Coder", true, true, false}, {"Helper", true, true, false}});
  bundle->ApplyOptions({"Helper"});  // not installed: only the named product (and its sub-products)
  ExpectSelection(*bundle, {{"Coder", false, false, false}, {"Helper", true, true, false}});
}

TEST(BundleOptions, DefaultOptionFlags) {
  struct Case {
    const char* attributes;
    bool mainHasDemos;
    uint32_t flags;
  } cases[] = {
      {"FileCount=\"1\" Full=\"true\"", true, 14},
      {"FileCount=\"1\"", false, 4},
      {"FileCount=\"1\" Full=\"true\"", false, 6},
      {"FileCount=\"1\"", true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    auto bundle = test::LoadBundle(SetupXml(
        ProductXml("Main", c.mainHasDemos ? "<PublicName>Main</PublicName><DemosName>D</DemosName>" : "<PublicName>Main</PublicName>"),
        "<PublicName>Components</PublicName>", c.attributes));
    EXPECT_EQ(bundle->DefaultOptionFlags(), c.flags);
    bundle->ApplyDefaultOptions();
    TProduct* main = bundle->MainProduct();
    EXPECT_TRUE(main->CoreFiles.Selected);
    EXPECT_EQ(main->SourceCode.Selected, (c.flags & 2) != 0);
    EXPECT_EQ(main->Demos.Selected, (c.flags & 8) != 0);
  }
}

TEST(BundleList, ProgressDownloadAndCustomTools) {
  test::FakeEngine engine;
  const std::string tool = "<CustomTools><Tool Name=\"Docs\" File=\"a.exe\"/><Tool Name=\"Help\" File=\"h.exe\"/></CustomTools><Eula>e</Eula>";
  TBundle& first = test::AddBundle(engine.bundles, SetupXml(ProductXml("Grid", "<PublicName>Grid</PublicName>"),
                                                            "<PublicName>Components</PublicName>", "FileCount=\"119965\"", tool));
  EXPECT_EQ(engine.bundles.ProgressTotal(true, 0), 121);
  EXPECT_EQ(engine.bundles.ProgressTotal(false, 0), 1);
  EXPECT_THROW(engine.bundles.MainProduct(), std::logic_error);

  TBundle& second = test::AddBundle(engine.bundles, SetupXml(ProductXml("Coder", "<PublicName>Coder</PublicName>"),
                                                             "<PublicName>Tools</PublicName>", "FileCount=\"999\"",
                                                             "<CustomTools><Tool Name=\"Docs\" File=\"b.exe\"/><Tool Name=\"Lint\"/></CustomTools><Eula>e</Eula>"));
  // Something to remove in the second bundle adds two steps.
  second.MainProduct()->CoreFiles.SetInstalled(true);
  EXPECT_EQ(engine.bundles.ProgressTotal(true, 1), 1 + (0 + 119 + 1) + (2 + 0 + 1));
  EXPECT_EQ(engine.bundles.DownloadSize(true, 0), 0);  // no web data sources

  EXPECT_TRUE(engine.bundles.CollectCustomTools().empty());  // nothing selected
  first.MainProduct()->CoreFiles.SetSelected(true);
  second.MainProduct()->CoreFiles.SetSelected(true);
  std::vector<TCustomTool*> tools = engine.bundles.CollectCustomTools();
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]->File, "a.exe");  // Docs of the earlier bundle
  EXPECT_EQ(tools[1]->Name, "Help");
  EXPECT_EQ(tools[2]->Name, "Lint");
  EXPECT_TRUE(engine.bundles.AnySelected());
  std::vector<TProduct*> products;
  engine.bundles.CollectProducts(products, false);
  EXPECT_EQ(products.size(), 2u);
  EXPECT_EQ(engine.bundles.FindProduct("tools"), &second);
}

TEST(BundleList, SummaryLines) {
  auto bundle = test::LoadBundle(SetupXml(ProductXml("GridSuite1", "<PublicName>G</PublicName>") +
                                          ProductXml("NameOfThirtyCharactersExactly1", nullptr)));
  test::ProductNamed(*bundle, "GridSuite1")->CoreFiles.SetBoth(true);
  test::LogCapture log;
  bundle->LogSummary();
  EXPECT_TRUE(log.HasLineEnding("Bundle:Components"));
  EXPECT_TRUE(log.HasLineEnding("GridSuite1.................... CoreFiles:[Yes|Yes]  Sources:[No|No] Demos:[No|No]"));
  EXPECT_TRUE(log.HasLineEnding("NameOfThirtyCharactersExactly1 CoreFiles:[No|No]  Sources:[No|No] Demos:[No|No]"));
}

TEST(BundleList, DependencesLinkAcrossBundles) {
  test::FakeEngine engine;
  TBundle& main = test::AddBundle(engine.bundles, SetupXml(ProductXml("Grid", "<PublicName>Grid</PublicName>"),
                                                           "<PublicName>Components</PublicName><Dependences>Coder;Missing;Grid</Dependences>"));
  TBundle& tools = test::AddBundle(engine.bundles, SetupXml(ProductXml("Coder", "<PublicName>Coder</PublicName>"),
                                                            "<PublicName>Tools</PublicName>"));
  LinkDependences(engine.bundles);
  TProduct* grid = main.MainProduct();
  TProduct* coder = tools.MainProduct();
  ASSERT_EQ(grid->SubProducts.size(), 1u);  // Grid itself is skipped, Missing finds nothing
  EXPECT_EQ(grid->SubProducts[0], coder);
  EXPECT_EQ(coder->Parents[0], grid);
  EXPECT_EQ(tools.MainProduct(), coder);  // its parent is in another list
  grid->CoreFiles.SetSelected(true);
  EXPECT_TRUE(coder->CoreFiles.Selected);
}

TEST(BundleList, CoreFilesToInstallMeansSomeProductGetsItsCoreFiles) {
  auto bundle = test::LoadBundle(SuiteBundle());
  TProduct* charts = test::ProductNamed(*bundle, "Charts");
  EXPECT_FALSE(bundle->CoreFilesToInstall());  // nothing selected
  charts->CoreFiles.SetSelected(true);
  EXPECT_TRUE(bundle->CoreFilesToInstall());
  charts->CoreFiles.SetInstalled(true);
  EXPECT_FALSE(bundle->CoreFilesToInstall());  // kept as it is
  charts->CoreFiles.SetSelected(false);
  EXPECT_FALSE(bundle->CoreFilesToInstall());  // removed
}

TEST(BundleList, UpdatePropertiesMarksTheBundleInstalled) {
  auto bundle = test::LoadBundle(SuiteBundle());
  TProduct* grid = test::ProductNamed(*bundle, "Grid");
  grid->CoreFiles.SetSelected(true);
  bundle->UpdateProperties(1, 0, true);  // a dry run changes nothing of the bundle
  EXPECT_FALSE(bundle->Installed);
  bundle->UpdateProperties(1, 0, false);
  EXPECT_TRUE(bundle->Installed);
  EXPECT_TRUE(bundle->NewlyInstalled);
  grid->CoreFiles.SetInstalled(true);
  bundle->UpdateProperties(3, 2, false);  // the products are deselected after the bundle looked
  EXPECT_FALSE(grid->CoreFiles.Selected);
  EXPECT_TRUE(bundle->Installed);
  bundle->UpdateProperties(2, 2, false);
  EXPECT_FALSE(bundle->Installed);
  EXPECT_EQ(bundle->DemosBinDir(), bundle->Paths.DemosBinDir("AllDemos"));
  bundle->Cancel();
  EXPECT_TRUE(bundle->Cancelled);
  EXPECT_TRUE(bundle->Libraries->Cancelled);
}

}  // namespace
}  // namespace vt::config
