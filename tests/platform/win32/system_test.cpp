// The system services under Wine.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"
#include "platform/win32/win32_services.h"

namespace {

using namespace vt::platform;
using vt::win32::CheckAdministratorsWith;
using vt::win32::CheckWow64With;

// Passed to CheckWow64With in place of the system function. It sets the last error just before
// failing, which is the code the check has to carry out.
BOOL WINAPI FailingWow64(HANDLE, PBOOL) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// Answers TRUE only for the current process handle, so the test's isWow64 expectation also proves
// which handle was passed.
BOOL WINAPI UnderWow64(HANDLE process, PBOOL wow64) {
  *wow64 = process == ::GetCurrentProcess() ? TRUE : FALSE;
  return TRUE;
}

// The same kind of failure for the administrator check, with a different error code.
BOOL WINAPI FailingCheck(HANDLE, PSID, PBOOL) {
  ::SetLastError(ERROR_NO_TOKEN);
  return FALSE;
}

// Succeeds with "not a member" only when asked about the expected group. A wrong SID makes the
// call fail, so the Answered outcome also proves that the SID was built correctly.
BOOL WINAPI NotMember(HANDLE, PSID sid, PBOOL member) {
  // The group asked about is BUILTIN\Administrators, S-1-5-32-544.
  PSID_IDENTIFIER_AUTHORITY authority = ::GetSidIdentifierAuthority(sid);
  // The authority is six bytes with the most significant first, so the 5 of S-1-5 sits in
  // Value[5]; 32 and 544 are the two sub-authorities that follow.
  bool admins = *::GetSidSubAuthorityCount(sid) == 2 && authority->Value[5] == 5 &&
                *::GetSidSubAuthority(sid, 0) == 32 && *::GetSidSubAuthority(sid, 1) == 544;
  *member = FALSE;
  if (!admins) ::SetLastError(ERROR_INVALID_SID);
  return admins ? TRUE : FALSE;
}

TEST(Win32System, AdministratorCheckHasThreeOutcomes) {
  // A null function pointer plays a system that does not export the function.
  AdminCheck missing = CheckAdministratorsWith(nullptr);
  EXPECT_EQ(missing.outcome, AdminCheck::Outcome::FunctionMissing);

  AdminCheck failed = CheckAdministratorsWith(FailingCheck);
  EXPECT_EQ(failed.outcome, AdminCheck::Outcome::CallFailed);
  EXPECT_EQ(failed.error, static_cast<ErrorCode>(ERROR_NO_TOKEN));

  AdminCheck answered = CheckAdministratorsWith(NotMember);
  EXPECT_EQ(answered.outcome, AdminCheck::Outcome::Answered);
  EXPECT_FALSE(answered.isMember);

  // The real function is found in advapi32.dll; Wine's user is an administrator.
  AdminCheck real = System().CheckAdministrators();
  EXPECT_EQ(real.outcome, AdminCheck::Outcome::Answered);
  EXPECT_TRUE(real.isMember);
}

TEST(Win32System, Wow64CheckHasThreeOutcomes) {
  // When the function is missing, the answer is also "not WOW64", so callers that look only at the
  // flag get a defined value.
  Wow64Check missing = CheckWow64With(nullptr);
  EXPECT_EQ(missing.outcome, Wow64Check::Outcome::FunctionMissing);
  EXPECT_FALSE(missing.isWow64);

  Wow64Check failed = CheckWow64With(FailingWow64);
  EXPECT_EQ(failed.outcome, Wow64Check::Outcome::CallFailed);
  EXPECT_EQ(failed.error, static_cast<ErrorCode>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(failed.isWow64);

  Wow64Check answered = CheckWow64With(UnderWow64);
  EXPECT_EQ(answered.outcome, Wow64Check::Outcome::Answered);
  EXPECT_TRUE(answered.isWow64);

  // This prefix is 64-bit Windows: the 32-bit program runs under WOW64, and
  // the 64-bit build answers what the 32-bit program is told.
  Wow64Check real = System().CheckWow64();
  EXPECT_EQ(real.outcome, Wow64Check::Outcome::Answered);
  EXPECT_TRUE(real.isWow64);
  EXPECT_TRUE(System().IsWow64());
}

TEST(Win32System, TheTickCountGoesOnPastThe32BitWrap) {
  vt::win32::TickExtender ticks;
  // A value lower than the previous one counts as a wrap and adds 0x100000000. After 0xFFFFFFF0,
  // 0x10 therefore gives 0x100000010, while 0x20 after that is higher and adds nothing more. The
  // calls depend on each other and must stay in this order.
  EXPECT_EQ(ticks.Extend(5), 5u);
  EXPECT_EQ(ticks.Extend(0xFFFFFFF0u), 0xFFFFFFF0u);
  EXPECT_EQ(ticks.Extend(0x10u), 0x100000010ull);  // wrapped once
  EXPECT_EQ(ticks.Extend(0x20u), 0x100000020ull);
  EXPECT_EQ(ticks.Extend(0xFFFFFFFFu), 0x1FFFFFFFFull);
  EXPECT_EQ(ticks.Extend(3), 0x200000003ull);  // and again
  // Both the system's count and the threads library's slot go forward.
  uint64_t first = vt::win32::TickCount64();
  EXPECT_LE(first, System().TickCount());
  // The two counts are taken at slightly different moments, so one second of difference is
  // allowed.
  EXPECT_NEAR(static_cast<double>(first), static_cast<double>(::GetTickCount64()), 1000.0);
}

TEST(Win32System, ProgramPathAndArguments) {
  std::string path = System().ProgramPath();
  // A drive letter in front shows that the path is absolute.
  EXPECT_EQ(path[1], ':') << path;
  EXPECT_NE(path.find("vt_test_platform.exe"), std::string::npos) << path;
  std::vector<std::string> args = System().Arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("vt_test_platform"), std::string::npos) << args[0];
}

TEST(Win32System, ComIsASingleThreadedApartment) {
  // The apartment belongs to the thread, so each case runs on a thread of its own and leaves the
  // test runner's thread as it was.
  std::thread([] {
    EXPECT_EQ(System().InitializeCom(), err::Success);
    EXPECT_EQ(System().InitializeCom(), err::Success);  // again on the same thread: fine
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    ASSERT_EQ(::CoGetApartmentType(&type, &qualifier), S_OK);
    // The first single-threaded apartment of a process reports itself as the main one, so both
    // types are right.
    EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
    // COM counts initialisations per thread; two successful calls need two releases.
    System().UninitializeCom();
    System().UninitializeCom();
  }).join();
  std::thread([] {
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // A thread can't change its apartment type. The refused call took no reference, so only the
    // thread's own CoInitializeEx is balanced below.
    EXPECT_NE(System().InitializeCom(), err::Success);  // already a multi-threaded apartment
    ::CoUninitialize();
  }).join();
}

TEST(Win32System, LocaleClockAndCodePage) {
  std::string stamp = System().LocalTimestamp();
  ASSERT_NE(stamp.find(' '), std::string::npos) << stamp;
  EXPECT_TRUE(isdigit(static_cast<unsigned char>(stamp.front()))) << stamp;
  // Windows calls that return a length may count the terminator; a zero inside the text would show
  // that it was kept.
  EXPECT_EQ(stamp.find('\0'), std::string::npos);

  EXPECT_NE(System().UserUiLanguage(), 0);
  EXPECT_NE(System().UserLocale(), 0u);
  uint32_t acp = System().AnsiCodePage();
  EXPECT_EQ(acp, ::GetACP());
  EXPECT_EQ(System().AnsiToUtf8("plain ASCII"), "plain ASCII");
  EXPECT_EQ(System().Utf8ToAnsi("plain ASCII"), "plain ASCII");
  EXPECT_EQ(System().AnsiToUtf8(""), "");
  // The byte values below hold only for code page 1252, where E9 is é (C3 A9 in UTF-8) and 80 is
  // the euro sign (E2 82 AC).
  if (acp == 1252) {
    EXPECT_EQ(System().AnsiToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(System().Utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  }
}

TEST(Win32System, VersionTicksAndErrorTexts) {
  OsVersion v = System().GetOsVersion();
  EXPECT_GE(v.major, 6u);
  EXPECT_GT(v.build, 0u);
  // Windows defines the product types 1 workstation, 2 domain controller and 3 server.
  EXPECT_GE(v.productType, 1u);
  EXPECT_LE(v.productType, 3u);
  uint64_t start = System().TickCount();
  System().Sleep(100);
  // A 100 ms sleep can measure shorter because of the coarse clock; 60 leaves 40 ms of slack.
  EXPECT_GE(System().TickCount() - start, 60u);  // the clock moves in steps of about 16 ms

  std::string text = System().ErrorText(err::FileNotFound);
  EXPECT_FALSE(text.empty());
  // System messages normally end in a line break, which ErrorText has to strip so the text can
  // stand inside a line.
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
}

}  // namespace
