// Processes of the host machine: what the host cannot run fails as a bad
// image, the environment carries the Windows command line, and the process
// inspection sees a host program with the files it holds open, named by the
// machine's Windows paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <chrono>

#include "platform/common/utf.h"
#include "platform/host/host_services.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

namespace err = platform::err;

// Gives each test its own machine and a HostSystem on it. temp_ must stay declared before system_,
// because members are built in that order and system_ is constructed from temp_.machine().
class HostProcesses : public ::testing::Test {
 protected:
  HostProcesses() : system_(temp_.machine(), "Z:\\x\\setup.exe", {}) {}
  // Writes a file below the machine's drive_c and returns the name Windows programs would use:
  // "App/data.bin" becomes C:\App\data.bin. Missing parent folders are made on the way.
  std::string MachineFile(const std::string& relative, const std::string& text, bool executable) {
    std::string host = temp_.directory() + "/drive_c/" + relative;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    // The unnamed stream closes at the end of this statement. That matters for scripts, as Linux
    // refuses to execute a file still open for writing.
    std::ofstream(host) << text;
    ::chmod(host.c_str(), executable ? 0755 : 0644);
    std::string windows = "C:\\" + relative;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
  }
  test::TemporaryMachine temp_;
  HostSystem system_;
};

TEST_F(HostProcesses, WhatTheHostCannotRunFailsAsABadImage) {
  // The MZ mark is judged before the execute permission: win2.exe lacks the permission and is
  // still a bad image, while text2.exe without the mark is denied access. The contents are C
  // strings, so win.exe ends before its \x00 and holds three bytes.
  struct Case {
    const char* name;
    const char* content;
    bool executable;
    ErrorCode error;
  } cases[] = {
      {"win.exe", "MZ\x90\x00 a Windows image", true, err::BadExeFormat},
      {"win2.exe", "MZ not marked executable", false, err::BadExeFormat},
      {"text.exe", "plain text, marked executable", true, err::BadExeFormat},
      {"text2.exe", "plain text", false, err::AccessDenied},
      {"script.exe", "#!/bin/sh\nexit 0\n", true, err::Success},
  };
  for (const Case& c : cases) {
    const std::string path = MachineFile(std::string("tools/") + c.name, c.content, c.executable);
    // Starts as true so that the check below proves StartProcess clears it, also when the start
    // fails.
    bool pipeFailed = true;
    std::unique_ptr<platform::IProcess> process;
    EXPECT_EQ(system_.StartProcess(path, "", platform::ProcessOutput::Captured, pipeFailed, process), c.error)
        << c.name;
    EXPECT_FALSE(pipeFailed);
    EXPECT_EQ(process != nullptr, c.error == err::Success) << c.name;
    if (process) process->Wait(platform::WaitInfinite);
  }
}

TEST_F(HostProcesses, TheChildSeesItsWindowsCommandLineAndTheInspectionSeesWhatItHolds) {
  // A script that holds a file of the machine open until it is told to stop
  // (its short-lived sleeps do not inherit the file, so only the shell holds it).
  const std::string held = MachineFile("App/data.bin", "data", false);
  const std::string folder = temp_.directory() + "/drive_c/App";
  const std::string script = MachineFile(
      "App/holder.sh",
      "#!/bin/sh\nprintf '%s' \"$VTSETUP_COMMAND_LINE\" > \"$(dirname \"$0\")/line.txt\"\nexec 3<\"$1\"\n"
      "while [ ! -e \"$(dirname \"$0\")/stop\" ]; do sleep 0.05 3<&-; done\n",
      true);
  const std::string hostHeld = folder + "/data.bin";
  bool pipeFailed = false;
  std::unique_ptr<platform::IProcess> process;
  ASSERT_EQ(system_.StartProcess(script, "\"" + hostHeld + "\"", platform::ProcessOutput::None, pipeFailed, process),
            err::Success);
  // The shell runs the script: find the process that holds the file.
  uint32_t holder = 0;
  for (int i = 0; i < 400 && holder == 0; ++i) {
    for (const platform::ProcessEntry& entry : system_.ListProcesses()) {
      std::vector<platform::ModuleEntry> modules;
      if (system_.ListModules(entry.id, modules) != err::Success) continue;
      for (const platform::ModuleEntry& m : modules)
        if (m.path == held) holder = entry.id;
    }
    if (holder == 0) ::usleep(25000);
  }
  ASSERT_NE(holder, 0u) << "no process holds " << held;
  std::vector<uint32_t> interactive = system_.InteractiveProcesses();
  EXPECT_NE(std::find(interactive.begin(), interactive.end(), holder), interactive.end());
  std::string image;
  EXPECT_EQ(system_.ProcessImagePath(holder, image), err::Success);
  EXPECT_EQ(image.compare(0, 3, "Z:\\"), 0) << image;  // the shell, a host program
  std::ofstream(folder + "/stop") << "";
  EXPECT_TRUE(process->Wait(platform::WaitInfinite));
  std::ifstream in(folder + "/line.txt");
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(line, "\"" + script + "\" \"" + hostHeld + "\"");
}

