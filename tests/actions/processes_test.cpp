// Running other programs: the captured output reaches the trace log line by
// line, exit codes and start failures are logged as they must be, and the
// process inspection finds a program that runs. The programs are the
// recorder test program placed in the machine.
#include <gtest/gtest.h>

#include <memory>

#include "actions/processes.h"
#include "base/error_words.h"
#include "base/file_operations.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "config/config_fixture.h"
#include "platform/platform.h"
#include "support/test_platform.h"

namespace vt::actions {
namespace {

// The level and text of a log line: "8:text", "6:text"; other levels as "?".
std::string LevelAndText(const std::string& line) {
  for (const auto& [mark, level] : {std::pair<const char*, const char*>{" ::: ", "8:"}, {" ... ", "6:"}}) {
    size_t at = line.find(mark);
    if (at != std::string::npos) return level + line.substr(at + 5);
  }
  return "?:" + line;
}

std::vector<std::string> Captured(const test::LogCapture& capture) {
  std::vector<std::string> out;
  for (const std::string& line : capture.Lines()) out.push_back(LevelAndText(line));
  return out;
}

// The value lines logged between "read process output" and "waiting termination".
std::vector<std::string> OutputLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines) {
    if (line == "6:read process output") in = true;
    else if (line == "6:waiting termination") break;
    else if (in) out.push_back(line);
  }
  return out;
}

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::ScratchDirectory();
    tool_ = dir_ + "\\tool.exe";
    ASSERT_TRUE(test::PlaceRecorder(tool_));
  }
  void TearDown() override {
    for (const char* name : {"VT_RECORD_OUTPUT", "VT_RECORD_ERROR", "VT_RECORD_EXIT", "VT_RECORD_SLEEP_MS"})
      test::SetEnvironment(name, "");
  }
  std::string dir_, tool_;
};

TEST(OutputLines, LinesEndAtCrLfCrOrLfAlsoAcrossPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;  // every line, the last one included
  } cases[] = {
      {{"a\r\nb"}, {"a", "b"}},
      {{""}, {""}},
      {{"a\n"}, {"a", ""}},
      {{"a\rb\nc\r\n\r\nd"}, {"a", "b", "c", "", "d"}},
      {{"a\r", "\nb"}, {"a", "b"}},      // CR LF cut between two reads: one line end
      {{"a\r", "b"}, {"a", "b"}},        // a lone CR at the end of a piece still ends the line
      {{"a\r"}, {"a"}},                  // and so does a CR at the very end
      {{"ab", "c", "\r\n"}, {"abc", ""}},
  };
  for (const Case& c : cases) {
    TOutputLines splitter;
    std::vector<std::string> lines;
    for (const std::string& piece : c.pieces)
      for (const std::string& line : splitter.Add(piece)) lines.push_back(line);
    lines.push_back(splitter.Finish());
    EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.pieces);
  }
}

