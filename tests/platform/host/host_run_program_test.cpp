// Running a program of the host from the machine: its Windows path, the
// argument text split as Windows splits it, the exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/host/host_services.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

TEST(HostRunProgram, ArgumentTextIsSplitAsWindowsSplitsIt) {
  struct Case {
    const char* text;
    std::vector<std::string> arguments;
  } cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {"\"C:\\Program Files\\x\" /log", {"C:\\Program Files\\x", "/log"}},
      {"a\\\\\"b c\" d", {"a\\b c", "d"}},  // 2n backslashes before a quote: n, and the quote groups
      {"a\\\"b", {"a\"b"}},                 // 2n+1: n and a literal quote
      {"a\\b\\\\c", {"a\\b\\\\c"}},         // backslashes not before a quote stay
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitArgumentText(c.text), c.arguments) << c.text;
}

TEST(HostRunProgram, ExitCodeAndArgumentsReachTheCaller) {
  test::TemporaryMachine temp;
  HostSystem system(temp.machine(), "Z:\\x\\setup.exe", {});
  const std::string folder = test::MakeTemporaryFolder("vt-run");
  const std::string script = folder + "/tool.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args.txt\"\nexit 7\n";
  }
  ::chmod(script.c_str(), 0755);
  auto windowsPath = [](std::string path) {
    for (char& c : path)
      if (c == '/') c = '\\';
    return "Z:" + path;
  };
  uint32_t exitCode = 0;
  ASSERT_EQ(system.RunProgram(windowsPath(script), "one \"two words\"", exitCode), platform::err::Success);
  EXPECT_EQ(exitCode, 7u);
  std::ifstream in(folder + "/args.txt");
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "one|two words|");

  EXPECT_EQ(system.RunProgram(windowsPath(folder + "/missing.sh"), "", exitCode), platform::err::FileNotFound);
  EXPECT_EQ(system.RunProgram(windowsPath(folder + "/no/such.sh"), "", exitCode), platform::err::PathNotFound);
  ::chmod(script.c_str(), 0644);
  EXPECT_EQ(system.RunProgram(windowsPath(script), "", exitCode), platform::err::AccessDenied);
}

}  // namespace
}  // namespace vt::host
