// The rules of the platform interface that both backends keep, checked the
// same way on each: the host machine and Windows (Wine for the tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_platform.h"

namespace vt::platform {
namespace {

// Keys of this run only: other test processes may share the machine.
std::string TestKey(const std::string& leaf) {
  // The static is built on the first call, so all keys of one process share a stamp. It joins the
  // low 24 bits of its own address with the tick count, because either alone could repeat in
  // another process.
  static const std::string stamp = std::to_string(reinterpret_cast<uintptr_t>(&stamp) & 0xFFFFFF) + "-" +
                                   std::to_string(Get().system->TickCount());
  return "SOFTWARE\\VtSeamTest-" + stamp + "-" + leaf;
}

// Tests make keys through Create, which notes each one's top key, and TearDown deletes those trees
// even when an assertion ended the test early. A key made by calling CreateKey directly would stay
// behind in the registry.
class SeamRegistry : public testing::Test {
 protected:
  void TearDown() override {
    // The result is ignored on purpose: a test that makes a key and a sub-key notes the same top
    // key twice, and the second deletion has nothing left to delete.
    for (const auto& key : created_) Registry().DeleteTree(key, RegView::Default);
  }
  // EXPECT is used because ASSERT compiles only in functions that return void. A failed creation
  // is therefore reported, but the test goes on with whatever pointer came back.
  std::unique_ptr<IRegKey> Create(const std::string& path) {
    // Cuts the path at its second backslash: "SOFTWARE\VtSeamTest-x-names\Sub" is noted as
    // "SOFTWARE\VtSeamTest-x-names". With no second backslash, find gives npos and the whole path
    // is kept. Paths must start as TestKey builds them, or the deletion in TearDown would hit a
    // different key. The note is made before the creation, so a half-finished one is cleaned up
    // too.
    created_.push_back(path.substr(0, path.find('\\', path.find('\\') + 1)));
    std::unique_ptr<IRegKey> key;
    EXPECT_EQ(Registry().CreateKey(path, RegView::Default, key), err::Success) << path;
    return key;
  }
  std::vector<std::string> created_;
};

void WriteFile(const std::string& path, const std::string& text) {
  std::unique_ptr<IFile> file;
  // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
  ASSERT_EQ(Files().OpenFile(path, FileAccess::Write, share::None, FileDisposition::CreateAlways, file), err::Success)
      << path;
  uint32_t done = 0;
  ASSERT_EQ(file->Write(text.data(), static_cast<uint32_t>(text.size()), done), err::Success);
}

TEST(SeamFiles, FindFilesReplacesTheListItIsGiven) {
  std::string dir = test::ScratchDirectory();
  WriteFile(dir + "\\one.txt", "1");
  WriteFile(dir + "\\two.txt", "2");
  // Three stale entries against two matching files: appending would give five entries, and
  // overwriting in place would leave the third one stale.
  std::vector<FindData> entries(3, FindData{"stale", attr::Normal, 1});
  ASSERT_EQ(Files().FindFiles(dir + "\\*.txt", entries), err::Success);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The order of a listing differs between backends, so only the set of names is compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt"}));
  // A search that finds nothing leaves nothing either.
  EXPECT_EQ(Files().FindFiles(dir + "\\*.none", entries), err::FileNotFound);
  EXPECT_TRUE(entries.empty());
  // The list is filled again because the search before emptied it; otherwise the last check would
  // pass without the call doing anything. A missing folder is PathNotFound, while an existing
  // folder without a match is FileNotFound.
  entries.assign(2, FindData{"stale", attr::Normal, 1});
  EXPECT_EQ(Files().FindFiles(dir + "\\missing\\*", entries), err::PathNotFound);
  EXPECT_TRUE(entries.empty());
}

TEST(SeamFiles, FreeSpaceOfAnExistingFolderOnly) {
  const std::string dir = test::ScratchDirectory();
  uint64_t bytes = 0;
  EXPECT_EQ(Files().FreeDiskBytes(dir, bytes), err::Success);
  EXPECT_GT(bytes, 0u);
  uint64_t withBackslash = 0;
  EXPECT_EQ(Files().FreeDiskBytes(dir + "\\", withBackslash), err::Success);
  EXPECT_GT(withBackslash, 0u);
  // Starts at a value other than zero to show that the failing call itself clears the result.
  bytes = 1;
  EXPECT_EQ(Files().FreeDiskBytes(dir + "\\missing\\deeper", bytes), err::PathNotFound);
  EXPECT_EQ(bytes, 0u);
}

TEST(SeamSystem, NumbersWithTheDecimalsAsked) {
  // The separators are the user's; the digits and their count are not.
  struct Case {
    double value;
    int decimals;
    // 1234.567 with 2 decimals may come as "1,234.57" or "1.234,57"; both reduce to "123457",
    // which also proves the rounding. 0.6 with no decimals rounds up to "1".
    const char* digits;
  } cases[] = {{8.0, 2, "800"}, {1234.567, 2, "123457"}, {0.6, 0, "1"}, {12.5, 3, "12500"}};
  for (const auto& c : cases) {
    const std::string text = System().FormatNumber(c.value, c.decimals);
    std::string digits;
    for (char ch : text)
      if (ch >= '0' && ch <= '9') digits += ch;
    EXPECT_EQ(digits, c.digits) << text;
    if (c.decimals > 0) {
      // Must stop the test here: the index below is unsigned, and a text no longer than its
      // decimals would make it wrap around.
      ASSERT_GT(text.size(), static_cast<size_t>(c.decimals)) << text;
      // For "8.00" the size is 4, so the index is 4 - 2 - 1 = 1, the character just before the
      // decimals.
      const char separator = text[text.size() - c.decimals - 1];
      EXPECT_FALSE(separator >= '0' && separator <= '9') << text;
    }
  }
}

TEST(SeamFiles, NonLinksAreNotDeletedAsLinks) {
  std::string dir = test::ScratchDirectory();
  WriteFile(dir + "\\plain.txt", "x");
  ASSERT_EQ(Files().CreateDirectory(dir + "\\folder"), err::Success);
  EXPECT_EQ(Files().DeleteLink(dir + "\\plain.txt"), err::NotAReparsePoint);
  EXPECT_EQ(Files().DeleteLink(dir + "\\folder"), err::NotAReparsePoint);
  EXPECT_EQ(Files().DeleteLink(dir + "\\missing"), err::FileNotFound);
  EXPECT_EQ(Files().GetAttributes(dir + "\\plain.txt") & attr::ReparsePoint, 0u);
  // The refused call must have left the folder in place.
  EXPECT_NE(Files().GetAttributes(dir + "\\folder"), attr::Invalid);
}

TEST(SeamFiles, HardLinksAreCountedAndNeverOpenedAsNewFiles) {
  std::string dir = test::ScratchDirectory();
  WriteFile(dir + "\\a.txt", "shared");
  ASSERT_EQ(Files().CreateDirectory(dir + "\\folder"), err::Success);
  ASSERT_EQ(Files().CreateDirectory(dir + "\\folder\\sub"), err::Success);  // a host folder counts these
  uint32_t count = 0;
  EXPECT_EQ(Files().GetLinkCount(dir + "\\a.txt", count), err::Success);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Files().GetLinkCount(dir + "\\folder", count), err::Success);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Files().GetLinkCount(dir + "\\missing.txt", count), err::FileNotFound);
  ASSERT_EQ(test::MakeLink(test::LinkKind::HardLink, dir + "\\b.txt", dir + "\\a.txt"), 0u);
  // Both names are checked because hard links are equal: neither is the original, and each reports
  // the shared count.
  for (const char* name : {"\\a.txt", "\\b.txt"}) {
    EXPECT_EQ(Files().GetLinkCount(dir + name, count), err::Success) << name;
    EXPECT_EQ(count, 2u) << name;
    EXPECT_EQ(Files().GetAttributes(dir + name) & attr::ReparsePoint, 0u) << "a hard link is no reparse point";
  }
  std::unique_ptr<IFile> file;
  // CreateNew must refuse a name that is only another link, or writing through it would change the
  // bytes that a.txt shares.
  EXPECT_EQ(Files().OpenFile(dir + "\\b.txt", FileAccess::Write, share::None, FileDisposition::CreateNew, file),
            err::FileExists);
  // Deleting one name leaves the other with the bytes.
  EXPECT_EQ(Files().DeleteFile(dir + "\\b.txt"), err::Success);
  EXPECT_EQ(Files().GetLinkCount(dir + "\\a.txt", count), err::Success);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(test::ReadPlatformFile(dir + "\\a.txt"), "shared");
}