TEST_F(Processes, ExecuteAppLogsTheOutputLineByLineAndJudgesTheExitCode) {
  struct Case {
    const char* output;
    const char* error;
    const char* exit;
    std::vector<std::string> lines;
    bool result;
  } cases[] = {
      {"a\\r\\nb", "", "", {"8:a", "8:b"}, true},
      {"", "", "", {"8:"}, true},  // no output: one empty line
      {"out\\n", "err\\n", "", {"8:out", "8:err", "8:"}, true},  // errors share the pipe
      {"x", "", "1", {"8:x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    test::SetEnvironment("VT_RECORD_OUTPUT", c.output);
    test::SetEnvironment("VT_RECORD_ERROR", c.error);
    test::SetEnvironment("VT_RECORD_EXIT", c.exit);
    test::LogCapture capture;
    EXPECT_EQ(ExecuteApp(tool_, "/a \"b c\""), c.result);
    std::vector<std::string> lines = Captured(capture);
    EXPECT_EQ(OutputLines(lines), c.lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "8:ExecuteApp: " + tool_ + " /a \"b c\" ");
    const std::string failed = "8:Exec " + tool_ + " /a \"b c\" failed - 1";
    if (c.result)
      EXPECT_EQ(lines.back(), "6:process terminated");
    else
      EXPECT_EQ(lines.back(), failed);
  }
}

TEST_F(Processes, ProgramsThatCannotStartFailWithTheSystemError) {
  // A program image this system cannot run (the host: any Windows image)
  // fails as Windows fails a bad image.
  std::unique_ptr<platform::IFile> file;
  ASSERT_EQ(platform::Files().OpenFile(dir_ + "\\bad.exe", platform::FileAccess::Write, platform::share::All,
                                       platform::FileDisposition::CreateAlways, file),
            platform::err::Success);
  uint32_t done = 0;
  file->Write("MZ but no image\r\n", 17, done);
  file.reset();
  struct Case {
    std::string exe;
    int error;
  } cases[] = {{dir_ + "\\bad.exe", 193}};
  for (const Case& c : cases) {
    test::LogCapture capture;
    EXPECT_FALSE(ExecuteApp(c.exe, "x"));
    EXPECT_EQ(Captured(capture).back(), "8:CreateProcess failed - " + base::ErrorCodeWords(c.error)) << c.exe;
    test::LogCapture startCapture;
    EXPECT_EQ(StartApp(c.exe, "x"), nullptr);
    EXPECT_EQ(Captured(startCapture).back(), "8:CreateProcess failed - " + base::ErrorCodeWords(c.error)) << c.exe;
  }
}

// Only the full path of an existing file is started: a bare or relative name
// would be looked for in the current folder or beside the setup, where
// anybody may have put a program of that name.
TEST_F(Processes, OnlyFullPathsOfExistingProgramsAreStarted) {
  const std::string record = dir_ + "\\record.txt";
  test::SetEnvironment("VT_RECORD_FILE", test::PathForPrograms(record));
  struct Case {
    std::string exe;
    std::string why;
  } cases[] = {
      {"tool.exe", "\"tool.exe\" is not a full path"},
      {".\\tool.exe", "\".\\tool.exe\" is not a full path"},
      {dir_.substr(2) + "\\tool.exe", "\"" + dir_.substr(2) + "\\tool.exe\" is not a full path"},  // no drive
      {"C:tool.exe", "\"C:tool.exe\" is not a full path"},
      {"\\\\.\\" + dir_ + "\\tool.exe", "\"\\\\.\\" + dir_ + "\\tool.exe\" is not a full path"},
      {"", "the program was not found"},
      {dir_ + "\\missing.exe", dir_ + "\\missing.exe does not exist"},
      {dir_, dir_ + " is a folder, not a program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(MissingProgram(c.exe), c.why);
    test::LogCapture capture;
    EXPECT_FALSE(ExecuteApp(c.exe, "x"));
    EXPECT_EQ(Captured(capture).back(), "8:Program not started - " + c.why);
    test::LogCapture startCapture;
    EXPECT_EQ(StartApp(c.exe, "x"), nullptr);
    EXPECT_EQ(Captured(startCapture).back(), "8:Program not started - " + c.why);
  }
  EXPECT_EQ(MissingProgram("", "InstallUtil.exe"), "InstallUtil.exe was not found");
  EXPECT_EQ(MissingProgram(tool_), "");
  EXPECT_FALSE(base::FileExists(record)) << "a program was started";
  test::SetEnvironment("VT_RECORD_FILE", "");
}

TEST_F(Processes, StartAppReturnsARunningProgramThatTheInspectionCounts) {
  test::SetEnvironment("VT_RECORD_SLEEP_MS", "60000");
  test::SetEnvironment("VT_RECORD_EXIT", "4");
  test::LogCapture capture;
  std::unique_ptr<platform::IProcess> process = StartApp(tool_, "run");
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(Captured(capture), (std::vector<std::string>{"8:StartApp: " + tool_ + " run ", "6:process created"}));
  EXPECT_FALSE(process->Wait(0));
  // Wait until its module list is there (the program has started).
  int count = 0;
  for (int i = 0; i < 200 && (count = CountProcessInstances(tool_)) == 0; ++i) platform::System().Sleep(25);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(CountProcessInstances(dir_ + "\\other\\tool.exe"), 0);  // same name, other path
  test::SetEnvironment("VT_RECORD_SLEEP_MS", "");
  // A second instance.
  std::unique_ptr<platform::IProcess> quick = StartApp(tool_, "quick");
  ASSERT_NE(quick, nullptr);
  EXPECT_TRUE(quick->Wait(platform::WaitInfinite));
  uint32_t code = 0;
  ASSERT_EQ(quick->ExitCode(code), platform::err::Success);
  EXPECT_EQ(code, 4u);
  EXPECT_EQ(CountProcessInstances(tool_), 1);
  process->Terminate(9);
  EXPECT_TRUE(process->Wait(platform::WaitInfinite));
  ASSERT_EQ(process->ExitCode(code), platform::err::Success);
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(CountProcessInstances(tool_), 0);
}

}  // namespace
}  // namespace vt::actions
