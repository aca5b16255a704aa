// The scripted wizard against a core of canned answers: what each script line
// calls with which arguments, how results are recorded, and how waits,
// answers, faults and the record file behave.
#include "scripted_ui/scripted_ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vt::platform::InstallAvailability;
using vt::platform::InstallState;
using vt::platform::InstallType;
using vt::platform::ProcessErrorResult;
using vt::platform::ProcessErrorType;
using vt::platform::TransferFailure;
using vt::testing::ScriptedUi;

// Puts "|" between items, so { "Grid", "Charts X" } reads Grid|Charts X. An empty list gives an
// empty string, which is why the GetEulasNames case with "[ ]" expects two spaces in a row.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : "|") + s;
  return out;
}

// Canned answers; every call is noted with its arguments as the core got them.
class FakeCore : public vt::platform::ITransferToCore {
 public:
  // In call order. The tests mostly compare the whole vector, so an extra, missing or repeated
  // call fails them just as a wrong argument does.
  std::vector<std::string> calls;
  // Runs inside Finish, while the wizard is still in the middle of its call on the core; empty
  // unless a test sets it.
  std::function<void()> onFinish;

  // The comma operator notes the call first and then yields the canned value; the other one-line
  // getters do the same. The quotes and the CR LF in this value make the record show its escapes.
  std::string GetInstallationCaption() override { return Note("GetInstallationCaption"), "Vantrel \"A\"\r\n"; }
  std::string GetInstallationAnnotation() override { return Note("GetInstallationAnnotation"), "note"; }
  std::string GetVersion() override { return Note("GetVersion"), "15.2.5"; }
  std::string GetUpdateWebInstallerLink() override { return Note("GetUpdateWebInstallerLink"), ""; }
  std::string GetWhatsNewLink() override { return Note("GetWhatsNewLink"), "http://n"; }
  int32_t GetLocale() override { return Note("GetLocale"), 1031; }
  // Covers both recorded forms of an optional array: locale 1031 gives five bytes, recorded as
  // bytes(5), and another locale gives nullopt, recorded as null.
  std::optional<std::vector<uint8_t>> GetLocaleResources(int32_t locale) override {
    Note("GetLocaleResources " + std::to_string(locale));
    if (locale == 1031) return std::vector<uint8_t>(5, 1);
    return std::nullopt;
  }
  bool IsRemoveInstallator() override { return Note("IsRemoveInstallator"), false; }
  // Noted as a number, because a script may pass a value that has no name, such as 77.
  void SetInstallType(InstallType type) override { Note("SetInstallType " + std::to_string(int(type))); }
  void Install() override { Note("Install"); }
  // The call is noted before the hook runs, so anything the hook sets off appears after Finish in
  // the list.
  void Finish() override {
    Note("Finish");
    if (onFinish) onFinish();
  }
  std::string GetDestination() override { return Note("GetDestination"), "C:\\Program Files\\V\\"; }
  void SetDestination(const std::string& d) override { Note("SetDestination " + d); }
  bool IsNeedDestination() override { return Note("IsNeedDestination"), true; }
  void ValidateBeforeInstall() override {
    Note("ValidateBeforeInstall");
    if (++validations > 1) throw TransferFailure("running");
  }
  InstallState GetInstallState() override { return Note("GetInstallState"), InstallState::InstalledOld; }
  // The two last flags are noted without a space between them: demos true and sources false read
  // "10". The result depends on the products, two names for an empty list and one otherwise, so a
  // list lost on the way also shows in the record.
  std::vector<std::string> GetEulasNames(bool ignored, const std::vector<std::string>& products, bool demos,
                                         bool sources) override {
    Note("GetEulasNames " + std::to_string(ignored) + " " + Join(products) + " " + std::to_string(demos) +
         std::to_string(sources));
    return products.empty() ? std::vector<std::string>{"Components", "Tools"} : std::vector<std::string>{"Components"};
  }
  std::string GetEula(const std::string& name) override { return Note("GetEula " + name), "line 1\r\nline 2"; }
  void SaveLog(const std::string& path) override { Note("SaveLog " + path); }
  // Fills an out-argument and returns a value as well, which pins their order in the record: first
  // the list, then the result, here 1 for PreventProcesses.
  InstallAvailability GetInstallAvailability(std::vector<std::string>& info) override {
    Note("GetInstallAvailability");
    info = {"a.exe", "b.exe"};
    return InstallAvailability::PreventProcesses;
  }
  bool IsDownloadFromWeb() override { return Note("IsDownloadFromWeb"), true; }
  bool IsCombinedInstallation() override { return Note("IsCombinedInstallation"), false; }
  bool IsNeedSubscribe() override { return Note("IsNeedSubscribe"), false; }
  std::string GetOfflineInstallerLink() override { return Note("GetOfflineInstallerLink"), "http://o"; }
  void GetDemos(std::vector<std::string>& names, std::vector<std::string>& paths) override {
    Note("GetDemos");
    names = {"Components"};
    paths = {"C:\\D\\Bin\\demo.exe"};
  }
  std::optional<std::string> GetProcessErrors() override { return Note("GetProcessErrors"), std::nullopt; }
  void LogError(const std::string& text) override { Note("LogError " + text); }
  bool IsIDEToolsInstallation() override { return Note("IsIDEToolsInstallation"), false; }
  bool HasToolboxProblems() override { return Note("HasToolboxProblems"), false; }
  bool IsFewMemory(std::string& gBytes) override {
    Note("IsFewMemory");
    gBytes = "8.00";
    return false;
  }
  std::vector<std::string> GetProductNames() override {
    Note("GetProductNames");
    return {"Charts", "Grid"};
  }
  // The name Nope throws before either out-argument is set. The wizard has to catch the
  // TransferFailure and record it as "! 0x80004005" with its text, in place of results.
  void GetProduct(const std::string& name, std::string& displayName, bool& disabled) override {
    Note("GetProduct " + name);
    if (name == "Nope") throw TransferFailure("no product Nope");
    displayName = name + " Suite";
    disabled = true;
  }
  std::string GetDisabledItemMessage(const std::string& n) override { return Note("GetDisabledItemMessage " + n), ""; }
  std::string GetShortName(const std::string& n) override { return Note("GetShortName " + n), "S"; }
  std::string GetInstallationSizeMb(const std::vector<std::string>& p) override {
    return Note("GetInstallationSizeMb " + Join(p)), "1";
  }
  std::string GetProductDescription(const std::string& n) override { return Note("GetProductDescription " + n), "d"; }
  std::string GetGetStartedLink() override { return Note("GetGetStartedLink"), "http://g"; }
  std::vector<std::string> GetProductIncludes(const std::string& n) override {
    Note("GetProductIncludes " + n);
    return {};
  }
  bool IsInstalled(const std::string& n) override { return Note("IsInstalled " + n), true; }
  // The two flags differ on purpose of the check: if the wizard mixed up their order, the record
  // would read "false true" instead of "true false".
  void GetGetDemosSourcesSelected(bool& demos, bool& sources) override {
    Note("GetGetDemosSourcesSelected");
    demos = true;
    sources = false;
  }
  void RiseProcessErrorResult(ProcessErrorResult r) override {
    Note("RiseProcessErrorResult " + std::to_string(int(r)));
  }
  bool Pellbrook() override { return Note("Pellbrook"), false; }
  void RunPellbrook(bool run) override { Note("RunPellbrook " + std::to_string(run)); }

