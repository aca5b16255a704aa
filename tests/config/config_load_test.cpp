#include <gtest/gtest.h>

#include "config/xml_values.h"
#include "config_fixture.h"

namespace vt::config {
namespace {

using test::LoadBundle;
using test::ProductXml;
using test::SetupXml;

const char* kGridInfo = "<PublicName>Grid</PublicName>";

TEST(ConfigLoad, LoadErrorsAbortTheBundle) {
  const std::string grid = ProductXml("Grid", kGridInfo);
  struct Case {
    const char* what;
    std::string xml;
  } cases[] = {
      {"missing FileCount", SetupXml(grid, "<PublicName>C</PublicName>", "Language=\"1033\"")},
      {"FileCount not a number", SetupXml(grid, "<PublicName>C</PublicName>", "FileCount=\"ten\"")},
      {"missing ProductInformation",
       "<Setup FileCount=\"1\"><Products>" + grid + "</Products><Eula>e</Eula></Setup>"},
      {"missing Setup", "<Other FileCount=\"1\"/>"},
      {"malformed document", "<Setup FileCount=\"1\"><Products></Setup>"},
      {"AddToolBoxIcons yes",
       SetupXml("<Product Name=\"G\" AddToolBoxIcons=\"yes\"><ProductInformation/></Product>")},
      {"AddToolBoxIcons missing", SetupXml("<Product Name=\"G\"/>")},
      {"version with one item", SetupXml(grid, "<PublicName>C</PublicName><Version>15</Version>")},
      {"product version with one item", SetupXml(ProductXml("G", "<Version>15</Version>"))},
      {"SortIndex not a number", SetupXml(ProductXml("G", "<SortIndex>first</SortIndex>"))},
      {"ID not a number", SetupXml(ProductXml("G", kGridInfo, {}, "", " ID=\"x\""))},
      {"Language not a number", SetupXml(grid, "<PublicName>C</PublicName>", "FileCount=\"1\" Language=\"de\"")},
      {"unknown sub-product", SetupXml(ProductXml("Suite", kGridInfo, {"Charts"}))},
      {"sub-product differs in case", SetupXml(ProductXml("Suite", kGridInfo, {"grid"}) + ProductXml("Grid", kGridInfo))},
      {"sub-products in a loop",
       SetupXml(ProductXml("A", kGridInfo, {"B"}) + ProductXml("B", kGridInfo, {"A"}))},
      {"product containing itself", SetupXml(ProductXml("A", kGridInfo, {"A"}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(LoadBundle(c.xml), TConfigError);
  }
  try {
    LoadBundle(SetupXml(ProductXml("Suite", kGridInfo, {"Charts"})));
    ADD_FAILURE() << "an unknown sub-product was accepted";
  } catch (const TConfigError& e) {
    EXPECT_STREQ(e.what(), "Unknown library");
  }
}

TEST(ConfigLoad, ReadsTheDocumentInOrderWithItsLogLines) {
  test::LogCapture log;
  const std::string products =
      ProductXml("Suite", "<PublicName>Vantrel Suite</PublicName><Suite>true</Suite>", {"Grid", "Core"}) +
      ProductXml("Grid", "<PublicName>Grid</PublicName><DemosName>GridDemos</DemosName>", {"Core"},
                 "<Registrations><Registration RegistrationType=\"Assembly\" FileName=\"Bin\\Grid.dll\" Design=\"TRUE\"/></Registrations>",
                 " ID=\"12\"") +
      ProductXml("Core", nullptr, {}, "", "") +
      "<Product Name=\"Tools\" AddToolBoxIcons=\"1\"><ProductInformation><PublicName>Tools</PublicName><Suite>True</Suite></ProductInformation></Product>";
  const std::string info =
      "<PublicName>Components</PublicName><Version>15.2.5</Version><Suite>true</Suite>"
      "<VSRegistration>VS100;VS110</VSRegistration><HelpNamespace>ignored</HelpNamespace>";
  const std::string tail =
      "<CustomTools><Tool Name=\"Docs\" File=\"docs.exe\" Exe=\"{File}\" Update=\"/u {File} /log {Log}\"/>"
      "<Tool Name=\"Help\"/></CustomTools><Eula>Text</Eula>";
  auto bundle = LoadBundle(SetupXml(products, info, "FileCount=\"119965\" Full=\"True\" Language=\"1031\"", tail));

  EXPECT_EQ(bundle->Name, "Components");
  EXPECT_EQ(bundle->FileCount, 119965);
  EXPECT_FALSE(bundle->Full);  // "True" is not the flag's word
  EXPECT_EQ(bundle->Language, 1031);
  EXPECT_TRUE(bundle->Libraries->Suite);
  ASSERT_EQ(bundle->CustomTools.size(), 2u);
  EXPECT_EQ(bundle->CustomTools[0]->Name, "Docs");
  EXPECT_EQ(bundle->CustomTools[0]->Paths, &bundle->Paths);
  EXPECT_FALSE(bundle->CustomTools[0]->Enabled);
  bundle->Paths.SetInstallDir("C:\\P\\Components");
  EXPECT_EQ(bundle->CustomTools[0]->ProgramPath(), "C:\\P\\Components\\Tools\\docs.exe");
  EXPECT_EQ(bundle->CustomTools[0]->UpdateArguments(),
            "/u C:\\P\\Components\\Tools\\docs.exe /log C:\\P\\Components\\Tools\\docs.log");

  // Classes by ProductInformation and its exact Suite text; list sorted by SortName.
  ASSERT_EQ(bundle->Libraries->Count(), 4);
  std::vector<std::string> order;
  for (int i = 0; i < bundle->Libraries->Count(); ++i) order.push_back(bundle->Libraries->Item(i)->Name);
  EXPECT_EQ(order, (std::vector<std::string>{"Core", "Grid", "Tools", "Suite"}));  // Core, Grid, Tools, Vantrel Suite
  TLibrary* core = bundle->Libraries->FindByName("Core");
  TProduct* grid = test::ProductNamed(*bundle, "Grid");
  TProduct* suite = test::ProductNamed(*bundle, "Suite");
  TProduct* tools = test::ProductNamed(*bundle, "Tools");
  ASSERT_TRUE(core && grid && suite && tools);
  EXPECT_FALSE(core->IsProduct());
  EXPECT_FALSE(grid->IsSuite());
  EXPECT_TRUE(suite->IsSuite());
  EXPECT_FALSE(tools->IsSuite());
  EXPECT_TRUE(tools->AddToolBoxIcons);
  EXPECT_EQ(grid->ID, 12);
  EXPECT_EQ(tools->ID, -1);
  EXPECT_EQ(tools->Info.SortIndex, -1);
  ASSERT_EQ(grid->Registrations.size(), 1u);
  EXPECT_TRUE(grid->Registrations[0].Design);
  EXPECT_EQ(core->Parents.size(), 2u);                       // Grid and Suite
  EXPECT_EQ(suite->SubProducts.front()->Name, "Core");       // sorted: Core before Grid
  EXPECT_EQ(bundle->MainProduct(), tools);  // first product without a parent in list order

  EXPECT_TRUE(log.HasLineEnding("---[>>ProductInfo.LoadFromXML]---"));
  EXPECT_TRUE(log.HasLineEnding("ProductInfo state:"));
  EXPECT_TRUE(log.HasLineEnding("PublicName=Components FullVersion=15.2.5 DisplayVersion=v15.2"));
  EXPECT_TRUE(log.HasLineEnding("Suite=Yes VSVersions=VS100;VS110 SuppressAsmReg=No"));
  EXPECT_TRUE(log.HasLineEnding("FileCount=119965"));
  EXPECT_TRUE(log.HasLineEnding("---[<<Libraries.LoadFromXML  4 loaded]---"));
  EXPECT_EQ(bundle->ConfigFileName(), "15.2.5.0.Components_config.xml");
}

TEST(ConfigLoad, LanguageComesFromCommandLineThenDocumentThenUser) {
  const std::string products = ProductXml("G", "<Comments>plain</Comments><CommentsLocalization><l1031>deutsch</l1031></CommentsLocalization>");
  {
    test::FakeEngine engine;
    engine.language = 1031;
    auto bundle = LoadBundle(SetupXml(products, "<PublicName>C</PublicName>", "FileCount=\"1\" Language=\"1033\""));
    EXPECT_EQ(bundle->Language, 1031);
    EXPECT_EQ(test::ProductNamed(*bundle, "G")->Info.Comments, "deutsch");
  }
  {
    test::FakeEngine engine;  // no /LOCALE
    auto bundle = LoadBundle(SetupXml(products, "<PublicName>C</PublicName>", "FileCount=\"1\" Language=\"1031\""));
    EXPECT_EQ(bundle->Language, 1031);
  }
  auto bundle = LoadBundle(SetupXml(products, "<PublicName>C</PublicName>", "FileCount=\"1\""));
  EXPECT_EQ(bundle->Language, platform::System().UserUiLanguage());
}

TEST(ConfigLoad, LicenceTemplateFollowsTheLanguage) {
  const std::string tail = "<Eula></Eula><EulaLocalization><l1031>Lizenz\nZeile 2</l1031></EulaLocalization>";
  const std::string products = ProductXml("G", kGridInfo);
  bool loaded = false;
  auto german = LoadBundle(SetupXml(products, "<PublicName>C</PublicName>", "FileCount=\"1\" Language=\"1031\"", tail),
                           nullptr, &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(german->EulaLines, (std::vector<std::string>{"Lizenz", "Zeile 2"}));

  test::LogCapture log;
  size_t errors = log.ErrorCount();
  auto english = LoadBundle(SetupXml(products, "<PublicName>C</PublicName>", "FileCount=\"1\" Language=\"1033\"", tail),
                            nullptr, &loaded);
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(english->EulaLines.empty());
  ASSERT_EQ(log.ErrorCount(), errors + 1);
  EXPECT_EQ(base::TTraceLog::Instance().ErrorList().back(), "Cannot load EULA");
}

}  // namespace
}  // namespace vt::config
