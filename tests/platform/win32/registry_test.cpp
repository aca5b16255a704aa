// The registry backend against Wine's registry of a 64-bit machine.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_services.h"

namespace {

using namespace vt::platform;

// Keys of this process only: other test processes may share the machine.
std::string TestKey(const std::string& leaf) {
  // For process 1234 and leaf "types" this gives SOFTWARE\VtPlatformTest-1234-types. The key has
  // to lie under SOFTWARE, where the 32-bit and 64-bit views differ.
  return "SOFTWARE\\VtPlatformTest-" + std::to_string(::GetCurrentProcessId()) + "-" + leaf;
}

// Cleans up after each test, also after a failed ASSERT: Create notes the top key of what it makes
// and TearDown deletes it in both views. A key made without Create would stay in the registry.
class Win32Registry : public testing::Test {
 protected:
  void TearDown() override {
    for (const auto& k : created_) {
      // Results are ignored, because a key may exist in one view only or be deleted by the test
      // already.
      Registry().DeleteTree(k, RegView::Default);
      Registry().DeleteTree(k, RegView::Wide64);
    }
  }
  std::unique_ptr<IRegKey> Create(const std::string& path, RegView view) {
    // Cuts the path at its second backslash, so SOFTWARE\VtPlatformTest-1234-types\Inner is noted
    // without \Inner and the cleanup takes the whole test key. A path with no second backslash is
    // kept whole, as find then gives npos.
    created_.push_back(path.substr(0, path.find('\\', path.find('\\') + 1)));
    std::unique_ptr<IRegKey> key;
    EXPECT_EQ(Registry().CreateKey(path, view, key), err::Success) << path;
    return key;
  }
  bool Exists(const std::string& path, RegView view) {
    std::unique_ptr<IRegKey> key;
    // Any error counts as absent, not only FileNotFound.
    return Registry().OpenKey(path, RegAccess::Read, view, key) == err::Success;
  }
  std::vector<std::string> created_;
};

// Compares the fields the type does not use as well, so a query that fills in a wrong one is
// noticed.
void ExpectSameValue(const RegValue& got, const RegValue& want, const std::string& label) {
  EXPECT_EQ(got.type, want.type) << label;
  EXPECT_EQ(got.text, want.text) << label;
  EXPECT_EQ(got.lines, want.lines) << label;
  EXPECT_EQ(got.number, want.number) << label;
  EXPECT_EQ(got.bytes, want.bytes) << label;
}

TEST_F(Win32Registry, ValuesOfEveryTypeRoundTripInBothViews) {
  RegValue qword;
  qword.type = RegType::Qword;
  // Eight different bytes, so a lost or swapped half would show.
  qword.number = 0x1122334455667788ull;
  const std::pair<std::string, RegValue> values[] = {
      {"", RegValue::String("default value")},
      {"Text", RegValue::String("C:\\Program Files\\Vantrel \xC3\xA9\xE2\x82\xAC")},
      {"Empty", RegValue::String("")},
      {"Expand", RegValue::Expand("%ProgramFiles%\\Vantrel")},
      {"Number", RegValue::Dword(0xFFFFFFFFu)},
      {"Zero", RegValue::Dword(0)},
      {"Big", qword},
      {"Lines", RegValue::Multi({"one", "zw\xC3\xB6lf", "three"})},
      {"NoLines", RegValue::Multi({})},
      {"Gaps", RegValue::Multi({"a", "", "b"})},  // empty strings inside the list survive
      {"Blob", RegValue::Binary({0, 1, 2, 0xFE, 0xFF})},
      {"NoBlob", RegValue::Binary({})},
  };
  for (RegView view : {RegView::Default, RegView::Wide64}) {
    std::string path = TestKey("types") + "\\Inner";
    auto key = Create(path, view);
    ASSERT_TRUE(key);
    for (const auto& [name, value] : values) ASSERT_EQ(key->SetValue(name, value), err::Success) << name;
    key.reset();
    // Read back through a fresh read-only handle.
    ASSERT_EQ(Registry().OpenKey(path, RegAccess::Read, view, key), err::Success);
    for (const auto& [name, value] : values) {
      RegValue got;
      ASSERT_EQ(key->QueryValue(name, got), err::Success) << name;
      ExpectSameValue(got, value, name);
    }
    std::vector<std::string> names;
    ASSERT_EQ(key->EnumValues(names), err::Success);
    // The default value, with the empty name, counts as one of the 12.
    EXPECT_EQ(names.size(), std::size(values));
    EXPECT_NE(std::find(names.begin(), names.end(), "Lines"), names.end());
  }
}

TEST_F(Win32Registry, LongValuesAreReadWhole) {
  auto key = Create(TestKey("long") + "\\K", RegView::Default);
  std::string text(5000, 'x');
  // One character of three UTF-8 bytes at the very end, so a text cut short or sized by the wrong
  // encoding does not compare equal.
  text += "\xE2\x82\xAC";
  std::vector<uint8_t> bytes(70000);
  // i * 7 cut to a byte goes 0, 7, 14 and at i = 37 wraps to 3; it repeats only after 256 bytes,
  // which makes small shifts and lost pieces show up.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(key->SetValue("Text", RegValue::String(text)), err::Success);
  ASSERT_EQ(key->SetValue("Bytes", RegValue::Binary(bytes)), err::Success);
  RegValue got;
  ASSERT_EQ(key->QueryValue("Text", got), err::Success);
  EXPECT_EQ(got.text, text);
  ASSERT_EQ(key->QueryValue("Bytes", got), err::Success);
  EXPECT_EQ(got.bytes, bytes);
}

TEST_F(Win32Registry, DefaultViewIsWhereA32BitProgramWrites) {
  std::string leaf = "view";
  std::string path = TestKey(leaf);
  Create(path + "\\Narrow", RegView::Default);
  Create(path + "\\Wide", RegView::Wide64);
  // The place where the system keeps the 32-bit view's keys: SOFTWARE\VtPlatformTest-1234-view
  // becomes SOFTWARE\Wow6432Node\VtPlatformTest-1234-view.
  std::string redirected = "SOFTWARE\\Wow6432Node\\" + path.substr(strlen("SOFTWARE\\"));
  EXPECT_TRUE(Exists(redirected + "\\Narrow", RegView::Wide64));
  EXPECT_FALSE(Exists(path + "\\Narrow", RegView::Wide64));
  EXPECT_TRUE(Exists(path + "\\Wide", RegView::Wide64));
  EXPECT_FALSE(Exists(path + "\\Wide", RegView::Default));
  EXPECT_TRUE(Exists(path + "\\Narrow", RegView::Default));
}

TEST_F(Win32Registry, DeleteTreeRemovesEverythingBelowInItsViewOnly) {
  std::string path = TestKey("tree");
  for (RegView view : {RegView::Default, RegView::Wide64}) {
    // `deep` and `top` close at the end of each round, so no handle of the test is open when the
    // trees are deleted.
    auto deep = Create(path + "\\a\\b\\c", view);
    ASSERT_EQ(deep->SetValue("v", RegValue::Dword(1)), err::Success);
    auto top = Create(path, view);
    ASSERT_EQ(top->SetValue("w", RegValue::Dword(2)), err::Success);
  }
  ASSERT_EQ(Registry().DeleteTree(path, RegView::Default), err::Success);
  EXPECT_FALSE(Exists(path, RegView::Default));
  EXPECT_TRUE(Exists(path + "\\a\\b\\c", RegView::Wide64));
  EXPECT_EQ(Registry().DeleteTree(path, RegView::Default), err::FileNotFound);
  ASSERT_EQ(Registry().DeleteTree(path, RegView::Wide64), err::Success);
  EXPECT_FALSE(Exists(path, RegView::Wide64));
  // An empty path would mean the root key itself, so it is refused instead of deleting everything
  // below.
  EXPECT_EQ(Registry().DeleteTree("", RegView::Wide64), err::InvalidParameter);
}

TEST_F(Win32Registry, DeleteTreeWorksWithoutTheVistaFunctions) {
  // Windows XP has neither RegDeleteTree nor RegDeleteKeyEx: key by key, in
  // the view asked for, with the other view's key of the same name kept.
  const vt::win32::RegistryDeletion none;
  vt::win32::RegistryDeletion onlyTree;
  onlyTree.deleteTree = vt::win32::SystemRegistryDeletion().deleteTree;
  int round = 0;
  // Runs the same checks with no function given, with deleteTree alone and with whatever this
  // system offers, so the fallbacks are tested on a system that has the functions too.
  for (const auto& functions : {none, onlyTree, vt::win32::SystemRegistryDeletion()}) {
    SCOPED_TRACE(round);
    // A new leaf for each round, numbered like the trace; the increment comes after both uses.
    std::string path = TestKey("fallback" + std::to_string(round++));
    for (RegView view : {RegView::Default, RegView::Wide64}) {
      // Nested keys and several children on one level, so deleting key by key has to go down to
      // the lowest key and visit siblings.
      for (const char* sub : {"\\a\\b\\c", "\\a\\b2", "\\z"}) {
        auto key = Create(path + sub, view);
        ASSERT_EQ(key->SetValue("v", RegValue::String("x")), err::Success);
      }
    }
    ASSERT_EQ(vt::win32::DeleteTreeWith(functions, path, RegView::Default), err::Success);
    EXPECT_FALSE(Exists(path, RegView::Default));
    EXPECT_TRUE(Exists(path + "\\a\\b\\c", RegView::Wide64));
    EXPECT_EQ(vt::win32::DeleteTreeWith(functions, path, RegView::Default), err::FileNotFound);
    EXPECT_EQ(vt::win32::DeleteTreeWith(functions, "", RegView::Default), err::InvalidParameter);
    ASSERT_EQ(vt::win32::DeleteTreeWith(functions, path, RegView::Wide64), err::Success);
    EXPECT_FALSE(Exists(path, RegView::Wide64));
  }
}

TEST_F(Win32Registry, KeysAndValuesReportWhatIsMissing) {
  std::string path = TestKey("misc");
  auto key = Create(path, RegView::Default);
  Create(path + "\\First", RegView::Default);
  Create(path + "\\Second", RegView::Default);
  std::vector<std::string> subkeys;
  ASSERT_EQ(key->EnumSubkeys(subkeys), err::Success);
  // The order of enumeration is not fixed, so the names are sorted before the comparison.
  std::sort(subkeys.begin(), subkeys.end());
  EXPECT_EQ(subkeys, (std::vector<std::string>{"First", "Second"}));

  RegValue value;
  EXPECT_EQ(key->QueryValue("Missing", value), err::FileNotFound);
  ASSERT_EQ(key->SetValue("Gone", RegValue::Dword(1)), err::Success);
  EXPECT_EQ(key->DeleteValue("Gone"), err::Success);
  EXPECT_EQ(key->QueryValue("Gone", value), err::FileNotFound);
  EXPECT_EQ(key->DeleteValue("Gone"), err::FileNotFound);

  std::unique_ptr<IRegKey> missing;
  EXPECT_EQ(Registry().OpenKey(path + "\\Nowhere", RegAccess::Read, RegView::Default, missing), err::FileNotFound);
  EXPECT_FALSE(missing);

  std::unique_ptr<IRegKey> readOnly;
  ASSERT_EQ(Registry().OpenKey(path, RegAccess::Read, RegView::Default, readOnly), err::Success);
  // The access asked for at opening decides, not the rights of the user: `key` can write to the
  // same place.
  EXPECT_EQ(readOnly->SetValue("x", RegValue::Dword(1)), err::AccessDenied);
  // Names compare ignoring letter case.
  std::unique_ptr<IRegKey> other;
  EXPECT_EQ(Registry().OpenKey(path + "\\FIRST", RegAccess::ReadWrite, RegView::Default, other), err::Success);
}

}  // namespace