TEST_F(HostProcesses, OutputIsUtf8AndACharacterCutBetweenPiecesWaitsForItsRest) {
  struct Case {
    std::vector<std::string> pieces;
    std::string text;
  } cases[] = {
      {{"a\xC3", "\xA4" "b"}, "a\xC3\xA4" "b"},
      {{"\xE2\x82", "\xAC"}, "\xE2\x82\xAC"},
      {{"\xF0\x9F\x98", "\x80!"}, "\xF0\x9F\x98\x80!"},
  };
  for (const Case& c : cases) {
    // pending carries bytes from one call to the next. For the first case the call with "a\xC3"
    // gives "a" and keeps \xC3; adding "\xA4b" completes the character and gives the rest.
    std::string pending, text;
    for (const std::string& piece : c.pieces) {
      pending += piece;
      const std::string decoded = system_.DecodeConsoleOutput(pending, false);
      // Only whole characters come out.
      EXPECT_EQ(utf::Utf8ToUtf16(decoded).find(u'\uFFFD'), std::u16string::npos);
      text += decoded;
    }
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(pending, "");
  }
  // The last piece gives out what is left.
  std::string pending = "x\xC3";
  // With the last-piece flag set, the incomplete byte comes out unchanged instead of being held
  // back or replaced.
  EXPECT_EQ(system_.DecodeConsoleOutput(pending, true), "x\xC3");
  EXPECT_EQ(pending, "");
}

// The desktop's shell as the profile plays it: an elevated program (an
// administrator on Vista or later) hands the program to the desktop's shell,
// which starts it or refuses as the profile says; a program that is not
// elevated opens it plainly. The machine records how each was opened.
TEST_F(HostProcesses, TheDesktopShellStartsWhatTheProfileLetsIt) {
  using Outcome = platform::DesktopStart::Outcome;
  struct Case {
    const char* admin;
    const char* version;
    const char* desktopShell;
    Outcome outcome;
    const char* record;  // the machine's record of it; null: none
    const char* step;
    uint32_t error;
  } cases[] = {
      {"yes", "6.1.7601", "yes", Outcome::ThroughDesktop, "desktop", "", 0},
      {"yes", "10.0.19045", "missing", Outcome::Failed, nullptr, "IShellWindows.FindWindowSW", 1},
      {"yes", "6.1.7601", "failing", Outcome::Failed, nullptr, "IShellDispatch2.ShellExecute", 0x80004005},
      {"no", "6.1.7601", "missing", Outcome::NotElevated, "plain", "", 0},
      {"yes", "5.1.2600", "missing", Outcome::NotElevated, "plain", "", 0},
  };
  const std::string marker = temp_.directory() + "/started.txt";
  const std::string program =
      MachineFile("Users/Public/Documents/Demo/Bin/Demo.exe", "#!/bin/sh\necho started >> '" + marker + "'\n", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.admin) + " " + c.version + " " + c.desktopShell);
    std::filesystem::remove(marker);
    std::filesystem::remove(temp_.directory() + "/shell.txt");
    Profile p = temp_.machine().GetProfile();
    ASSERT_EQ(SetProfileSetting(p, "admin", c.admin), "");
    ASSERT_EQ(SetProfileSetting(p, "windows_version", c.version), "");
    ASSERT_EQ(SetProfileSetting(p, "desktop_shell", c.desktopShell), "");
    ASSERT_EQ(temp_.machine().SetProfile(p), 0u);
    const platform::DesktopStart start = system_.OpenAsDesktopUser(program);
    EXPECT_EQ(start.outcome, c.outcome);
    EXPECT_EQ(start.step, c.step);
    EXPECT_EQ(start.error, c.error);
    const std::vector<std::string> expected =
        c.record ? std::vector<std::string>{std::string(c.record) + "\t" + program} : std::vector<std::string>{};
    EXPECT_EQ(temp_.machine().ShellOpens(), expected);
    bool started = false;
    for (int i = 0; i < (c.record ? 200 : 10) && !started; ++i) {
      started = std::filesystem::exists(marker);
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(started, c.record != nullptr);
  }
  // The program's own "open" is recorded as such.
  std::filesystem::remove(temp_.directory() + "/shell.txt");
  system_.OpenWithShell("https://vantrel.example/");
  EXPECT_EQ(temp_.machine().ShellOpens(), std::vector<std::string>{"shell\thttps://vantrel.example/"});
  Profile p;
  EXPECT_NE(SetProfileSetting(p, "desktop_shell", "sometimes"), "");
}

}  // namespace
}  // namespace vt::host
