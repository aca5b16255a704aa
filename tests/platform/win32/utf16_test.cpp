#include "platform/win32/utf16.h"

#include <gtest/gtest.h>

namespace {

using vt::win32::Narrow;
using vt::win32::Widen;

TEST(Win32Utf16, ValidTextRoundTrips) {
  const std::string cases[] = {
      "",
      "C:\\Program Files\\Vantrel",
      "Caf\xC3\xA9 \xE2\x82\xAC",  // two- and three-byte sequences
      "\xF0\x9F\x98\x80",          // beyond the basic plane: a surrogate pair
      std::string("a\0b", 3),      // an embedded NUL survives
  };
  for (const auto& text : cases) EXPECT_EQ(Narrow(Widen(text)), text) << text;
  EXPECT_EQ(Widen("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
  EXPECT_EQ(Widen("\xC3\xA9"), std::wstring(L"\x00E9"));
}

TEST(Win32Utf16, BrokenUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"a\x80z", L"a\xFFFDz"},              // stray continuation byte
      {"a\xC3", L"a\xFFFD"},                // truncated at the end
      {"\xE2\x82z", L"\xFFFD\xFFFDz"},      // truncated in the middle: each byte replaced
      {"\xC0\xAF", L"\xFFFD\xFFFD"},        // overlong form of "/"
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},  // a surrogate encoded in UTF-8
      {"\xF5\x80\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // beyond U+10FFFF
      {"\xFF", L"\xFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Widen(c.in), c.out) << c.in;
}

TEST(Win32Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(Narrow(std::wstring(L"a\xD800")), "a\xEF\xBF\xBD");
  EXPECT_EQ(Narrow(std::wstring(L"\xDC00z")), "\xEF\xBF\xBDz");
  EXPECT_EQ(Narrow(std::wstring(L"\xD800\xD800\xDC00")), "\xEF\xBF\xBD\xF0\x90\x80\x80");
}

}  // namespace
