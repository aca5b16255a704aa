// The recorder test program run from a host machine: it records the Windows
// command line it was started with, under the name it was copied to.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/host/host_services.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

TEST(HostRecorder, RecordsTheWindowsCommandLineAndExitCode) {
  test::TemporaryMachine temp;
  HostSystem system(temp.machine(), "Z:\\x\\setup.exe", {});
  const std::string folder = test::MakeTemporaryFolder("vt-recorder");
  const std::string tool = folder + "/ngen.exe";
  std::filesystem::copy_file(VT_BINARY_DIR "/bin/recorder", tool);
  const std::string record = folder + "/record.txt";
  ::setenv("VT_RECORD_FILE", record.c_str(), 1);
  ::setenv("VT_RECORD_EXIT", "3", 1);
  const std::string windowsTool = temp.machine().ToWindowsPath(tool);
  uint32_t exitCode = 0;
  ASSERT_EQ(system.RunProgram(windowsTool, "install \"a b.dll\" /nologo", exitCode), platform::err::Success);
  ::unsetenv("VT_RECORD_FILE");
  ::unsetenv("VT_RECORD_EXIT");
  EXPECT_EQ(exitCode, 3u);
  std::ifstream in(record);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "ngen.exe \"" + windowsTool + "\" install \"a b.dll\" /nologo\n");
}

}  // namespace
}  // namespace vt::host