 private:
  int validations = 0;
  void Note(const std::string& call) { calls.push_back(call); }
};

// A wizard with a driver the test turns by hand.
struct Harness {
  // The lambda only stores the step function. It is called from Show and not from the constructor,
  // which matters because the member step is declared after ui and does not exist yet while ui is
  // being built.
  explicit Harness(const std::string& script)
      : ui(script, [this](std::function<void()> step) { this->step = std::move(step); }, 77) {}
  // 77 is the window value given to the constructor, which Show has to hand back. A failed ASSERT
  // here leaves only this helper, not the test that called it.
  void Show() { ASSERT_EQ(ui.Show(core), 77u); }
  // Show must have run before this: until then step is an empty std::function, and calling it
  // throws std::bad_function_call.
  void Steps(int n = 1) {
    for (int i = 0; i < n; ++i) step();
  }
  // Record lines after "< Show".
  std::vector<std::string> After() {
    auto record = ui.Record();
    EXPECT_FALSE(record.empty());
    EXPECT_EQ(record.front(), "< Show");
    return std::vector<std::string>(record.begin() + 1, record.end());
  }
  // Declared before ui so that it is destroyed after it; the wizard keeps a pointer to this core
  // from Show on.
  FakeCore core;
  ScriptedUi ui;
  std::function<void()> step;
};

