// Expansion of stored configuration texts and the password gathered on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "bundle/config_text.h"

namespace vt::bundle {
namespace {

using namespace std::string_literals;

std::string Expand(const std::string& stored) { return DecompressConfigText(stored, false, true); }

void ExpectCorrupt(const std::string& stored) {
  try {
    DecompressConfigText(stored, false, true);
    ADD_FAILURE() << "no error for " << testing::PrintToString(stored);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Corrupt File Format", e.what()) << testing::PrintToString(stored);
  }
}

TEST(DecompressConfigText, TokenStreams) {
  struct Case {
    std::string stored, expected;
  };
  const Case cases[] = {
      {"x", ""},                                                   // the marker alone
      {"", ""},                                                    // nothing at all
      {"xabc", "abc"},                                             // literals
      {std::string("\x78\x61\x62\x61\x62\x60\x22\x20\x22"), "ababab"},  // length 2 at distance 2
      {"x` Xa", "`a"},                                             // escape: the third byte is dropped
      {"x` ", "`"},                                                // escape cut short at the end
      {"xabcde`% %", "abcdeabcde"},                                // length 5 at distance 5
      {"xab\0`%!!"s, "ab"},                                        // the text ends at its first zero
      {"Qhi", "hi"},                                               // any marker byte is skipped
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Expand(c.stored)) << testing::PrintToString(c.stored);
}

TEST(DecompressConfigText, LongDistanceUsesBothBytes) {
  // 200 literals, then 5 bytes copied from distance 200 = 2 * 96 + 8.
  std::string text;
  for (int i = 0; i < 200; ++i) text += char('A' + i % 26);
  const std::string stored = "x" + text + "`%" + char(32 + 2) + char(32 + 8);
  EXPECT_EQ(text + text.substr(0, 5), Expand(stored));
}

TEST(DecompressConfigText, BrokenMatchesAreCorrupt) {
  const std::string cases[] = {
      std::string("\x78\x61\x62\x60\x25\x20\x22"),  // length 5 with only 2 bytes before it
      "xab`",                                       // accent at the end: the zero is the length
      "xab`\"",                                     // length without distance bytes
      "xab`\"!",                                    // last distance byte missing
      "xab`\"  ",                                   // distance 0
      "xab`\x20",                                   // fine escape...
      "xab`!\"\"",                                  // length 1 from distance 194: before the start
      "xab`\x1f !",                                 // negative length
      "xabcd`\x20!\x21",                            // escape then a literal: fine, see below
  };
  ExpectCorrupt(cases[0]);
  ExpectCorrupt(cases[1]);
  ExpectCorrupt(cases[2]);
  ExpectCorrupt(cases[3]);
  ExpectCorrupt(cases[4]);
  EXPECT_EQ("ab`", Expand(cases[5]));
  ExpectCorrupt(cases[6]);
  ExpectCorrupt(cases[7]);
  EXPECT_EQ("abcd`!", Expand(cases[8]));
}

TEST(DecompressConfigText, PlainTextIsConvertedFromAnsi) {
  EXPECT_EQ("<a>caf\xC3\xA9</a>", Expand("<a>caf\xE9</a>"));
  EXPECT_EQ("<x>`%!!</x>", Expand("<x>`%!!</x>"));  // no tokens in plain text
}

TEST(DecompressConfigText, MalformedUtf8BecomesReplacementCharacters) {
  EXPECT_EQ("a\xEF\xBF\xBD" "b", Expand("xa\xFF" "b"));
  EXPECT_EQ("\xC3\xA9\xEF\xBF\xBD", Expand("x\xC3\xA9\xC3"));
  EXPECT_EQ("\xE2\x82\xAC", Expand("x\xE2\x82\xAC"));
}

TEST(DecompressConfigText, OutputOverTheBufferIsCorrupt) {
  // 95 literals, then copies of 95 bytes from distance 95 until past the limit.
  std::string base = "x" + std::string(95, 'q');
  std::string token = "`\x7f\x20\x7f";  // length 95, distance 95
  const size_t copiesFitting = (kConfigTextBufferSize - 1 - 95) / 95;
  std::string stored = base;
  for (size_t i = 0; i < copiesFitting; ++i) stored += token;
  EXPECT_EQ(95 + copiesFitting * 95, Expand(stored).size());
  // Fill up to exactly 499,999 bytes with literals: still fine.
  const size_t room = kConfigTextBufferSize - 1 - (95 + copiesFitting * 95);
  std::string full = stored + std::string(room, 'z');
  EXPECT_EQ(kConfigTextBufferSize - 1, Expand(full).size());
  ExpectCorrupt(full + "z");
  ExpectCorrupt(stored + token + token);
}

class ArchivePasswordTest : public testing::Test {
 protected:
  void SetUp() override { TArchivePassword.fill(0); }
  void TearDown() override { TArchivePassword.fill(0); }
};

// A token stream whose match tokens all start on gathering positions: the
// length byte of each lands at an index that is 1 modulo 4.
std::string AlignedStream(int matches, std::string& expectedPassword) {
  std::string stored = "x" + std::string(95, 'p');  // accent of the first match at index 96
  for (int i = 0; i < matches; ++i) {
    const char length = char(32 + 5 + i % 60);
    stored += '`';
    stored += length;
    stored += "\x20\x7f";  // distance 95
    expectedPassword += length;
  }
  return stored;
}

TEST_F(ArchivePasswordTest, GathersWideOnlyWhenAsked) {
  std::string password;
  const std::string stored = AlignedStream(3, password);
  DecompressConfigText(stored, false, true);
  EXPECT_TRUE(std::all_of(TArchivePassword.begin(), TArchivePassword.end(), [](uint8_t b) { return b == 0; }));

  DecompressConfigText(stored, true, true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(uint8_t(password[size_t(i)]), TArchivePassword[size_t(2 * i)]);
    EXPECT_EQ(0, TArchivePassword[size_t(2 * i + 1)]);
  }
  EXPECT_EQ(0, TArchivePassword[6]);

  TArchivePassword.fill(0);
  DecompressConfigText(stored, true, false);
  EXPECT_EQ(password, std::string(reinterpret_cast<const char*>(TArchivePassword.data()), 3));
}

TEST_F(ArchivePasswordTest, OnlyPositionsOneModuloFourAndNoBlanks) {
  // Accent at index 3 (length byte at 4): not gathered. Escape at index 8
  // (blank at 9): a blank is never gathered. Match at 12 (length at 13): gathered.
  std::string s = "xab`\"\x20\"";       // indices 0..6: match length 2 at distance 2, length at 4
  s += "c";                             // 7
  s += "` y";                           // 8..10 escape, blank at 9
  s += "d";                             // 11
  s += "`%\x20\x25";                    // 12..15: length 5 at distance 5, length byte at 13
  EXPECT_EQ("ababc`dabc`d", DecompressConfigText(s, true, true));
  EXPECT_EQ('%', TArchivePassword[0]);
  EXPECT_EQ(0, TArchivePassword[2]);
}

TEST_F(ArchivePasswordTest, StopsAt112AndIsNeverCleared) {
  std::string password;
  const std::string stored = AlignedStream(130, password);
  DecompressConfigText(stored, true, true);
  for (size_t i = 0; i < 112; ++i) ASSERT_EQ(uint8_t(password[i]), TArchivePassword[2 * i]) << i;
  for (size_t i = 224; i < kArchivePasswordSize; ++i) EXPECT_EQ(0, TArchivePassword[i]);

  // A shorter gathering overwrites only its own characters.
  std::string shortPassword;
  const std::string shorter = AlignedStream(2, shortPassword);
  std::string expected(reinterpret_cast<const char*>(TArchivePassword.data()), kArchivePasswordSize);
  expected[0] = shortPassword[0];
  expected[2] = shortPassword[1];
  DecompressConfigText(shorter, true, true);
  EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(TArchivePassword.data()), kArchivePasswordSize));
}

TEST_F(ArchivePasswordTest, PlainTextGathersNothingAndFailureKeepsWhatWasGathered) {
  DecompressConfigText("<Setup/>", true, true);
  EXPECT_EQ(0, TArchivePassword[0]);
  std::string password;
  std::string stored = AlignedStream(1, password) + "`\x7f\x7f\x7f";
  EXPECT_THROW(DecompressConfigText(stored, true, true), std::runtime_error);
  EXPECT_EQ(uint8_t(password[0]), TArchivePassword[0]);
}

}  // namespace
}  // namespace vt::bundle