TEST(SeamFiles, WildcardsBelongOnlyToSearchPatterns) {
  std::string dir = test::ScratchDirectory();
  std::unique_ptr<IFile> file;
  for (const char* name : {"\\a*.txt", "\\b?.txt"}) {
    EXPECT_EQ(Files().OpenFile(dir + name, FileAccess::Write, share::None, FileDisposition::CreateAlways, file),
              err::InvalidName)
        << name;
    EXPECT_EQ(Files().CreateDirectory(dir + name), err::InvalidName) << name;
  }
  std::vector<FindData> entries;
  EXPECT_EQ(Files().FindFiles(dir + "\\*", entries), err::Success);
  // The dot entries are allowed, since a listing of an empty folder may still hold them.
  for (const auto& e : entries) EXPECT_TRUE(e.name == "." || e.name == "..") << e.name << " was made";
}

TEST(SeamFiles, NulIsADeviceInEveryFolder) {
  std::string dir = test::ScratchDirectory();
  // The device name counts in any case and also with an extension.
  for (const char* name : {"\\nul", "\\NUL.txt"}) {
    std::unique_ptr<IFile> file;
    ASSERT_EQ(Files().OpenFile(dir + name, FileAccess::Write, share::All, FileDisposition::CreateAlways, file),
              err::Success)
        << name;
    uint32_t done = 0;
    EXPECT_EQ(file->Write("gone", 4, done), err::Success);
    EXPECT_EQ(done, 4u);
  }
  // Nothing became a file.
  std::vector<FindData> entries;
  EXPECT_EQ(Files().FindFiles(dir + "\\n*", entries), err::FileNotFound);
}

