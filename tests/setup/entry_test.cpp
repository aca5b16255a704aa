#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "platform/platform.h"
#include "setup/engine_access.h"
#include "setup/entry.h"
#include "base/trace_log.h"
#include "support/recording_platform.h"

using namespace vt::setup;
using namespace vt::base;
using vt::platform::AdminCheck;

namespace {

// An engine whose start-up results the test chooses; it records the calls.
struct EngineScript {
  bool initFailed = false;
  // Asking for the count is not recorded in calls, so it does not show up in the expected
  // sequences. With 2, a quiet run ends with exit code 7.
  int bundles = 1;
  bool framework = true;
  std::string required = "v4.0";
  std::string incompatible;  // non-empty: the incompatible-product message
  std::vector<std::string> calls;
};

class ScriptedEngine : public IEntryEngine {
 public:
  // The script is held by reference: the const queries can still append to its calls, and it has
  // to outlive the engine. The fixture owns it as a member.
  explicit ScriptedEngine(EngineScript& s) : s_(s) { s_.calls.push_back("create"); }
  bool InitFailed() const override { s_.calls.push_back("InitFailed"); return s_.initFailed; }
  int BundleCount() const override { return s_.bundles; }
  bool FrameworkFound() const override { s_.calls.push_back("FrameworkFound"); return s_.framework; }
  std::string RequiredFrameworksText() const override { return s_.required; }
  // The result follows from the text: an empty message means nothing incompatible and gives true,
  // other text gives false.
  bool CheckIncompatibleProducts(std::string& message) override {
    s_.calls.push_back("Incompatible");
    message = s_.incompatible;
    return s_.incompatible.empty();
  }
  int Terminate() override { s_.calls.push_back("Terminate"); return 0; }

 private:
  EngineScript& s_;
};

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults describe a start that passes. The three values are how the check ended, an
    // error code and the answer; the answer counts when the outcome is Answered.
    fake_.System().admin = AdminCheck{AdminCheck::Outcome::Answered, 0, true};
    fake_.System().onCheckAdministrators = [this] { script_.calls.push_back("Admin"); };
    SetEngineFactory([this] { return std::make_unique<ScriptedEngine>(script_); });
    SetQuietRun([this](bool r, bool u, const std::vector<std::string>& p) {
      script_.calls.push_back("quiet");
      return quietResult_;
    });
    SetWizardRun([this] { script_.calls.push_back("wizard"); });
  }
  int Run(const std::vector<std::string>& args) {
    fake_.SetCommandLine(args);
    StartProcess();
    return RunMain();
  }
  // Searches inside each log entry, so a prefix in front of the text does not matter. One entry
  // can span several lines, as the [Error] block does.
  bool Logged(const std::string& text) {
    for (const auto& line : TTraceLog::Instance().LogLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  vt::test::ScopedRecordingPlatform fake_;
  EngineScript script_;
  int quietResult_ = 0;
};

TEST_F(EntryTest, AllChecksPassThenTheWizardRuns) {
  EXPECT_EQ(Run({}), 0);
  // The whole list is compared, which also shows that a successful run does not call Terminate on
  // the engine.
  EXPECT_EQ(script_.calls,
            (std::vector<std::string>{"create", "InitFailed", "FrameworkFound", "Admin", "Incompatible", "wizard"}));
  EXPECT_TRUE(fake_.System().Messages().empty());
}

TEST_F(EntryTest, FailedInitStopsWithoutFurtherMessage) {
  script_.initFailed = true;
  EXPECT_EQ(Run({}), 6);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"create", "InitFailed", "Terminate"}));
  EXPECT_TRUE(fake_.System().Messages().empty());
  EXPECT_FALSE(TTraceLog::Instance().HasErrors());
}

