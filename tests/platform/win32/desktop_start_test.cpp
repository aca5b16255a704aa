// Opening as the desktop's user under Wine: the elevation question, the
// plain open of a process that is not elevated, and the way through the
// desktop's shell (the shell windows object of the desktop process), which
// Wine's desktop process offers. What starts is a batch file that writes a
// marker and then waits for the test's word: while it runs, the process
// snapshot tells which process started its command processor.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_services.h"
#include "support/test_platform.h"

namespace {

using namespace vt::platform;
using vt::win32::Narrow;
using vt::win32::Widen;

class Win32DesktopStart : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = vt::test::ScratchDirectory();
    marker_ = dir + "\\started.txt";
    stop_ = dir + "\\stop.txt";
    ::DeleteFileW(Widen(marker_).c_str());
    ::DeleteFileW(Widen(stop_).c_str());
    script_ = dir + "\\Demo Folder\\StartDemo.bat";
    ::CreateDirectoryW(Widen(dir + "\\Demo Folder").c_str(), nullptr);
    const std::string text = "@echo started>\"" + marker_ + "\"\r\n:wait\r\nif not exist \"" + stop_ +
                             "\" goto wait\r\n";
    std::unique_ptr<IFile> file;
    ASSERT_EQ(Files().OpenFile(script_, FileAccess::Write, share::None, FileDisposition::CreateAlways, file), 0u);
    uint32_t done = 0;
    ASSERT_EQ(file->Write(text.data(), static_cast<uint32_t>(text.size()), done), 0u);
  }
  void TearDown() override { Stop(); }
  void Stop() {
    std::unique_ptr<IFile> file;
    Files().OpenFile(stop_, FileAccess::Write, share::None, FileDisposition::CreateAlways, file);
  }
  bool MarkerShows(int milliseconds) {
    for (int waited = 0; waited <= milliseconds; waited += 50) {
      if (::GetFileAttributesW(Widen(marker_).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Who started the running batch file: "this process", or the file name of
  // the parent of its command processor; empty when none runs.
  static std::string StarterOfTheBatch() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return "no snapshot";
    std::map<DWORD, std::pair<std::string, DWORD>> processes;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
      processes[entry.th32ProcessID] = {Narrow(entry.szExeFile), entry.th32ParentProcessID};
    ::CloseHandle(snapshot);
    for (const auto& [id, process] : processes) {
      if (_stricmp(process.first.c_str(), "cmd.exe") != 0) continue;
      if (process.second == ::GetCurrentProcessId()) return "this process";
      auto parent = processes.find(process.second);
      return parent == processes.end() ? "an ended process" : parent->second.first;
    }
    return std::string();
  }
  std::string marker_, stop_, script_;
};

TEST_F(Win32DesktopStart, BeforeVistaNothingIsElevated) {
  const vt::win32::ElevationCheck check = vt::win32::CheckElevation(5);
  EXPECT_FALSE(check.elevated);
  EXPECT_EQ(check.step, "");
}

TEST_F(Win32DesktopStart, TheTokenAnswersWhetherItIsElevated) {
  const vt::win32::ElevationCheck check = vt::win32::CheckElevation(System().GetOsVersion().major);
  EXPECT_EQ(check.step, "") << "error " << check.error;
  std::printf("the process token is %s\n", check.elevated ? "elevated" : "not elevated");
}

TEST_F(Win32DesktopStart, ThePlainOpenStartsAndAMissingFileFails) {
  const DesktopStart plain = vt::win32::OpenPlainly(script_);
  EXPECT_EQ(plain.outcome, DesktopStart::Outcome::NotElevated) << plain.step << " " << plain.error;
  ASSERT_TRUE(MarkerShows(20000));
  EXPECT_EQ(StarterOfTheBatch(), "this process");
  Stop();
  const DesktopStart missing = vt::win32::OpenPlainly(vt::test::ScratchDirectory() + "\\Missing\\Demo.exe");
  EXPECT_EQ(missing.outcome, DesktopStart::Outcome::Failed);
  EXPECT_EQ(missing.step, "ShellExecute");
  EXPECT_NE(missing.error, 0u);
}

// Wine's desktop process takes the request: the file runs, started by that
// process, not by this one.
TEST_F(Win32DesktopStart, TheDesktopShellStartsTheFileAsItsOwnChild) {
  const DesktopStart start = vt::win32::OpenThroughDesktopShell(script_);
  ASSERT_EQ(start.outcome, DesktopStart::Outcome::ThroughDesktop) << start.step << " failed - " << start.error;
  EXPECT_EQ(start.step, "");
  ASSERT_TRUE(MarkerShows(20000)) << "the desktop's shell did not start it";
  EXPECT_EQ(StarterOfTheBatch(), "explorer.exe");
}

// The service the wizard uses follows the token: a process that is not
// elevated opens plainly, an elevated one (what Wine gives a process) only
// through the desktop's shell.
TEST_F(Win32DesktopStart, TheServiceGoesTheWayTheTokenSays) {
  const bool elevated = vt::win32::CheckElevation(System().GetOsVersion().major).elevated;
  const DesktopStart start = System().OpenAsDesktopUser(script_);
  if (elevated) {
    EXPECT_EQ(start.outcome, DesktopStart::Outcome::ThroughDesktop) << start.step << " " << start.error;
    ASSERT_TRUE(MarkerShows(20000));
    EXPECT_EQ(StarterOfTheBatch(), "explorer.exe");
  } else {
    EXPECT_EQ(start.outcome, DesktopStart::Outcome::NotElevated) << start.step << " " << start.error;
    ASSERT_TRUE(MarkerShows(20000));
    EXPECT_EQ(StarterOfTheBatch(), "this process");
  }
}

}  // namespace
