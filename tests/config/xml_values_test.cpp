#include <gtest/gtest.h>

#include "config/config_items.h"
#include "config/xml_values.h"

namespace vt::config {
namespace {

// Names of the small documents below; the loader's own are in config_schema.h.
constexpr ConfigName kA{NameKind::Attribute, "E", "A", ""};
constexpr ConfigName kMissing{NameKind::Element, "P", "Missing", ""};
constexpr ConfigName kEmpty{NameKind::Element, "P", "Empty", ""};
constexpr ConfigName kNested{NameKind::Element, "P", "Nested", ""};
constexpr ConfigName kTwo{NameKind::Element, "P", "Two", ""};

pugi::xml_node Parse(pugi::xml_document& doc, const std::string& xml) {
  EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
  return doc.document_element();
}

TEST(ValueRules, FlagCaselessAndStrictFlag) {
  struct Case {
    const char* value;  // null: attribute absent
    bool flag, caseless;
    int strict;  // 0 false, 1 true, -1 load error
  } cases[] = {
      {"true", true, true, 1},     {"True", false, true, 1},  {"TRUE", false, true, 1},
      {"false", false, false, 0},  {"FALSE", false, false, 0}, {"1", false, false, 1},
      {"0", false, false, 0},      {"2.5", false, false, 1},  {"-3", false, false, 1},
      {"yes", false, false, -1},   {"", false, false, -1},    {" true", false, false, -1},
      {"nan", false, false, -1},   {nullptr, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    pugi::xml_document doc;
    std::string xml = c.value ? std::string("<E A=\"") + c.value + "\"/>" : "<E/>";
    pugi::xml_node e = Parse(doc, xml);
    EXPECT_EQ(IsFlag(AttributeText(e, kA)), c.flag);
    EXPECT_EQ(AttributeFlag(e, kA), c.caseless);
    if (c.strict < 0)
      EXPECT_THROW(StrictFlag(e, kA), TConfigError);
    else
      EXPECT_EQ(StrictFlag(e, kA), c.strict == 1);
  }
}

TEST(ValueRules, Integer) {
  EXPECT_EQ(StrictInteger("12", "x"), 12);
  EXPECT_EQ(StrictInteger("-3", "x"), -3);
  EXPECT_EQ(StrictInteger("+4", "x"), 4);
  for (const char* bad : {"", "1.5", "x1", "12 ", "99999999999"}) EXPECT_THROW(StrictInteger(bad, "x"), TConfigError) << bad;
}

TEST(ValueRules, ListSplitting) {
  struct Case {
    const char* value;
    std::vector<std::string> items;
  } cases[] = {
      {"VS100;VS110;VS120;VS140;", {"VS100", "VS110", "VS120", "VS140", ""}},
      {"VS100; VS110", {"VS100", "VS110"}},
      {"VS 100", {"VS", "100"}},
      {"  a;b", {"a", "b"}},
      {"\"a b;c\";d", {"a b;c", "d"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"", {}},
      {";", {"", ""}},
      {"a;;b", {"a", "", "b"}},
      {"a; ", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitList(c.value), c.items) << c.value;
  EXPECT_EQ(SplitList("15.2.5", '.'), (std::vector<std::string>{"15", "2", "5"}));
}

TEST(ValueRules, Lines) {
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
}

TEST(ValueRules, TextAndLocalisedText) {
  struct Case {
    int language;
    const char* variant;  // text of l1031, null for none
    const char* expected;
  } cases[] = {
      {1031, "B", "B"},
      {1031, "", "A"},
      {1033, "B", "A"},
      {1031, nullptr, "A"},
  };
  for (const Case& c : cases) {
    std::string xml = "<P><Comments>A</Comments>";
    if (c.variant) xml += std::string("<CommentsLocalization><l1031>") + c.variant + "</l1031></CommentsLocalization>";
    xml += "</P>";
    pugi::xml_document doc;
    pugi::xml_node p = Parse(doc, xml);
    EXPECT_EQ(LocalizedText(p, names::Info_Comments, c.language), c.expected) << xml << " " << c.language;
  }
  pugi::xml_document doc;
  pugi::xml_node p = Parse(doc, "<P><Empty/><Nested><X>t</X></Nested><Two>first</Two><Two>second</Two></P>");
  EXPECT_EQ(ChildText(p, kMissing), "");
  EXPECT_EQ(ChildText(p, kEmpty), "");
  EXPECT_EQ(ChildText(p, kNested), "");
  EXPECT_EQ(ChildText(p, kTwo), "first");
}

TEST(ProductInfo, VersionRule) {
  struct Case {
    const char* version;
    int major, minor, build, revision;
    const char* majorMinor;
    int number;
    const char* displayVersion;
  } cases[] = {
      {"15.2.5", 15, 2, 5, 0, "15.2", 152, "v15.2"},
      {"", 0, 0, 0, 0, "", 0, ""},
      {"15.10", 15, 10, 0, 0, "15.10", 1510, "v15.10"},
      {"1.2.3.4", 1, 2, 3, 4, "1.2", 12, "v1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    pugi::xml_document doc;
    pugi::xml_node info = Parse(doc, std::string("<ProductInformation><Version>") + c.version + "</Version></ProductInformation>");
    TProductInfo product;
    product.LoadFromXML(info, 1033);
    EXPECT_EQ(product.MajorVersion, c.major);
    EXPECT_EQ(product.MinorVersion, c.minor);
    EXPECT_EQ(product.BuildNumber, c.build);
    EXPECT_EQ(product.RevisionNumber, c.revision);
    EXPECT_EQ(product.MajorMinorText, c.majorMinor);
    EXPECT_EQ(product.VersionNumber(), c.number);
    EXPECT_EQ(product.DisplayVersion, c.displayVersion);
  }
  for (const char* bad : {"15", "15.x", "a.2"}) {
    TProductInfo product;
    EXPECT_THROW(product.SetVersion(bad), TConfigError) << bad;
  }
  // The same text again is not parsed again.
  TProductInfo product;
  product.SetVersion("3.4.5");
  product.BuildNumber = 99;
  product.SetVersion("3.4.5");
  EXPECT_EQ(product.BuildNumber, 99);
}

TEST(ProductInfo, FieldsAndDefaults) {
  pugi::xml_document doc;
  pugi::xml_node info = Parse(doc,
                              "<ProductInformation><PublicName>Grid</PublicName><Beta>True</Beta>"
                              "<SortIndex></SortIndex><SingleMajor>true</SingleMajor>"
                              "<DisplayVersion>v2015</DisplayVersion><Version>15.2</Version>"
                              "<VSRegistration>VS100;VS110;</VSRegistration>"
                              "<Eula><ProductName>Grid Suite</ProductName><Redistributable>a.dll\r\nb.dll</Redistributable><Template>x</Template></Eula>"
                              "<Prerequisites><P><RegistryKey>HKEY_LOCAL_MACHINE\\SOFTWARE\\X</RegistryKey><WarningText>w</WarningText></P></Prerequisites>"
                              "</ProductInformation>");
  TProductInfo product;
  product.LoadFromXML(info, 1033);
  EXPECT_EQ(product.ShortName, "Grid");
  EXPECT_FALSE(product.Beta);
  EXPECT_EQ(product.SortIndex, -1);
  EXPECT_TRUE(product.SingleMajor);
  EXPECT_EQ(product.DisplayVersion, "v2015");
  EXPECT_EQ(product.VSRegistration.size(), 3u);
  ASSERT_TRUE(product.Eula);
  EXPECT_EQ(product.Eula->ProductName, "Grid Suite");
  EXPECT_EQ(product.Eula->Redistributable, (std::vector<std::string>{"a.dll", "b.dll"}));
  ASSERT_EQ(product.Prerequisites.size(), 1u);
  EXPECT_EQ(product.Prerequisites[0].WarningText, "w");

  TProductInfo noEula;
  pugi::xml_document doc2;
  noEula.LoadFromXML(Parse(doc2, "<ProductInformation><SortIndex>7</SortIndex></ProductInformation>"), 1033);
  EXPECT_FALSE(noEula.Eula);
  EXPECT_EQ(noEula.SortIndex, 7);
}

TEST(ItemRecords, RegistrationKindsAndItems) {
  struct Case {
    const char* text;
    TRegistrationKind kind;
  } cases[] = {
      {"Assembly", TRegistrationKind::Assembly},         {"assembly", TRegistrationKind::None},
      {"Installer", TRegistrationKind::Installer},       {"WizardInstaller", TRegistrationKind::WizardInstaller},
      {"CustomAssembly", TRegistrationKind::CustomAssembly}, {"SLAssembly", TRegistrationKind::SLAssembly},
      {"WinRTAssembly", TRegistrationKind::WinRTAssembly}, {"", TRegistrationKind::None},
  };
  for (const Case& c : cases) EXPECT_EQ(RegistrationKindFromText(c.text), c.kind) << c.text;

  pugi::xml_document doc;
  pugi::xml_node root = Parse(doc,
                              "<R><Menu>"
                              "<MenuItem Target=\"Bin\\Demo.Main.exe\"/>"
                              "<MenuItem Target=\"x.exe\" DisplayName=\"  Shown  \"/>"
                              "</Menu><Registrations><Registration RegistrationType=\"Assembly\" Design=\"TRUE\" Ngen=\"1\" FileName=\"a.dll\"/></Registrations>"
                              "<Mapping><CopyItem Source=\"S\" IsDirectory=\"True\" DestTemplate=\"[VTSRC]\"/></Mapping></R>");
  std::vector<TMenuItemInfo> menu;
  LoadItemList(root, names::Product_Menu, menu);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].DisplayName, "Demo.Main");
  EXPECT_EQ(menu[1].DisplayName, "Shown");
  std::vector<TRegistrationItem> registrations;
  LoadItemList(root, names::Product_Registrations, registrations);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_TRUE(registrations[0].Design);
  EXPECT_EQ(registrations[0].Kind, TRegistrationKind::Assembly);
  std::vector<TCopyItem> mapping;
  LoadItemList(root, names::Product_Mapping, mapping);
  ASSERT_EQ(mapping.size(), 1u);
  EXPECT_TRUE(mapping[0].IsDirectory);
  std::vector<TCopyItem> none;
  LoadItemList(root, kMissing, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vt::config
