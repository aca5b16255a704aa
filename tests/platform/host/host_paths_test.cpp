/*
 * Checks the text rules for Windows paths and names that the rest of the host platform builds on:
 * parsing, comparing, reserved names and wildcards. The tests are tables of inputs and expected
 * results, each run through a loop that prints the inputs when a row fails. The functions get
 * nothing but strings, so no machine or file has to be set up, and a new rule usually needs just
 * one more row.
 */
#include <gtest/gtest.h>

#include "platform/host/host_paths.h"

namespace vt::host {
namespace {

namespace err = platform::err;

// Two rows worth tracing: in C:\a\..\..\b\.\c the first ".." removes a, the second has nothing
// left above the root and is ignored, and "." drops out, giving C:\b\c. "D:rel" starts at the root
// of D because the current folder is on another drive.
TEST(HostPaths, ParseWindowsPath) {
  struct Case {
    const char* path;
    const char* current;
    platform::ErrorCode error;
    const char* expected;
  } cases[] = {
      {"C:\\Program Files\\A", "C:\\", err::Success, "C:\\Program Files\\A"},
      {"c:/x/y/", "C:\\", err::Success, "C:\\x\\y"},
      {"C:\\a\\..\\..\\b\\.\\c", "C:\\", err::Success, "C:\\b\\c"},
      {"sub\\file.txt", "C:\\work", err::Success, "C:\\work\\sub\\file.txt"},
      {"..\\up", "Z:\\tmp\\x", err::Success, "Z:\\tmp\\up"},
      {"\\rooted", "Z:\\tmp", err::Success, "Z:\\rooted"},
      {"C:rel", "C:\\cur", err::Success, "C:\\cur\\rel"},
      {"D:rel", "C:\\cur", err::Success, "D:\\rel"},
      {"C:\\name. \\x.", "C:\\", err::Success, "C:\\name\\x"},  // trailing dots and blanks go
      {"\\\\?\\C:\\long", "C:\\", err::Success, "C:\\long"},
      {"\\\\server\\share\\f", "C:\\", err::BadPathname, ""},
      // After \\?\ a path is taken as written: no UNC share, no "..", no
      // "/", no empty name; trailing dots and blanks stay.
      {"\\\\?\\UNC\\server\\share\\x", "C:\\work", err::BadPathname, ""},
      {"\\\\?\\unc\\server", "C:\\work", err::BadPathname, ""},
      {"\\\\?\\C:\\a\\..\\b", "C:\\", err::InvalidName, ""},
      {"\\\\?\\C:\\a\\.\\b", "C:\\", err::InvalidName, ""},
      {"\\\\?\\C:\\a/b", "C:\\", err::InvalidName, ""},
      {"\\\\?\\C:\\a\\\\b", "C:\\", err::InvalidName, ""},
      {"\\\\?\\C:\\name. \\x.", "C:\\", err::Success, "C:\\name. \\x."},
      {"\\\\?\\C:\\dir\\", "C:\\", err::Success, "C:\\dir"},
      {"\\\\?\\relative", "C:\\work", err::BadPathname, ""},
      {"C:\\a<b", "C:\\", err::InvalidName, ""},
      {"C:\\a:b", "C:\\", err::InvalidName, ""},
      {"", "C:\\", err::PathNotFound, ""},
  };
  for (const auto& c : cases) {
    WinPath parsed;
    EXPECT_EQ(ParseWindowsPath(c.path, c.current, parsed), c.error) << c.path;
    // The parsed path is compared only after a success; in the failing rows the expected text is
    // just a filler.
    if (c.error == err::Success) {
      EXPECT_EQ(FormatWindowsPath(parsed), c.expected) << c.path;
    }
  }
}

// Comparison goes by UTF-16 units after upper-casing, not by UTF-8 bytes. The last sign change
// this causes: U+1F600 begins with the unit 0xD83D, which is below 0xFFFD, although its first
// UTF-8 byte is higher.
TEST(HostPaths, NamesCompareUpperCasedAsNtfsAndTheRegistryDo) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of CompareNoCase(a, b)
  } cases[] = {
      {"ab", "a_b", -1},                               // 'B' (0x42) before '_' (0x5F)
      {"Sub", "_x.dll", -1},                           // every letter before '_'
      {"Setup.EXE", "setup.exe", 0},
      {"\xC3\x84rger", "\xC3\xA4RGER", 0},               // Ä and ä
      {"\xC5\x93uvre", "\xC5\x92UVRE", 0},               // œ and Œ
      {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90", 0},             // Cyrillic да and ДА
      {"stra\xC3\x9F" "e", "STRASSE", 1},            // ß has no one-letter upper case
      {"z", "\xC3\xA4", -1},                          // 'Z' before 'Ä' (U+00C4)
      {"\xEF\xBF\xBD", "\xF0\x9F\x98\x80", 1},          // U+FFFD after a surrogate pair (UTF-16 order)
      {"a\xFF", "A\xFF", 0},                          // bytes that are no UTF-8 compare as themselves
      {"a\xFE", "a\xFF", -1},
      {"abc", "ab", 1},
  };
  for (const auto& c : cases) {
    int got = CompareNoCase(c.a, c.b);
    // Only the sign is fixed, not the size, so any positive result becomes 1 and any negative one
    // -1.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, or sorting with this comparison would not be
    // reliable.
    int back = CompareNoCase(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(UpperCase("\xC3\xA4rger.txt"), "\xC3\x84RGER.TXT");
}

// Only the part before the first dot counts, without trailing blanks, so "con .log" is the device
// con. The digit must be 1 to 9 or a superscript such as the one in the COM row; "com0" and "nul1"
// are ordinary names.
TEST(HostPaths, DeviceNames) {
  struct Case {
    const char* name;
    bool device;
  } cases[] = {
      {"nul", true},      {"NUL", true},      {"aux.h", true},     {"Com1.txt", true},  {"lpt9", true},
      {"con .log", true}, {"prn.a.b", true},  {"COM\xC2\xB9", true}, {"com0", false},     {"nul1", false},
      {"null", false},    {"xnul", false},    {"aux_h", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDeviceName(c.name), c.device) << c.name;
}

// The mask must cover the whole name: "*a*b" fits "xxaxxb" but fails on "xxaxxbc", where a c is
// left over. "?" takes one character, not one byte, so it covers the two-byte first letter in the
// last row.
TEST(HostPaths, MatchWildcard) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything.txt", true},     {"*", ".", true},
      {"*.*", "noextension", true},    {"*.dll", "Core.DLL", true},
      {"*.dll", "core.dll.bak", false}, {"*.dll", ".", false},
      {"a?c", "abc", true},            {"a?c", "ac", false},
      {"setup.*", "setup", true},      {"setup.*", "setup.exe", true},
      {"*.log", "x.log", true},        {"Vt*.tmp", "VT12AB.TMP", true},
      {"*a*b", "xxaxxb", true},        {"*a*b", "xxaxxbc", false},
      {"\xC3\xA4*.TXT", "\xC3\x84rger.txt", true}, {"?rger", "\xC3\x84rger", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchWildcard(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

}  // namespace
}  // namespace vt::host
