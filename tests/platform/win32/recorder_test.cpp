// The recorder test program under Wine: the environment of the setup process
// reaches it, it records its own name and command line, writes the output it
// is given and exits with the code it is given.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "platform/platform.h"
#include "platform/win32/utf16.h"
#include "support/test_platform.h"

namespace {

using namespace vt::platform;
using vt::win32::Widen;

std::string ReadAll(const std::string& path) {
  std::unique_ptr<IFile> file;
  if (Files().OpenFile(path, FileAccess::Read, share::All, FileDisposition::OpenExisting, file)) return "<missing>";
  int64_t size = 0;
  file->GetSize(size);
  std::string text(static_cast<size_t>(size), '\0');
  uint32_t done = 0;
  file->Read(text.data(), static_cast<uint32_t>(text.size()), done);
  return text;
}

TEST(Win32Recorder, RecordsNameCommandLineAndExitCodeFromTheEnvironment) {
  std::string self = System().ProgramPath();
  const std::string recorder = self.substr(0, self.rfind('\\')) + "\\recorder.exe";
  const std::string dir = vt::test::ScratchDirectory();
  const std::string tool = dir + "\\InstallUtil.exe";
  ASSERT_TRUE(::CopyFileW(Widen(recorder).c_str(), Widen(tool).c_str(), FALSE)) << recorder;
  const std::string record = dir + "\\record.txt";
  ::SetEnvironmentVariableW(L"VT_RECORD_FILE", Widen(record).c_str());
  ::SetEnvironmentVariableW(L"VT_RECORD_EXIT", L"5");
  uint32_t exitCode = 0;
  ASSERT_EQ(System().RunProgram(tool, "/u /Dir=\"a b\" \"x.dll\"", exitCode), err::Success);
  EXPECT_EQ(exitCode, 5u);
  ::SetEnvironmentVariableW(L"VT_RECORD_EXIT", nullptr);
  ASSERT_EQ(System().RunProgram(tool, "", exitCode), err::Success);
  EXPECT_EQ(exitCode, 0u);
  ::SetEnvironmentVariableW(L"VT_RECORD_FILE", nullptr);
  EXPECT_EQ(ReadAll(record), "InstallUtil.exe \"" + tool + "\" /u /Dir=\"a b\" \"x.dll\"\n" +
                                 "InstallUtil.exe \"" + tool + "\" \n");
}

}  // namespace
