// Values of a configuration that become paths: a bad name in any of them
// stops the load with the value named, and the document without one loads.
#include <gtest/gtest.h>

#include "config/xml_values.h"
#include "config_fixture.h"
#include "support/unsafe_names.h"

namespace vt::config {
namespace {

// The message of the load error, or "" when the document loads.
std::string LoadError(const std::string& xml, ptrdiff_t* offset = nullptr) {
  try {
    test::LoadBundle(xml);
  } catch (const TConfigError& e) {
    if (offset) *offset = e.Offset;
    return e.what();
  }
  return {};
}

int LineOf(const std::string& text, ptrdiff_t offset) {
  int line = 1;
  for (ptrdiff_t i = 0; i < offset && size_t(i) < text.size(); ++i)
    if (text[size_t(i)] == '\n') ++line;
  return line;
}

TEST(UnsafeNames, TheDocumentWithGoodValuesLoads) {
  EXPECT_EQ(LoadError(test::UnsafeNamesDocument()), "");
  // Odd but plain names load in every place that takes a name.
  for (const test::PathValue& value : test::PathValues()) {
    if (value.relative) continue;
    for (const std::string& name : test::OddPlainNames()) {
      if (value.trimmed && name[0] == ' ') continue;
      EXPECT_EQ(LoadError(test::UnsafeNamesDocument(value.placeholder, name)), "")
          << value.placeholder << " " << name;
    }
  }
}

TEST(UnsafeNames, EveryValueRefusesEveryBadName) {
  for (const test::PathValue& value : test::PathValues()) {
    std::vector<test::BadName> cases = test::BadPlainNames();
    if (value.relative) cases.insert(cases.end(), test::BadRelativePaths().begin(), test::BadRelativePaths().end());
    if (value.required) cases.push_back({"empty", ""});
    for (const test::BadName& bad : cases) {
      // What the loader trims off is not part of the name.
      if (value.trimmed && bad.name.back() == ' ') continue;
      // A relative path may have folders, and "." in it is the folder itself.
      if (value.relative && (bad.name == "." || bad.name == "a/b" || bad.name == "..\\..\\Windows")) continue;
      SCOPED_TRACE(std::string(value.placeholder) + " " + bad.label + ": " + bad.name);
      int line = 0;
      const std::string xml = test::UnsafeNamesDocument(value.placeholder, bad.name, &line);
      ptrdiff_t offset = -1;
      const std::string error = LoadError(xml, &offset);
      EXPECT_NE(error.find("\"" + std::string(value.namedWhole ? value.prefix : "") + bad.name + "\" is unsafe: "), std::string::npos)
          << error;
      EXPECT_EQ(LineOf(xml, offset), line) << error;
    }
  }
}

TEST(UnsafeNames, TheDefaultShortcutNameIsCheckedToo) {
  // Without a DisplayName the shortcut is named after its target.
  const std::string xml = test::SetupXml(test::ProductXml(
      "Grid", "<PublicName>Grid</PublicName>", {}, "<Menu><MenuItem Target=\"Grid\\Demos\\con.exe\" /></Menu>"));
  EXPECT_EQ(LoadError(xml), "The shortcut name \"con\" is unsafe: it is a device name");
}

}  // namespace
}  // namespace vt::config
