#include <gtest/gtest.h>

#include "platform/host/host_services.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

using platform::AdminCheck;

TEST(HostSystem, ProfileAnswersVersionWow64AndLanguage) {
  Profile p;
  ASSERT_EQ(SetProfileSetting(p, "windows_version", "10.0.19045"), "");
  ASSERT_EQ(SetProfileSetting(p, "service-pack", "0"), "");
  ASSERT_EQ(SetProfileSetting(p, "wow64", "no"), "");
  ASSERT_EQ(SetProfileSetting(p, "ui_language", "0x0407"), "");
  ASSERT_EQ(SetProfileSetting(p, "locale", "1031"), "");
  ASSERT_EQ(SetProfileSetting(p, "ansi_code_page", "1250"), "");
  EXPECT_NE(SetProfileSetting(p, "windows_version", "10.0"), "");
  EXPECT_NE(SetProfileSetting(p, "admin", "maybe"), "");
  EXPECT_NE(SetProfileSetting(p, "colour", "blue"), "");
  test::TemporaryMachine temp(p);
  HostSystem system(temp.machine(), "Z:\\x\\setup.exe", {"/Q", "/DEBUG"});
  auto v = system.GetOsVersion();
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.build, 19045u);
  EXPECT_EQ(v.servicePack, "");
  EXPECT_FALSE(system.IsWow64());
  EXPECT_EQ(system.UserUiLanguage(), 0x0407);
  EXPECT_EQ(system.UserLocale(), 0x0407u);
  EXPECT_EQ(system.AnsiCodePage(), 1250u);
  EXPECT_EQ(system.Arguments(), (std::vector<std::string>{"Z:\\x\\setup.exe", "/Q", "/DEBUG"}));
  // The profile file round-trips every setting.
  Machine again(temp.directory());
  auto settings = ProfileSettings(again.GetProfile());
  EXPECT_EQ(settings, ProfileSettings(p));
}

TEST(HostSystem, AdministratorCheckOutcomes) {
  struct Case {
    const char* admin;
    AdminCheck::Outcome outcome;
    bool member;
  } cases[] = {{"yes", AdminCheck::Outcome::Answered, true},
               {"no", AdminCheck::Outcome::Answered, false},
               {"missing", AdminCheck::Outcome::FunctionMissing, false},
               {"failed", AdminCheck::Outcome::CallFailed, false}};
  test::TemporaryMachine temp;
  HostSystem system(temp.machine(), "", {});
  for (const auto& c : cases) {
    Profile p = temp.machine().GetProfile();
    ASSERT_EQ(SetProfileSetting(p, "admin", c.admin), "");
    ASSERT_EQ(temp.machine().SetProfile(p), 0u);
    auto check = system.CheckAdministrators();
    EXPECT_EQ(check.outcome, c.outcome) << c.admin;
    EXPECT_EQ(check.isMember, c.member) << c.admin;
    if (c.outcome == AdminCheck::Outcome::CallFailed) {
      EXPECT_NE(check.error, 0u);
    }
  }
}

TEST(HostSystem, AnsiConversions) {
  EXPECT_EQ(CodePageToUtf8(1252, "\x80 caf\xE9"), "\xE2\x82\xAC caf\xC3\xA9");
  EXPECT_EQ(Utf8ToCodePage(1252, "\xE2\x82\xAC caf\xC3\xA9"), "\x80 caf\xE9");
  // Characters the code page lacks become "?".
  EXPECT_EQ(Utf8ToCodePage(1252, "a\xE6\x97\xA5z"), "a?z");
  EXPECT_EQ(CodePageToUtf8(932, "\x93\xFA"), "\xE6\x97\xA5");
  EXPECT_EQ(CodePageToUtf8(65001, "\xC3\xA9"), "\xC3\xA9");
}

TEST(HostSystem, TimestampsFollowTheLocale) {
  struct Case {
    uint32_t locale;
    const char* expected;
  } cases[] = {{0x0409, "3/7/2024 4:05:09 PM"},
               {0x0407, "07.03.2024 16:05:09"},
               {0x0411, "2024/03/07 16:05:09"},
               {0x9999, "2024-03-07 16:05:09"}};
  for (const auto& c : cases) EXPECT_EQ(FormatTimestamp(c.locale, 2024, 3, 7, 16, 5, 9), c.expected);
  EXPECT_EQ(FormatTimestamp(0x0409, 2024, 12, 31, 0, 0, 0), "12/31/2024 12:00:00 AM");
}

TEST(HostSystem, NumbersFollowTheLocale) {
  struct Case {
    uint32_t locale;
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {0x0409, 1234567.891, 2, "1,234,567.89"},
      {0x0407, 1234567.891, 2, "1.234.567,89"},
      {0x040C, 1234.5, 2, "1\xC2\xA0" "234,50"},
      {0x9999, 1234.5, 2, "1,234.50"},  // a locale the machine does not know: en-US
      {0x0409, 8.0, 2, "8.00"},
      {0x0409, 999.999, 2, "1,000.00"},  // rounding carries into a new group
      {0x0409, 0.004, 2, "0.00"},
      {0x0409, -1234.5, 1, "-1,234.5"},
      {0x0409, -0.001, 2, "0.00"},  // no sign for a value that shows as zero
      {0x0407, 12345.0, 0, "12.345"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumberFor(c.locale, c.value, c.decimals), c.expected) << c.value;
}

}  // namespace
}  // namespace vt::host
