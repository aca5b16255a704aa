// Running a program and waiting for its exit code, under Wine.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using namespace vt::platform;

TEST(Win32RunProgram, ExitCodeOfTheProgram) {
  std::string system;
  ASSERT_EQ(Files().GetKnownFolder(KnownFolder::System, system), err::Success);
  const std::string cmd = system + "\\cmd.exe";
  // Starts at a value no run here returns, so a call that leaves the output alone shows as a
  // mismatch.
  uint32_t exitCode = 99;
  ASSERT_EQ(System().RunProgram(cmd, "/c exit 3", exitCode), err::Success);
  EXPECT_EQ(exitCode, 3u);
  // The variable still holds 3 here, so a 0 can only come from this second run.
  ASSERT_EQ(System().RunProgram(cmd, "/c exit 0", exitCode), err::Success);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(System().RunProgram(system + "\\no-such-program.exe", "", exitCode), err::FileNotFound);
}

}  // namespace