TEST_F(EntryTest, MissingFrameworkIsReportedAndAdminIsNotChecked) {
  script_.framework = false;
  script_.required = "v4.0 or v4.5";
  // The administrator answer is negative as well, so a check made in the wrong order would show up
  // as a different message or an "Administrative" log line.
  fake_.System().admin = AdminCheck{AdminCheck::Outcome::Answered, 0, false};
  EXPECT_EQ(Run({}), 6);
  ASSERT_EQ(fake_.System().Messages().size(), 1u);
  EXPECT_EQ(fake_.System().Messages()[0].text,
            "This setup requires .NET Framework v4.0 or v4.5, which is not installed on this machine.");
  EXPECT_FALSE(Logged("Administrative"));
  EXPECT_EQ(script_.calls.back(), "Terminate");
}

TEST_F(EntryTest, NonAdministratorGetsABoxUnlessQuiet) {
  const char* text = "You don't have Administrative privileges on this machine.";
  fake_.System().admin = AdminCheck{AdminCheck::Outcome::Answered, 0, false};
  EXPECT_EQ(Run({}), 6);
  ASSERT_EQ(fake_.System().Messages().size(), 1u);
  EXPECT_EQ(fake_.System().Messages()[0].text, text);
  EXPECT_EQ(fake_.System().Messages()[0].caption, "Error");
  EXPECT_EQ(TTraceLog::Instance().ErrorText(), "");  // flags 1 only show the box

  // The log and the calls are emptied so that the error text and the final Terminate checked below
  // come from the quiet run. The recorded boxes are kept: the count staying at 1 proves that no
  // second box was shown.
  TTraceLog::Instance().ResetForTesting();
  script_.calls.clear();
  EXPECT_EQ(Run({"/Q:rep"}), 6);
  EXPECT_EQ(fake_.System().Messages().size(), 1u);  // still only the earlier box
  EXPECT_EQ(TTraceLog::Instance().ErrorText(), std::string(text) + "\r\n");
  // The name after "/Q:" becomes the pipe \\.\pipe\rep. A message there is one kind byte followed
  // by text; 2 marks a recorded error, here the last thing sent.
  auto messages = fake_.Pipes().Get("\\\\.\\pipe\\rep")->Messages();
  EXPECT_EQ(messages.back(), std::string("\x02") + text);
  EXPECT_EQ(script_.calls.back(), "Terminate");
}

TEST_F(EntryTest, AdministratorTestThatCannotAnswerPasses) {
  // The answer is false in both runs here, yet setup goes on: a check that could not be made is
  // logged and does not block the user.
  fake_.System().admin = AdminCheck{AdminCheck::Outcome::FunctionMissing, 0, false};
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(Logged("::: CheckTokenMembership address failed"));
  fake_.System().admin = AdminCheck{AdminCheck::Outcome::CallFailed, 1314, false};
  TTraceLog::Instance().ResetForTesting();
  SetEngineFactory([this] { return std::make_unique<ScriptedEngine>(script_); });
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(Logged("::: CheckTokenMembership calling failed - 1314"));
}

TEST_F(EntryTest, IncompatibleProductStopsSetup) {
  script_.incompatible = "Setup has detected an incompatible product version: Other.\n\rPlease uninstall it and then run this setup again.";
  EXPECT_EQ(Run({}), 6);
  ASSERT_EQ(fake_.System().Messages().size(), 1u);
  EXPECT_EQ(fake_.System().Messages()[0].text, script_.incompatible);
  EXPECT_EQ(script_.calls.back(), "Terminate");
}

TEST_F(EntryTest, AdministratorCheckComesBeforeTheIncompatibleProducts) {
  fake_.System().admin = AdminCheck{AdminCheck::Outcome::Answered, 0, false};
  script_.incompatible = "Setup has detected an incompatible product version: Other.";
  EXPECT_EQ(Run({}), 6);
  ASSERT_EQ(fake_.System().Messages().size(), 1u);
  EXPECT_EQ(fake_.System().Messages()[0].text, "You don't have Administrative privileges on this machine.");
  // Both conditions would stop setup. "Incompatible" is absent from the calls, so the product
  // check was not reached at all.
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"create", "InitFailed", "FrameworkFound", "Admin", "Terminate"}));
}

