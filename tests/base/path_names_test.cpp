// The rule for names and relative paths from outside that become paths.
#include "base/path_names.h"

#include <gtest/gtest.h>

#include "support/unsafe_names.h"

namespace vt::base {
namespace {

TEST(PathNames, PlainNamesAreRefusedWithTheirReason) {
  for (const test::BadName& bad : test::BadPlainNames())
    EXPECT_FALSE(PlainNameProblem(bad.name).empty()) << bad.label << ": " << bad.name;
  EXPECT_EQ(PlainNameProblem(""), "it is empty");
  EXPECT_EQ(PlainNameProblem(".."), "it names a folder itself, not a name in it");
  EXPECT_EQ(PlainNameProblem("a\\b"), "it holds a folder separator");
  EXPECT_EQ(PlainNameProblem("Con.txt"), "it is a device name");
  EXPECT_EQ(PlainNameProblem("COM\xC2\xB9"), "it is a device name");
  EXPECT_EQ(PlainNameProblem("x "), "it ends with a dot or a blank");
  for (const std::string& name : test::OddPlainNames()) EXPECT_EQ(PlainNameProblem(name), "") << name;
}

TEST(PathNames, RelativePathsStayInsideTheirFolder) {
  for (const test::BadName& bad : test::BadRelativePaths())
    EXPECT_FALSE(RelativePathProblem(bad.name).empty()) << bad.label << ": " << bad.name;
  EXPECT_EQ(RelativePathProblem("Bin\\..\\..\\x"), "it leaves its folder");
  EXPECT_EQ(RelativePathProblem("Bin\\aux.h"), "its part \"aux.h\" is unsafe: it is a device name");
  for (const char* inside : {"", "Bin\\Vantrel.Grid.dll", "Sources\\Grid\\..\\Shared", ".\\Bin\\x.dll", "Bin\\\\x.dll",
                             "Sources\\Grid\\", "a\\..\\b\\..\\c", "Bin/de/x.resources.dll"})
    EXPECT_EQ(RelativePathProblem(inside), "") << inside;
}

}  // namespace
}  // namespace vt::base
