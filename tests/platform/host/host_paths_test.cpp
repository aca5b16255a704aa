#include <gtest/gtest.h>

#include "platform/host/host_paths.h"

namespace vt::host {
namespace {

namespace err = platform::err;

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
      {"C:\\a<b", "C:\\", err::InvalidName, ""},
      {"C:\\a:b", "C:\\", err::InvalidName, ""},
      {"", "C:\\", err::PathNotFound, ""},
  };
  for (const auto& c : cases) {
    WinPath parsed;
    EXPECT_EQ(ParseWindowsPath(c.path, c.current, parsed), c.error) << c.path;
    if (c.error == err::Success) {
      EXPECT_EQ(FormatWindowsPath(parsed), c.expected) << c.path;
    }
  }
}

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
  };
  for (const auto& c : cases) EXPECT_EQ(MatchWildcard(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

}  // namespace
}  // namespace vt::host
