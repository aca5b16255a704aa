// The entry on the host machine: the administrator answer comes from the
// machine's profile, message boxes reach standard error, and the real program
// reports to a parent over the machine's named pipes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/machine.h"
#include "setup/engine_access.h"
#include "setup/entry.h"
#include "base/trace_log.h"
#include "support/host/pipe_server.h"
#include "support/host/test_machine.h"
#include "support/recording_platform.h"

using namespace vt::setup;
using namespace vt::base;

namespace {

// Its answers let the engine's checks pass, which leaves the administrator answer from the
// machine's profile to decide between exit codes 0 and 6.
class ReadyEngine : public IEntryEngine {
 public:
  bool InitFailed() const override { return false; }
  int BundleCount() const override { return 1; }
  bool FrameworkFound() const override { return true; }
  std::string RequiredFrameworksText() const override { return "v4.0"; }
  bool CheckIncompatibleProducts(std::string&) override { return true; }
  int Terminate() override { return 0; }
};

// Changes the test machine's administrator setting for one scope. The machine is shared by the
// tests, so the destructor puts the whole earlier profile back, also when a failed ASSERT leaves
// the test early.
class ProfileAdmin {
 public:
  explicit ProfileAdmin(const std::string& value) {
    auto& machine = vt::test::TestMachine();
    saved_ = machine.GetProfile();
    // The change is made on a second copy, which keeps saved_ as it was for the destructor.
    auto profile = saved_;
    profile.admin = value;
    machine.SetProfile(profile);
  }
  ~ProfileAdmin() { vt::test::TestMachine().SetProfile(saved_); }

 private:
  vt::host::Profile saved_;
};

TEST(HostEntry, NonAdministratorProfileShowsTheMessageOnStandardError) {
  const std::string text = "You don't have Administrative privileges on this machine.";
  // Declared outside both blocks: the setting has to hold for both runs, and it is restored after
  // their recording platforms are gone.
  ProfileAdmin admin("no");
  {
    vt::test::ScopedRecordingPlatform fake;
    // Lets message boxes through to standard error, where the capture below can read them.
    fake.System().showMessages = true;
    SetEngineFactory([] { return std::make_unique<ReadyEngine>(); });
    SetWizardRun([] {});
    testing::internal::CaptureStderr();
    StartProcess();
    EXPECT_EQ(RunMain(), 6);
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("Error"), std::string::npos);
    EXPECT_NE(shown.find(text), std::string::npos);
  }
  {
    vt::test::ScopedRecordingPlatform fake;
    fake.System().showMessages = true;
    fake.SetCommandLine({"/Q"});
    SetEngineFactory([] { return std::make_unique<ReadyEngine>(); });
    SetQuietRun([](bool, bool, const std::vector<std::string>&) { return 0; });
    testing::internal::CaptureStderr();
    StartProcess();
    EXPECT_EQ(RunMain(), 6);
    // showMessages is on here too. The empty capture therefore means that a quiet run raised no
    // box; the text is found in the error list instead.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TTraceLog::Instance().ErrorText(), text + "\r\n");
  }
}

TEST(HostEntry, ProfileWithoutTheMembershipFunctionPasses) {
  // With "missing" the membership function is not available. Setup then logs that and continues,
  // the same outcome as FunctionMissing on the recording platform.
  ProfileAdmin admin("missing");
  vt::test::ScopedRecordingPlatform fake;
  SetEngineFactory([] { return std::make_unique<ReadyEngine>(); });
  SetWizardRun([] {});
  StartProcess();
  EXPECT_EQ(RunMain(), 0);
  bool logged = false;
  for (const auto& line : TTraceLog::Instance().LogLines())
    logged = logged || line.find("::: CheckTokenMembership address failed") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Starts the real program with the test machine (or the machine in
// `machineDirectory`); returns its process id.
int RunProgram(const std::vector<std::string>& args, const std::string& machineDirectory = "") {
  std::string program = std::string(VT_BINARY_DIR) + "/bin/vtsetup";
  pid_t pid = fork();
  if (pid == 0) {
    // Set after the fork, so it changes the child's environment and leaves the test program's own
    // alone.
    if (!machineDirectory.empty()) setenv("VTSETUP_MACHINE", machineDirectory.c_str(), 1);
    // The pointers refer to strings owned by program and args, which stay alive up to execv. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    // The setup files here hold no bundles: vtsetup runs them unchecked.
    static char noCheck[] = "--no-check";
    argv.push_back(noCheck);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stream buffers copied from the
    // test program, and 127 cannot be mistaken for the expected status 6.
    _exit(127);
  }
  return pid;
}

TEST(HostProgram, ReportsEveryLineOnTheParentsPipe) {
  // Without .NET 4 the engine reports "Cannot load .NET Framework library
  // DLL", which a quiet run records: an error reaches the parent too.
  vt::test::TemporaryMachine machine(vt::host::Profile(), /*withDotNet4=*/false);
  const std::string dir = machine.directory();
  // The servers exist before the program starts, because it opens both pipes at start-up and ends
  // with 6 when it cannot.
  vt::test::PipeServer report(dir, "vt-report"), control(dir, "vt-control");
  std::string setupFile = std::string(VT_BINARY_DIR) + "/bin/vtsetup";  // a file without bundles
  pid_t pid = RunProgram({setupFile, "/Q:vt-report;vt-control"}, dir);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(report.Accept());
  ASSERT_TRUE(control.Accept());
  // The pipe is read before waiting for the process, so a child with a lot to report is not left
  // waiting for a reader.
  auto messages = report.ReadAll(20000);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 6);

  ASSERT_FALSE(messages.empty());
  bool aborted = false;
  std::vector<std::string> errors;
  // Text of the message before the current one. An error is checked against it: for the text T the
  // preceding log message must contain [Error] and T between two line breaks.
  std::string previous;
  for (const auto& m : messages) {
    ASSERT_FALSE(m.empty());
    // The first byte is the kind, 1 for a log line and 2 for an error; the text starts after it.
    std::string text(m.begin() + 1, m.end());
    if (m[0] == 2) {
      errors.push_back(text);
      // A recorded error comes right after the log line of its [Error] block.
      EXPECT_NE(previous.find("[Error]"), std::string::npos) << text;
      EXPECT_NE(previous.find("\r\n" + text + "\r\n"), std::string::npos) << text;
    } else {
      ASSERT_EQ(m[0], 1) << "a run that fails its first check sends log lines and errors only";
      // An [Error] block contains line breaks by design, so it is exempt from the rule of one line
      // per message.
      if (text.find("[Error]") == std::string::npos) {
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one message is one line: " << text;
      }
    }
    aborted = aborted || text.find("==[Init aborted]") != std::string::npos;
    previous = text;
  }
  EXPECT_TRUE(aborted);
  // Compared as a whole list, so a second error or a repeated one fails the test too.
  EXPECT_EQ(errors, std::vector<std::string>{"Cannot load .NET Framework library DLL"});
}

TEST(HostProgram, ParentThatCannotBeReachedStopsTheRun) {
  std::string setupFile = std::string(VT_BINARY_DIR) + "/bin/vtsetup";
  // No server listens under these names. Status 6 comes from the program itself; a program that
  // could not be started would give 127.
  pid_t pid = RunProgram({setupFile, "/Q:nobody-listens;nor-here"});
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 6);
}

}  // namespace
