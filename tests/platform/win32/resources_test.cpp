// Resources of this test program's own image (test_resources.rc).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace {

using namespace vt::platform;

// Windows language identifiers: primary language 0x09 (English) or 0x07 (German) in the low ten
// bits, with sublanguage 1 above them, which adds 0x0400.
constexpr uint16_t kEnglishUs = 0x0409;
constexpr uint16_t kGerman = 0x0407;

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(Win32Resources, DataByIdAndLanguage) {
  EXPECT_EQ(Text(Resources().LoadData(42, kEnglishUs)), "english");
  EXPECT_EQ(Text(Resources().LoadData(42, kGerman)), "deutsch!");
  EXPECT_EQ(Text(Resources().LoadData(42, 0x040C)), "<none>");  // French: not there
  // With no language given, either version is accepted, so the test does not depend on the
  // machine's language.
  std::string any = Text(Resources().LoadData(42));
  EXPECT_TRUE(any == "english" || any == "deutsch!") << any;
  EXPECT_EQ(Text(Resources().LoadData(100)), "only-one");
  EXPECT_EQ(Text(Resources().LoadData(43)), "<none>");

  std::vector<uint16_t> languages = Resources().DataLanguages(42);
  // The order of the list is not part of the expectation; sorted, 0x0407 comes before 0x0409.
  std::sort(languages.begin(), languages.end());
  EXPECT_EQ(languages, (std::vector<uint16_t>{kGerman, kEnglishUs}));
  EXPECT_TRUE(Resources().DataLanguages(43).empty());
}

TEST(Win32Resources, StringTable) {
  EXPECT_EQ(Resources().LoadText(100), "License Agreement");
  // Windows stores strings in blocks of 16 ids: 100 and 101 lie in block 96 to 111, 117 in block
  // 112 to 127.
  EXPECT_EQ(Resources().LoadText(117), "Caf\xC3\xA9");
  EXPECT_EQ(Resources().LoadText(101), "");  // same block as 100, no entry
  EXPECT_EQ(Resources().LoadText(5000), "");
}

}  // namespace
