#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/platform.h"
#include "setup/command_line.h"
#include "base/trace_log.h"
#include "support/recording_platform.h"
#include "support/test_platform.h"

using namespace vt::base;

namespace {

const std::string kTs = "15.12.2026 10:11:12";

std::string ReadFile(const std::string& path) {
  std::unique_ptr<vt::platform::IFile> file;
  EXPECT_EQ(vt::platform::Files().OpenFile(path, vt::platform::FileAccess::Read, vt::platform::share::All,
                                           vt::platform::FileDisposition::OpenExisting, file),
            0u);
  if (!file) return {};
  std::string bytes;
  char buffer[4096];
  uint32_t done = 0;
  while (file->Read(buffer, sizeof buffer, done) == 0 && done > 0) bytes.append(buffer, done);
  return bytes;
}

class TraceLogTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.System().timestamp = kTs; }
  TTraceLog& log() { return TTraceLog::Instance(); }
  vt::test::ScopedRecordingPlatform fake_;
};

TEST_F(TraceLogTest, FormatsEveryLevel) {
  const std::pair<uint8_t, std::string> cases[] = {
      {0, kTs + " ==[Install]==============================================="},
      {1, kTs + " >>>>>>>>>>>>> UpdateFiles"},
      {2, kTs + " <<<<<<<<<<<<< UpdateFiles"},
      {3, kTs + " ---[>>Load configuration]---"},
      {4, kTs + " ---[<<Load configuration]---"},
      {5, kTs + " --- note"},
      {6, kTs + " ... detail"},
      {7, kTs + " *********************[Error]*********************\r\nbad\r\n*************************************************"},
      {8, kTs + " ::: OS Version=6.1"},
  };
  const char* texts[] = {"Install", "UpdateFiles", "UpdateFiles", "Load configuration", "Load configuration",
                         "note", "detail", "bad", "OS Version=6.1"};
  for (const auto& [lvl, expected] : cases) {
    log().Log(lvl, texts[lvl]);
    EXPECT_EQ(log().LogLines().back(), expected) << int(lvl);
  }
  // An empty text ends the line after the separator.
  log().Log(level::Note, "");
  EXPECT_EQ(log().LogLines().back(), kTs + " --- ");
  EXPECT_EQ(std::string(YesNo(true)) + YesNo(false), "YesNo");
}

TEST_F(TraceLogTest, ErrorLineThroughLogIsNotRecorded) {
  fake_.SetCommandLine({"/Q:rep"});
  log().Log(level::Error, "just a line");
  EXPECT_FALSE(log().HasErrors());
  auto messages = fake_.Pipes().Get("\\\\.\\pipe\\rep")->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0][0], 1);
}

TEST_F(TraceLogTest, ReportErrorFlags) {
  struct Case {
    std::vector<std::string> args;
    ErrorReportFlags flags;
    size_t boxes;
    bool recorded;
  } cases[] = {
      {{}, 0, 0, true},          // the default flags record only
      {{}, 1, 1, false},         // a box, not recorded
      {{}, 3, 1, true},          // both
      {{"/Q"}, 1, 0, true},      // quiet: never a box, recorded instead
      {{"/Q"}, 3, 0, true},
  };
  for (const auto& c : cases) {
    vt::test::ScopedRecordingPlatform fake;
    fake.SetCommandLine(c.args);
    log().ReportError("It failed", c.flags);
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " quiet " << !c.args.empty());
    EXPECT_EQ(fake.System().Messages().size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(fake.System().Messages()[0].caption, "Error");
      EXPECT_EQ(fake.System().Messages()[0].text, "It failed");
    }
    EXPECT_EQ(log().HasErrors(), c.recorded);
    EXPECT_NE(log().LogLines().back().find("[Error]"), std::string::npos);
  }
}

TEST_F(TraceLogTest, QuietReportGoesToListAndPipe) {
  fake_.SetCommandLine({"/Q:rep;ctl"});
  log().ReportError("first", 3);
  log().ReportError("second", 2);
  EXPECT_TRUE(fake_.System().Messages().empty());
  EXPECT_EQ(log().ErrorText(), "first\r\nsecond\r\n");
  auto messages = fake_.Pipes().Get("\\\\.\\pipe\\rep")->Messages();
  ASSERT_EQ(messages.size(), 4u);  // log line, error, log line, error
  EXPECT_EQ(messages[0][0], 1);
  EXPECT_EQ(messages[1], std::string("\x02") + "first");
  EXPECT_EQ(messages[3], std::string("\x02") + "second");
}

TEST_F(TraceLogTest, ParentThatWentAwayDoesNotStopTheLog) {
  fake_.SetCommandLine({"/Q:rep"});
  auto pipe = fake_.Pipes().Get("\\\\.\\pipe\\rep");
  log().Log(level::Note, "one");
  pipe->Break();
  EXPECT_NO_THROW(log().Log(level::Note, "two"));
  EXPECT_NO_THROW(log().ReportError("three", 2));
  EXPECT_EQ(pipe->Messages().size(), 1u);
  EXPECT_EQ(log().ErrorText(), "three\r\n");
  auto lines = log().LogLines();
  EXPECT_NE(lines[1].find("two"), std::string::npos);
}