TEST(SeamFiles, ProgramFilesIsTheShippingProgramsFolder) {
  // The 32-bit view of the registry names the Program Files folder of a
  // 32-bit program; every build must install there.
  std::unique_ptr<IRegKey> key;
  ASSERT_EQ(Registry().OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", RegAccess::Read, RegView::Default, key),
            err::Success);
  RegValue value;
  std::string folder;
  ASSERT_EQ(Files().GetKnownFolder(KnownFolder::ProgramFiles, folder), err::Success);
  // The comparison is made only where the registry has the value.
  if (key->QueryValue("ProgramFilesDir", value) == err::Success) {
    EXPECT_EQ(folder, value.text);
  }
  // On 64-bit Windows the shipping program is told the x86 folder.
  if (System().IsWow64()) {
    EXPECT_NE(folder.find("(x86)"), std::string::npos) << folder;
  }
  std::string system;
  ASSERT_EQ(Files().GetKnownFolder(KnownFolder::System, system), err::Success);
  std::string lower = system;
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // 9 is the length of "\system32" with its backslash.
  EXPECT_EQ(lower.substr(lower.size() - 9), "\\system32") << system;
}

TEST_F(SeamRegistry, TheHiveItselfIsNeverCreatedOrDeleted) {
  std::unique_ptr<IRegKey> key;
  // An empty path and a lone backslash both name the hive's root, where a deletion would take
  // everything below it.
  for (const char* path : {"", "\\"}) {
    EXPECT_EQ(Registry().CreateKey(path, RegView::Default, key), err::InvalidParameter) << "[" << path << "]";
    EXPECT_EQ(Registry().DeleteTree(path, RegView::Default), err::InvalidParameter) << "[" << path << "]";
    EXPECT_EQ(Registry().DeleteTree(path, RegView::Wide64), err::InvalidParameter) << "[" << path << "]";
  }
  // A well-formed path to an absent key gets a different error from the refused root.
  EXPECT_EQ(Registry().DeleteTree(TestKey("never-made"), RegView::Default), err::FileNotFound);
}