TEST_F(EntryTest, FipsPolicyIsNoted) {
  std::unique_ptr<vt::platform::IRegKey> key;
  const std::string path = "SYSTEM\\CurrentControlSet\\Control\\Lsa\\FipsAlgorithmPolicy";
  ASSERT_EQ(vt::platform::Registry().CreateKey(path, vt::platform::RegView::Default, key), 0u);
  ASSERT_EQ(key->SetValue("Enabled", vt::platform::RegValue::Dword(1)), 0u);
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(Logged("::: Q518297"));
  // The key is still there but the value is 0, so the note depends on the value and not on the
  // key's presence. Neither setting stops the run.
  ASSERT_EQ(key->SetValue("Enabled", vt::platform::RegValue::Dword(0)), 0u);
  TTraceLog::Instance().ResetForTesting();
  SetEngineFactory([this] { return std::make_unique<ScriptedEngine>(script_); });
  EXPECT_EQ(Run({}), 0);
  EXPECT_FALSE(Logged("Q518297"));
  vt::platform::Registry().DeleteTree(path, vt::platform::RegView::Default);
}

TEST_F(EntryTest, QuietWithTwoBundlesIsNotSupported) {
  script_.bundles = 2;
  EXPECT_EQ(Run({"/Q"}), 7);
  EXPECT_TRUE(Logged("[Error]*********************\r\nQuiet mode not supported\r\n"));
  EXPECT_TRUE(fake_.System().Messages().empty());
  // The refusal comes before the quiet run is started, and it has its own exit code, 7 instead of
  // 6.
  EXPECT_EQ(std::count(script_.calls.begin(), script_.calls.end(), "quiet"), 0);
}

TEST_F(EntryTest, QuietRunDecidesTheExitCode) {
  quietResult_ = 5;
  EXPECT_EQ(Run({"/Q"}), 5);
  EXPECT_EQ(script_.calls.back(), "quiet");
}

TEST_F(EntryTest, ExceptionEndsWithExitCodeSix) {
  SetWizardRun([] { throw std::runtime_error("wizard broke"); });
  EXPECT_EQ(Run({}), 6);
  ASSERT_EQ(fake_.System().Messages().size(), 1u);
  // The exception's text is appended to a fixed prefix and goes both to a box and to the error
  // list, where an entry ends with \r\n.
  EXPECT_EQ(fake_.System().Messages()[0].text, "Cannot initialize setup - wizard broke");
  EXPECT_EQ(TTraceLog::Instance().ErrorText(), "Cannot initialize setup - wizard broke\r\n");
}

TEST_F(EntryTest, RunsThatCannotRunEndTheProgram) {
  // The program's own quiet run needs the setup engine, not a scripted one;
  // no wizard exists yet.
  SetQuietRun(nullptr);
  SetWizardRun(nullptr);
  EXPECT_EQ(Run({"/Q"}), 6);
  EXPECT_TRUE(Logged("Cannot initialize setup - the unattended run needs the setup engine"));
  EXPECT_EQ(Run({}), 6);
}

TEST_F(EntryTest, UnreachableParentPipeStopsBeforeTheChecks) {
  // With an empty list no pipe name can be opened. The calls stay empty, so the entry gives up
  // before it creates the engine.
  fake_.Pipes().existing = std::vector<std::string>{};
  EXPECT_EQ(Run({"/Q:gone;ctl"}), 6);
  EXPECT_TRUE(Logged("Cannot initialize setup - Cannot open pipe \\\\.\\pipe\\gone"));
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(EntryTest, DefaultEngineIsTheSetupEngine) {
  // The test program carries no bundles: the real engine fails to start.
  SetEngineFactory(nullptr);
  EXPECT_EQ(Run({}), 6);
  EXPECT_TRUE(Logged("--- Trace started: "));
  EXPECT_TRUE(Logged("==[Init aborted]"));
  // Called in the test body, so it comes before the fixture's recording platform is torn down.
  DestroyEngine();
}

}  // namespace