// A log file that cannot be written, at the switch or at a later line, ends
// only the file: the lines go on in memory and on the pipe, and the failure
// is reported once, with the file and the reason.
TEST_F(TraceLogTest, UnwritableFileStopsOnlyTheFile) {
  for (const bool atSwitch : {true, false}) {
    SCOPED_TRACE(atSwitch ? "at the switch" : "at a later line");
    log().ResetForTesting();
    fake_.SetCommandLine({"/Q:rep"});
    auto pipe = fake_.Pipes().Get("\\\\.\\pipe\\rep");
    const std::string path = vt::test::ScratchDirectory() + "\\setup.log";
    if (atSwitch) {
      ASSERT_EQ(vt::platform::Files().CreateDirectory(path), 0u);  // a folder of that name
    }
    log().Log(level::Note, "before");
    log().SwitchToFile(path);
    if (!atSwitch) {
      EXPECT_EQ(log().FilePath(), path);
      // Another program takes the name: the next line cannot be written.
      ASSERT_EQ(vt::platform::Files().DeleteFile(path), 0u);
      ASSERT_EQ(vt::platform::Files().CreateDirectory(path), 0u);
    }
    EXPECT_NO_THROW(log().Log(level::Note, "after"));
    EXPECT_NO_THROW(log().Log(level::Note, "later"));
    EXPECT_EQ(log().FilePath(), "");
    const auto errors = log().ErrorList();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find("The trace file " + path + " cannot be written ("), 0u) << errors[0];
    EXPECT_NE(errors[0].find("the trace goes on without it"), std::string::npos) << errors[0];
    const auto lines = log().LogLines();
    EXPECT_NE(lines.back().find("later"), std::string::npos);
    const auto messages = pipe->Messages();
    EXPECT_EQ(messages.back(), std::string("\x01") + lines.back());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string("\x02") + errors[0]), 1);
  }
}

TEST_F(TraceLogTest, ConcurrentLinesNeverInterleave) {
  std::string dir = vt::test::ScratchDirectory();
  fake_.SetCommandLine({"/Q:rep"});
  log().SwitchToFile(dir + "\\setup.log");
  const int perThread = 300;
  auto worker = [&](char tag) {
    for (int i = 0; i < perThread; ++i) log().Log(level::Note, std::string(40, tag) + std::to_string(i));
  };
  std::thread a(worker, 'a'), b(worker, 'b');
  a.join();
  b.join();
  auto wellFormed = [&](const std::string& line) {
    std::string prefix = kTs + " --- ";
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    std::string body = line.substr(prefix.size());
    char tag = body[0];
    return body.compare(0, 40, std::string(40, tag)) == 0 && body.find_first_not_of("0123456789", 40) == std::string::npos;
  };
  auto lines = log().LogLines();
  ASSERT_EQ(lines.size(), 2u * perThread);
  for (const auto& line : lines) ASSERT_TRUE(wellFormed(line)) << line;
  auto messages = fake_.Pipes().Get("\\\\.\\pipe\\rep")->Messages();
  ASSERT_EQ(messages.size(), lines.size());
  for (size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(messages[i], "\x01" + lines[i]);
  std::string file = ReadFile(dir + "\\setup.log");
  std::string expected = "\xEF\xBB\xBF";
  for (const auto& line : lines) expected += line + "\r\n";
  EXPECT_EQ(file, expected);
}

TEST_F(TraceLogTest, SwitchWritesEveryEarlierLineThenAppends) {
  std::string dir = vt::test::ScratchDirectory();
  log().Log(level::Note, "before");
  log().SwitchToFile(dir + "\\setup.log");
  log().Log(level::Note, "after");
  log().SwitchToFile(dir + "\\other.log");  // the name changes at most once
  log().Log(level::Note, "later");
  EXPECT_EQ(ReadFile(dir + "\\setup.log"), "\xEF\xBB\xBF" + kTs + " --- before\r\n" + kTs + " --- after\r\n" + kTs +
                                               " --- later\r\n");
  EXPECT_EQ(vt::platform::Files().GetAttributes(dir + "\\other.log"), vt::platform::attr::Invalid);
  log().SaveCopy(dir + "\\copy.log");
  EXPECT_EQ(ReadFile(dir + "\\copy.log"), ReadFile(dir + "\\setup.log"));
}

TEST_F(TraceLogTest, NonAsciiTextReachesFileAndPipeAsUtf8) {
  std::string dir = vt::test::ScratchDirectory();
  fake_.SetCommandLine({"/Q:rep"});
  log().SwitchToFile(dir + "\\setup.log");
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6";  // Grüße 日本 📦
  log().Log(level::Note, text);
  EXPECT_EQ(ReadFile(dir + "\\setup.log"), "\xEF\xBB\xBF" + kTs + " --- " + text + "\r\n");
  EXPECT_EQ(fake_.Pipes().Get("\\\\.\\pipe\\rep")->Messages().back(), "\x01" + kTs + " --- " + text);
}

// The /DEBUG file of the current directory is tested through the real
// program (tests/e2e), which runs in a folder of its own.

}  // namespace