// Runs each one-line script in a single step and checks both sides of the call: what reached the
// core, and what was written down. The call does not wait, so the same step also reaches the end
// of the script and adds ". end".
TEST(ScriptedUi, CallsTheCoreWithTheArgumentsAndRecordsWhatItGives) {
  struct Case {
    const char* line;
    const char* core;    // the call as the core saw it
    const char* record;  // the record line
  };
  // Enumerations are recorded as numbers even when the script names them: Repair reaches the core
  // as 3 and is recorded as 3. Strings lose their script quoting on the way to the core and get it
  // back in the record, so a word written as Grid is recorded as "Grid".
  const Case cases[] = {
      {"call GetInstallationCaption", "GetInstallationCaption",
       "> GetInstallationCaption = \"Vantrel \\\"A\\\"\\r\\n\""},
      {"call GetLocaleResources 1031", "GetLocaleResources 1031", "> GetLocaleResources 1031 = bytes(5)"},
      {"call GetLocaleResources 9", "GetLocaleResources 9", "> GetLocaleResources 9 = null"},
      {"call SetInstallType Repair", "SetInstallType 3", "> SetInstallType 3 = ok"},
      {"call SetInstallType 77", "SetInstallType 77", "> SetInstallType 77 = ok"},
      {"call SetDestination \"C:\\Program Files\\A \\\"B\\\"\"", "SetDestination C:\\Program Files\\A \"B\"",
       "> SetDestination \"C:\\\\Program Files\\\\A \\\"B\\\"\" = ok"},
      {"call GetEulasNames true [ ] false true", "GetEulasNames 1  01",
       "> GetEulasNames true [] false true = [\"Components\" \"Tools\"]"},
      {"call GetEulasNames false [ Grid \"Charts X\" ] true false", "GetEulasNames 0 Grid|Charts X 10",
       "> GetEulasNames false [\"Grid\" \"Charts X\"] true false = [\"Components\"]"},
      {"call GetInstallAvailability", "GetInstallAvailability",
       "> GetInstallAvailability = [\"a.exe\" \"b.exe\"] 1"},
      {"call GetDemos", "GetDemos", "> GetDemos = [\"Components\"] [\"C:\\\\D\\\\Bin\\\\demo.exe\"]"},
      {"call GetProcessErrors", "GetProcessErrors", "> GetProcessErrors = null"},
      {"call IsFewMemory", "IsFewMemory", "> IsFewMemory = \"8.00\" false"},
      {"call GetProduct Grid", "GetProduct Grid", "> GetProduct \"Grid\" = \"Grid Suite\" true"},
      {"call GetProduct Nope", "GetProduct Nope", "> GetProduct \"Nope\" ! 0x80004005 no product Nope"},
      {"call GetInstallState", "GetInstallState", "> GetInstallState = 2"},
      {"call GetGetDemosSourcesSelected", "GetGetDemosSourcesSelected", "> GetGetDemosSourcesSelected = true false"},
      {"call GetInstallationSizeMb [ Grid ]", "GetInstallationSizeMb Grid",
       "> GetInstallationSizeMb [\"Grid\"] = \"1\""},
      {"call GetProductIncludes Grid", "GetProductIncludes Grid", "> GetProductIncludes \"Grid\" = []"},
      {"call RiseProcessErrorResult Abort", "RiseProcessErrorResult 1", "> RiseProcessErrorResult 1 = ok"},
      {"call RunPellbrook true", "RunPellbrook 1", "> RunPellbrook true = ok"},
  };
  // A new harness for each case keeps the noted calls and the record of one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Harness h(std::string(c.line) + "\n");
    h.Show();
    EXPECT_TRUE(h.core.calls.empty()) << "nothing is called inside Show";
    h.Steps();
    // ASSERT ends the whole test at the first case whose calls are wrong, while a wrong record
    // line below lets the remaining cases run.
    ASSERT_EQ(h.core.calls, std::vector<std::string>{c.core});
    EXPECT_EQ(h.After(), (std::vector<std::string>{c.record, ". end"}));
  }
}

