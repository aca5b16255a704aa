/*
 * Checks how TCommandLine turns an argument list into options, products and pipes, and how
 * SplitDelimited cuts text. A table covers the options with pipe opening switched off, so pipe
 * names are compared there as plain text. The tests that do open pipes install a
 * ScopedRecordingPlatform first and then ask it what was opened and written. The last test goes
 * through the process-wide instance, because logging depends on that one.
 */
#include <gtest/gtest.h>

#include "base/trace_log.h"
#include "setup/command_line.h"
#include "support/recording_platform.h"

using vt::setup::SplitDelimited;
using vt::setup::TCommandLine;

namespace {

// The defaults describe a command line without options, so a case names just the fields it
// changes. The test compares every field, so an option with an unwanted side effect fails too.
struct Expected {
  bool quiet = false, repair = false, uninstall = false, debug = false, dumpConfig = false;
  bool skipToolbox = false, skipVerify = false, eula = false;
  std::string pipes, installPath;
  int32_t locale = 0;
  std::vector<std::string> products;
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  Expected expected;
};

// In "/QUIET" the first two characters match /Q, the "U" is taken as the separator and the
// remaining "IET" becomes the pipe names. "/Qx" ends at its separator, so its pipe names stay
// empty.
TEST(CommandLine, ParsesOptionsAsTheSetupProgramDoes) {
  const Case cases[] = {
      {"lower-case /q is /Q", {"/q"}, {.quiet = true}},
      {"/Qx: the character after /Q is the separator", {"/Qx"}, {.quiet = true}},
      {"/QUIET matches /Q by prefix", {"/QUIET"}, {.quiet = true, .pipes = "IET"}},
      {"/Q with pipes", {"/Q:rep;ctl"}, {.quiet = true, .pipes = "rep;ctl"}},
      {"any separator character", {"/INSTALLPATH=C:\\Dev"}, {.installPath = "C:\\Dev"}},
      {"first /INSTALLPATH wins", {"/INSTALLPATH:C:\\A", "/INSTALLPATH:C:\\B"}, {.installPath = "C:\\A"}},
      {"/EULA:accept", {"/EULA:accept"}, {.eula = true}},
      {"/EULA:yes", {"/EULA:yes"}, {}},
      {"/EULA alone", {"/EULA"}, {}},
      {"/LOCALE:1031", {"/LOCALE:1031"}, {.locale = 1031}},
      {"/LOCALE alone", {"/LOCALE"}, {}},
      {"/LOCALE not a number is ignored", {"/LOCALE:german"}, {}},
      {"products keep their order around -U",
       {"Components", "-U", "Tools"},
       {.uninstall = true, .products = {"Components", "Tools"}}},
      {"switches",
       {"-r", "/debug", "/CONFIGFILE", "/SkipToolbox", "/SKIPVERIFY"},
       {.repair = true, .debug = true, .dumpConfig = true, .skipToolbox = true, .skipVerify = true}},
      {"-Uninstall is -U", {"-Uninstall"}, {.uninstall = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases leave out the program path; it has to come first, since the parser does not count
    // that entry as a product.
    std::vector<std::string> all{"C:\\setup.exe"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    TCommandLine cl(all, /*openPipes=*/false);
    EXPECT_EQ(cl.Quiet(), c.expected.quiet);
    EXPECT_EQ(cl.PipeNames(), c.expected.pipes);
    EXPECT_EQ(cl.Repair(), c.expected.repair);
    EXPECT_EQ(cl.Uninstall(), c.expected.uninstall);
    EXPECT_EQ(cl.InstallPath(), c.expected.installPath);
    EXPECT_EQ(cl.Debug(), c.expected.debug);
    EXPECT_EQ(cl.DumpConfig(), c.expected.dumpConfig);
    EXPECT_EQ(cl.SkipToolbox(), c.expected.skipToolbox);
    EXPECT_EQ(cl.SkipVerify(), c.expected.skipVerify);
    EXPECT_EQ(cl.EulaAccepted(), c.expected.eula);
    EXPECT_EQ(cl.Locale(), c.expected.locale);
    EXPECT_EQ(cl.Products(), c.expected.products);
  }
}

TEST(CommandLine, ProgramPathIsNotAProduct) {
  TCommandLine cl({"setup.exe"}, false);
  EXPECT_TRUE(cl.Products().empty());
}

// "10x" starts with digits, yet the locale stays 0 instead of becoming 10: a partly numeric value
// is rejected whole, and the warning quotes it.
TEST(CommandLine, InvalidLocaleLeavesAWarning) {
  TCommandLine cl({"setup.exe", "/LOCALE:10x"}, false);
  EXPECT_EQ(cl.Locale(), 0);
  ASSERT_EQ(cl.Warnings().size(), 1u);
  EXPECT_NE(cl.Warnings()[0].find("10x"), std::string::npos);
}

// A space separates as well as the given delimiter, unless it is inside quotes. An empty part
// between two delimiters is kept, but empty text gives no parts at all, not one empty part.
TEST(CommandLine, SplitsDelimitedText) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"rep;ctl", {"rep", "ctl"}},
      {"one", {"one"}},
      {"a b;c", {"a", "b", "c"}},
      {"\"a b\";c", {"a b", "c"}},
      {"a;;b", {"a", "", "b"}},
      {"", {}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(SplitDelimited(text, ';'), parts) << text;
}

TEST(CommandLine, OpensReportAndControlPipes) {
  // Declared before the command lines, so it is destroyed after them and is in place whenever they
  // use their pipes.
  vt::test::ScopedRecordingPlatform fake;
  TCommandLine cl({"setup.exe", "/Q:rep;ctl"});
  ASSERT_NE(cl.ReportPipe(), nullptr);
  ASSERT_NE(cl.ControlPipe(), nullptr);
  EXPECT_TRUE(cl.PipeErrors().empty());
  // The report pipe is written, the control pipe only read.
  EXPECT_EQ(fake.Pipes().AccessOf("\\\\.\\pipe\\rep"), vt::platform::PipeAccess::ReadWrite);
  EXPECT_EQ(fake.Pipes().AccessOf("\\\\.\\pipe\\ctl"), vt::platform::PipeAccess::Read);
  EXPECT_EQ(cl.ReportPipe()->Write("\x01x", 2), vt::platform::err::Success);
  EXPECT_EQ(cl.ControlPipe()->Write("\x01x", 2), vt::platform::err::AccessDenied);

  // The order of the names decides the role: a single name is the report pipe, and no name at all
  // is not an error.
  TCommandLine one({"setup.exe", "/Q:rep"});
  EXPECT_NE(one.ReportPipe(), nullptr);
  EXPECT_EQ(one.ControlPipe(), nullptr);

  TCommandLine none({"setup.exe", "/Q"});
  EXPECT_EQ(none.ReportPipe(), nullptr);
  EXPECT_TRUE(none.PipeErrors().empty());
}

TEST(CommandLine, PipeThatCannotBeOpenedIsRecorded) {
  vt::test::ScopedRecordingPlatform fake;
  // With just "rep" listed as existing, opening "missing" fails; the report pipe must still open.
  fake.Pipes().existing = std::vector<std::string>{"\\\\.\\pipe\\rep"};
  TCommandLine cl({"setup.exe", "/Q:rep;missing"});
  EXPECT_NE(cl.ReportPipe(), nullptr);
  EXPECT_EQ(cl.ControlPipe(), nullptr);
  ASSERT_EQ(cl.PipeErrors().size(), 1u);
  EXPECT_NE(cl.PipeErrors()[0].find("\\\\.\\pipe\\missing"), std::string::npos);
}

}  // namespace

namespace {

// The log takes its options from the process's command line when that is
// parsed; once the command line is released (at the end of the process), a
// late log line must neither parse the arguments again nor reopen the
// parent's pipes.
TEST(CommandLine, LogLineAfterReleaseLeavesThePipesClosed) {
  vt::test::ScopedRecordingPlatform fake;
  fake.System().arguments = std::vector<std::string>{"setup.exe", "/Q:rep"};
  // Drops any instance left by earlier tests, so that the Instance call below parses the arguments
  // set here.
  TCommandLine::SetInstanceForTesting(nullptr);
  ASSERT_TRUE(TCommandLine::Instance().Quiet());
  auto pipe = fake.Pipes().Get("\\\\.\\pipe\\rep");
  vt::base::Log(vt::base::level::Note, "while running");
  ASSERT_EQ(pipe->Messages().size(), 1u);

  TCommandLine::Release();
  vt::base::Log(vt::base::level::Note, "after the end");
  vt::base::ReportError("late error", vt::base::report::Record);
  // The count is still the one from before the release, so neither the log line nor the error
  // reached the pipe.
  EXPECT_EQ(pipe->Messages().size(), 1u);
}

}  // namespace