TEST_F(SeamRegistry, ValuesReadBackAsAWin32ReaderGetsThem) {
  auto key = Create(TestKey("values"));
  RegValue none;
  none.type = RegType::None;
  none.bytes = {1, 0, 2};
  RegValue emptyNone;
  emptyNone.type = RegType::None;
  RegValue link;  // REG_LINK, a type the core never names
  link.type = static_cast<RegType>(6);
  link.bytes = {0x41, 0, 0x42, 0};
  RegValue wide = RegValue::Dword(0);
  // One bit wider than a DWORD: 0x1FFFFFFFF must read back as its low 32 bits, 0xFFFFFFFF.
  wide.number = 0x1FFFFFFFFull;
  // Strings with a NUL inside are given their length, since a plain literal would end at the NUL
  // before reaching the registry. Single strings are cut there, while in a list the NUL splits a
  // line: "a\0b" comes back as "a" and "b". Empty lines survive, and an empty list stays distinct
  // from a list of one empty line.
  struct Case {
    const char* name;
    RegValue written;
    RegValue expected;
  } cases[] = {
      {"None", none, none},
      {"EmptyNone", emptyNone, emptyNone},
      {"Link", link, link},
      {"Nul", RegValue::String(std::string("cut\0here", 8)), RegValue::String("cut")},
      {"ExpandNul", RegValue::Expand(std::string("%A%\0rest", 8)), RegValue::Expand("%A%")},
      {"MultiNul", RegValue::Multi({std::string("a\0b", 3), "", "c"}), RegValue::Multi({"a", "b", "", "c"})},
      {"MultiEmpty", RegValue::Multi({}), RegValue::Multi({})},
      {"MultiOneEmpty", RegValue::Multi({""}), RegValue::Multi({""})},
      {"Dword", wide, RegValue::Dword(0xFFFFFFFFu)},
  };
  for (const auto& c : cases) ASSERT_EQ(key->SetValue(c.name, c.written), err::Success) << c.name;
  for (const auto& c : cases) {
    RegValue got;
    ASSERT_EQ(key->QueryValue(c.name, got), err::Success) << c.name;
    // Every field is compared, so data left in a field that the type does not use also fails.
    EXPECT_EQ(got.type, c.expected.type) << c.name;
    EXPECT_EQ(got.text, c.expected.text) << c.name;
    EXPECT_EQ(got.lines, c.expected.lines) << c.name;
    EXPECT_EQ(got.number, c.expected.number) << c.name;
    EXPECT_EQ(got.bytes, c.expected.bytes) << c.name;
  }
}

// The order in which upper-cased names come (NTFS listings, sub-keys) is
// checked on the host only: Wine lists files in the host's order and sorts
// sub-keys lower-cased.
TEST_F(SeamRegistry, NamesCompareIgnoringUnicodeCase) {
  std::string path = TestKey("names");
  auto parent = Create(path);
  // The returned handle is dropped at once; the key itself stays until TearDown.
  Create(path + "\\\xC3\x84rger");
  // "ärger" is the key "Ärger"; a value name likewise.
  std::unique_ptr<IRegKey> key;
  EXPECT_EQ(Registry().OpenKey(path + "\\\xC3\xA4rger", RegAccess::Read, RegView::Default, key), err::Success);
  // Written as "Été" and read as "éTÉ", so accented and plain letters both change case.
  ASSERT_EQ(parent->SetValue("\xC3\x89t\xC3\xA9", RegValue::Dword(7)), err::Success);
  RegValue got;
  ASSERT_EQ(parent->QueryValue("\xC3\xA9T\xC3\x89", got), err::Success);
  EXPECT_EQ(got.number, 7u);
  std::vector<std::string> names;
  ASSERT_EQ(parent->EnumSubkeys(names), err::Success);
  // The name keeps the spelling it was created with, and the single entry shows that opening the
  // other spelling made no second key.
  EXPECT_EQ(names, (std::vector<std::string>{"\xC3\x84rger"}));
}

}  // namespace
}  // namespace vt::platform