// Each script ends with a call to Install that must not be reached. Finish as the one noted call
// also shows that arguments are checked before the core is called: "call GetLocale 3" has a valid
// method, yet GetLocale is not noted.
TEST(ScriptedUi, FaultsOfTheScriptAreRecordedAndCloseTheWizard) {
  struct Case {
    const char* script;
    const char* record;
  };
  const Case cases[] = {
      {"call NoSuchMethod\ncall Install", "! line 1: no method \"NoSuchMethod\" on the core"},
      {"# c\n\ncall GetProduct\ncall Install", "! line 3: missing argument: a string"},
      {"call RunPellbrook yes\ncall Install", "! line 1: \"yes\" is not true or false"},
      {"call GetLocale 3\ncall Install", "! line 1: too many arguments from \"3\" on"},
      {"call SetDestination \"C:\\x\ncall Install", "! line 1: a quote is not closed"},
      {"call GetEulasNames false Grid true true\ncall Install", "! line 1: a list starts with ["},
      {"call GetInstallationSizeMb [ Grid\ncall Install", "! line 1: missing argument: the end of the list (])"},
      {"frobnicate\ncall Install", "! line 1: unknown step \"frobnicate\""},
      {"answer Maybe\ncall Install", "! line 1: answer takes Continue, Abort or none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Harness h(c.script);
    h.Show();
    // Further steps after the fault must change nothing: Finish is expected once, and no ". end"
    // follows it.
    h.Steps(3);
    EXPECT_EQ(h.core.calls, std::vector<std::string>{"Finish"}) << "the wizard closes";
    EXPECT_EQ(h.After(), (std::vector<std::string>{c.record, "> Finish = ok"}));
    EXPECT_TRUE(h.ui.Ended());
  }
}

// Follows the position of the waits in the stream of received calls. A wait with arguments passes
// over 0 3145728 and ends at 3145728 3145728; the next wait then looks only at calls after that
// one, so the early Finish does not count and a second one is needed.
TEST(ScriptedUi, WaitsForTheCallsItReceivesInOrder) {
  Harness h(
      "call Install\n"
      "wait SetProgressDownload 3145728 3145728\n"
      "call GetVersion\n"
      "wait Finish\n"
      "call Finish\n");
  h.Show();
  // Runs Install and stops at the first wait, which stays the current line through the later steps
  // until its call has come.
  h.Steps();
  EXPECT_EQ(h.core.calls, std::vector<std::string>{"Install"});
  h.ui.SetProgressDownload(0, 3145728);
  h.ui.Finish();  // before the download ended: not the Finish the script waits for
  h.Steps(2);
  EXPECT_EQ(h.core.calls.size(), 1u);
  h.ui.SetProgressDownload(3145728, 3145728);
  h.Steps();
  EXPECT_EQ(h.core.calls, (std::vector<std::string>{"Install", "GetVersion"}));
  h.ui.Finish();
  h.Steps();
  EXPECT_EQ(h.core.calls, (std::vector<std::string>{"Install", "GetVersion", "Finish"}));
  // Calls that matched no wait are recorded as well, in the order they came in between the
  // wizard's own calls.
  EXPECT_EQ(h.After(), (std::vector<std::string>{"> Install = ok", "< SetProgressDownload 0 3145728", "< Finish",
                                                 "< SetProgressDownload 3145728 3145728", "> GetVersion = \"15.2.5\"",
                                                 "< Finish", "> Finish = ok", ". end"}));
}

// SetProgressDownload is in neither list and leaves the first wait standing. SetProgressInstall
// ends it and is used up by it, so the second wait, though it has the same names, holds until
// Finish arrives.
TEST(ScriptedUi, AWaitForOneOfSeveralCallsEndsWithWhicheverComes) {
  Harness h(
      "call Install\n"
      "wait SetProgressInstall|Finish\n"
      "call GetVersion\n"
      "wait SetProgressInstall|Finish\n"
      "call Finish\n");
  h.Show();
  h.Steps();
  h.ui.SetProgressDownload(0, 3145728);
  h.Steps(2);
  EXPECT_EQ(h.core.calls, std::vector<std::string>{"Install"});
  h.ui.SetProgressInstall(1, 2);
  h.Steps();
  EXPECT_EQ(h.core.calls, (std::vector<std::string>{"Install", "GetVersion"}));
  h.ui.Finish();
  h.Steps();
  EXPECT_EQ(h.core.calls, (std::vector<std::string>{"Install", "GetVersion", "Finish"}));
}

// The step after the first error sends the answer and also runs on through "answer none" to the
// second wait. Abort (1) must therefore be settled for that error before the new setting takes
// effect; the second error then gets no answer, however many steps follow.
TEST(ScriptedUi, AnswersProcessErrorsAtTheNextStepAsScripted) {
  Harness h(
      "answer Abort\n"
      "wait RiseProcessError\n"
      "answer none\n"
      "wait RiseProcessError\n"
      "wait Finish\n");
  h.Show();
  h.Steps();
  h.ui.RiseProcessError(ProcessErrorType::Connection);
  EXPECT_TRUE(h.core.calls.empty()) << "the answer does not come from inside the question";
  h.Steps();
  EXPECT_EQ(h.core.calls, std::vector<std::string>{"RiseProcessErrorResult 1"});
  h.ui.RiseProcessError(ProcessErrorType::LocalFile);
  h.Steps(3);
  EXPECT_EQ(h.core.calls.size(), 1u) << "answer none leaves the question open";
  h.ui.Finish();
  h.Steps();
  EXPECT_TRUE(h.ui.Ended());
  EXPECT_EQ(h.After(), (std::vector<std::string>{"< RiseProcessError 1", "> RiseProcessErrorResult 1 = ok",
                                                 "< RiseProcessError 2", "< Finish", ". end"}));
}

TEST(ScriptedUi, AWaitThatRunsOutIsRecordedAndClosesTheWizard) {
  Harness h("timeout 20\nwait ValidateBeforeInstallFinish\ncall Install\n");
  h.Show();
  // This step reaches the wait and starts its time limit. Without it the limit would begin only
  // after the sleep below, and the next step would not find it exceeded.
  h.Steps();
  // Twice the 20 ms limit, so the wait has run out by the next step; the step after that checks
  // that Finish is not called again.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  h.Steps();
  h.Steps();
  EXPECT_EQ(h.core.calls, std::vector<std::string>{"Finish"});
  EXPECT_EQ(h.After(), (std::vector<std::string>{"! line 2: wait for ValidateBeforeInstallFinish ran out after 20 ms",
                                                 "> Finish = ok"}));
}

// The hook steps the wizard while its own call to Finish is still running. That inner step must
// return without running a line, or Finish could be called again, or GetVersion before Finish has
// returned.
TEST(ScriptedUi, SleepLetsTimePassAndAStepInsideACoreCallDoesNothing) {
  Harness h("sleep 30\ncall Finish\ncall GetVersion\n");
  // The core's Finish runs the message loop, which steps the wizard again.
  h.core.onFinish = [&] { h.Steps(); };
  h.Show();
  const auto start = std::chrono::steady_clock::now();
  // Turns the step as a real driver would, every few milliseconds. The five seconds keep the test
  // from hanging if the sleep never ends.
  while (h.core.calls.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    h.Steps();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // The loop stops as soon as Finish is noted, so GetVersion has to come from the same outer step,
  // which goes on with the script once Finish has returned.
  EXPECT_EQ(h.core.calls, (std::vector<std::string>{"Finish", "GetVersion"}));
}

TEST(ScriptedUi, WritesTheRecordFileAndReadsTheLoadFailure) {
  // The clock count in the name keeps runs from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("scripted_ui_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".txt");
  std::filesystem::remove(path);
  const std::string script = "# wizard\nrecord \"" + path.string() +
                             "\"\nload-fails 0x80131018\ncall GetLocale\n";
  {
    // Show and SetProgressInstall come before the first step, yet both are expected in the file,
    // so the record line must take effect without waiting for a step. The block ends the wizard's
    // life before the file is read back.
    Harness h(script);
    h.Show();
    h.ui.SetProgressInstall(3, 10);
    h.Steps();
  }
  std::stringstream text;
  {
    // The block closes the stream before the file is removed, since Windows can refuse to delete
    // an open file.
    std::ifstream in(path);
    text << in.rdbuf();
  }
  // The load-fails line leaves no trace here: running the script passes over it and goes on to
  // GetLocale.
  EXPECT_EQ(text.str(), "< Show\n< SetProgressInstall 3 10\n> GetLocale = 1031\n. end\n");
  std::filesystem::remove(path);

  // The hexadecimal form exceeds the positive range of int32_t and has to wrap: 0x80131018 is
  // 2148732952, and less 2^32 that is -2146234344, the decimal form in the next check. A script
  // without such a line gives nullopt rather than 0.
  EXPECT_EQ(ScriptedUi::LoadFailure(script), static_cast<int32_t>(0x80131018));
  EXPECT_EQ(ScriptedUi::LoadFailure("load-fails -2146234344\n"), static_cast<int32_t>(0x80131018));
  EXPECT_EQ(ScriptedUi::LoadFailure("call GetLocale\n"), std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Nonzero when a test failed, which is how the caller of the program learns of it.
  return RUN_ALL_TESTS();
}
