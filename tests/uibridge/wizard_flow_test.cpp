// The wizard's flow over a fake face and a fake core: the pages in order,
// the core's calls each page makes, cancelling on every page, the questions
// during the operation, the critical error and the locale's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_platform.h"
#include "base/trace_log.h"
#include "support/recording_platform.h"
#include "uibridge/transfer_to_core.h"
#include "uibridge/wizard_flow.h"

using namespace vt;
using namespace vt::uibridge;
using platform::InstallType;
using platform::WizardEvent;
using platform::WizardInput;
using platform::WizardPage;
using platform::WizardPageKind;

namespace {

// A core that answers from its fields and writes down the calls that change
// something (and the few reads a test looks for).
class FakeCore : public platform::ITransferToCore {
 public:
  // The one switch between the two kinds of run: IsNeedDestination and IsInstalled both answer
  // from it. With NotInstalled the wizard shows the destination page and nothing counts as
  // installed; with the other states it shows the operation page instead, and Grid is installed.
  platform::InstallState state = platform::InstallState::NotInstalled;
  bool removeInstallator = false, combined = false;
  std::vector<std::string> productNames{"Grid", "Charts", "Legacy"};
  std::vector<std::string> eulas{"Components"};
  std::optional<std::vector<uint8_t>> localeTexts;
  std::vector<std::vector<std::string>> blockingRounds;  // programs per GetInstallAvailability, then none
  std::optional<std::string> processErrors;
  bool fewMemory = false;
  bool failDestination = false;
  // The record is in call order, and tests read it whole or through its last entry. Most reads
  // leave no trace here on purpose: a newly recorded read would change the full list in the first
  // test and could displace the entry that other tests expect at the back.
  std::vector<std::string> calls;

  // The whole text must match, arguments included. "SetDestination()" matches only a call with an
  // empty folder, so a check that something was not called has to spell the call exactly as the
  // fake writes it.
  bool Called(const std::string& call) const { return std::count(calls.begin(), calls.end(), call) > 0; }

  // One bundle "Components" whose main product of that name is public as
  // "Vantrel Components".
  std::string caption = "Components";
  // Text, as the core gives it, without a unit. With `web` set, "5" appears on the products page
  // as "Download size: 5.0 MB".
  std::string sizeMb = "0";
  bool web = false;
  std::string GetInstallationCaption() override { return caption; }
  std::string GetInstallationAnnotation() override { return "Grids and charts for .NET"; }
  std::string GetVersion() override { return "15.2.5"; }
  std::string GetUpdateWebInstallerLink() override { return ""; }
  std::string GetWhatsNewLink() override { return "https://vantrel.example/whatsnew"; }
  int32_t GetLocale() override { return 1031; }
  // One of the few reads that are recorded: the 1031 from GetLocale has to arrive here, and this
  // call comes before the others. An empty optional leaves the English texts in place.
  std::optional<std::vector<uint8_t>> GetLocaleResources(int32_t locale) override {
    calls.push_back("GetLocaleResources(" + std::to_string(locale) + ")");
    return localeTexts;
  }
  bool IsRemoveInstallator() override { return removeInstallator; }
  // The type is written as its number. The operation test pins these: 1 for Modify, 2 for Remove,
  // 3 for Repair and 4 for Update, so reordering the enumeration shows up there.
  void SetInstallType(InstallType type) override {
    calls.push_back("SetInstallType(" + std::to_string(static_cast<int>(type)) + ")");
  }
  void Install() override { calls.push_back("Install"); }
  void Finish() override { calls.push_back("Finish"); }
  std::string GetDestination() override { return "C:\\Program Files\\Vantrel\\"; }
  // The call is written down before the possible throw, so a refused folder still leaves its entry
  // in `calls`. `destination` changes only on success, and IsFewMemory then judges that new
  // folder.
  void SetDestination(const std::string& destination) override {
    calls.push_back("SetDestination(" + destination + ")");
    if (failDestination) throw platform::TransferFailure("access denied");
    this->destination = destination;
  }
  bool IsNeedDestination() override { return state == platform::InstallState::NotInstalled; }
  void ValidateBeforeInstall() override { calls.push_back("ValidateBeforeInstall"); }
  platform::InstallState GetInstallState() override { return state; }
  // Each product is followed by a comma and each flag brings its own leading space. Grid with both
  // flags gives "GetEulasNames(Grid, demos sources)"; without the demos it gives
  // "GetEulasNames(Grid, sources)". The tests depend on this exact spacing.
  std::vector<std::string> GetEulasNames(bool, const std::vector<std::string>& products, bool demos,
                                         bool sources) override {
    std::string call = "GetEulasNames(";
    for (const auto& p : products) call += p + ",";
    call += demos ? " demos" : "";
    call += sources ? " sources" : "";
    calls.push_back(call + ")");
    return eulas;
  }
  std::string GetEula(const std::string& name) override { return "The licence of " + name; }
  void SaveLog(const std::string& path) override { calls.push_back("SaveLog(" + path + ")"); }
  // Takes one round from the front on each call, so the answer changes as a person closes
  // programs. With one round holding devenv.exe, the first call reports PreventProcesses and the
  // second finds no round left and reports Available. An empty round also counts as available,
  // since the result follows from `info` alone.
  platform::InstallAvailability GetInstallAvailability(std::vector<std::string>& info) override {
    calls.push_back("GetInstallAvailability");
    info.clear();
    if (!blockingRounds.empty()) {
      info = blockingRounds.front();
      blockingRounds.erase(blockingRounds.begin());
    }
    return info.empty() ? platform::InstallAvailability::Available : platform::InstallAvailability::PreventProcesses;
  }
  bool IsDownloadFromWeb() override { return web; }
  bool IsCombinedInstallation() override { return combined; }
  bool IsNeedSubscribe() override { return false; }
  std::string GetOfflineInstallerLink() override { return ""; }
  // The two lists run in parallel: the name ends up in the entry "Run the demo: Grid", and the
  // path at the same index is what gets started.
  void GetDemos(std::vector<std::string>& names, std::vector<std::string>& paths) override {
    names = {"Grid"};
    paths = {"C:\\Demos\\Grid\\Bin\\GridDemo.exe"};
  }
  std::optional<std::string> GetProcessErrors() override { return processErrors; }
  void LogError(const std::string& text) override { calls.push_back("LogError(" + text + ")"); }
  bool IsIDEToolsInstallation() override { return false; }
  bool HasToolboxProblems() override { return false; }
  // Few memory on the drive of `fewFolder` (when set: what SetDestination
  // gave last counts), else `fewMemory`.
  std::string fewFolder, destination = "C:\\Program Files\\Vantrel\\";
  // The amount is filled in whatever the answer is. The rfind from position 0 is a prefix test:
  // with `fewFolder` set to the scratch directory, the proposed folder under Program Files answers
  // false, and a folder below the scratch directory answers true once SetDestination has stored
  // it.
  bool IsFewMemory(std::string& gBytes) override {
    gBytes = "3.50";
    if (!fewFolder.empty()) return destination.rfind(fewFolder, 0) == 0;
    return fewMemory;
  }
  std::vector<std::string> GetProductNames() override { return productNames; }
  // "Components" is known besides the listed products because it stands for the bundle's main
  // product. "Reporting" is not known and throws, which is how the test of the words gets the
  // plain titles "Welcome to the setup of Reporting" and "Licence agreement: Reporting".
  void GetProduct(const std::string& name, std::string& display, bool& disabled) override {
    // As the core: a name it does not know fails.
    if (name != "Components" && std::find(productNames.begin(), productNames.end(), name) == productNames.end())
      throw platform::TransferFailure("Product not found: " + name);
    display = "Vantrel " + name;
    disabled = name == "Legacy";
  }
  std::string GetDisabledItemMessage(const std::string& name) override { return name + " needs VS 2010"; }
  std::string GetShortName(const std::string& name) override { return name; }
  std::string GetInstallationSizeMb(const std::vector<std::string>&) override { return sizeMb; }
  std::string GetProductDescription(const std::string& name) override { return "About " + name; }
  std::string getStarted = "https://vantrel.example/start";
  std::string GetGetStartedLink() override { return getStarted; }
  std::vector<std::string> GetProductIncludes(const std::string&) override { return {}; }
  // Grid alone counts as installed, and only when `state` says that something is. A modify
  // therefore begins with Grid chosen and Charts not chosen.
  bool IsInstalled(const std::string& name) override {
    return state != platform::InstallState::NotInstalled && name == "Grid";
  }
  // Demos and sources both begin as selected, so a test that wants one left out has to toggle its
  // entry off.
  void GetGetDemosSourcesSelected(bool& demos, bool& sources) override { demos = sources = true; }
  void RiseProcessErrorResult(platform::ProcessErrorResult result) override {
    calls.push_back("RiseProcessErrorResult(" + std::to_string(static_cast<int>(result)) + ")");
  }
  bool pellbrook = false;
  bool Pellbrook() override { return pellbrook; }
  // The tools' program when RunPellbrook is to fail as the core fails it.
  std::optional<std::string> pellbrookFails;
  // Recorded before the throw, like SetDestination. Only a call that asks to run can fail;
  // RunPellbrook(0) goes through even with `pellbrookFails` set.
  void RunPellbrook(bool run) override {
    calls.push_back(run ? "RunPellbrook(1)" : "RunPellbrook(0)");
    if (run && pellbrookFails) throw platform::TransferFailure(*pellbrookFails);
  }
  void HoldOperation(bool hold) override { calls.push_back(hold ? "HoldOperation(1)" : "HoldOperation(0)"); }
  bool restartRequired = false;
  bool RestartRequired() override { return restartRequired; }
};

// A face that keeps the pages it is shown and the open questions.
class FakeFace : public platform::IWizardFace {
 public:
  // Empty until Open has run, and calling an empty std::function throws. A test has to call Show
  // on the flow before it sends any event.
  std::function<void(const WizardEvent&)> send;
  // A copy of each page shown, including the same page shown again after a change. The last one is
  // what a person would see now, and the size tells whether an event caused anything to be drawn.
  std::vector<WizardPage> pages;
  struct Question {
    std::string text;
    std::vector<std::string> answers;
    int defaultAnswer;
    std::function<void(int)> onAnswer;
  };
  // Questions stay here until Answer takes them out, so the size is the number of questions open
  // at the moment.
  std::vector<Question> questions;
  std::function<void(std::optional<std::string>)> saveAs;
  bool closed = false;
  int bars = 0;

  uintptr_t Open(const std::string&, std::function<void(const WizardEvent&)> onEvent) override {
    send = std::move(onEvent);
    // An arbitrary handle value. Start expects the same number back from Show, which proves that
    // the flow passes on what the face returned.
    return 42;
  }
  void ShowPage(const WizardPage& page) override { pages.push_back(page); }
  // Only counts. Progress arrives through this call and not as a new page, so the bars' values
  // have to be read from the flow's own Page().
  void ShowBars(const platform::WizardBar&, const platform::WizardBar&) override { ++bars; }
  void Ask(const std::string& text, const std::vector<std::string>& answers, int defaultAnswer,
           std::function<void(int)> onAnswer) override {
    questions.push_back({text, answers, defaultAnswer, std::move(onAnswer)});
  }
  void AskSavePath(const std::string&, std::function<void(std::optional<std::string>)> onChosen) override {
    saveAs = std::move(onChosen);
  }
  // Since this answers false, the link tests see an accepted address go on to the recording
  // platform, where ShellOpens lists it.
  bool OpenAddress(const std::string&) override { return false; }
  void Close() override { closed = true; }

  // The reference points into `pages`, so the next ShowPage may invalidate it. Fetch it anew after
  // each event instead of keeping it across one. At least one page must have been shown.
  const WizardPage& Page() const { return pages.back(); }
  // Answers the newest question, which must exist. The question is copied and removed before its
  // callback runs, because the callback may ask the next one: a Yes that comes too late does so.
  // Removing it afterwards would take away the new question and leave the old one.
  void Answer(int index) {
    auto question = questions.back();
    questions.pop_back();
    question.onAnswer(index);
  }
};

// Drives one flow from both sides: Press plays the person through the event callback that the face
// was given, and direct calls on `flow_` play the core reporting back. Tests that run several
// cases assign fresh fakes to `core_` and `face_` and call Start again.
class WizardFlow : public ::testing::Test {
 protected:
  // Builds a new flow over the same two fake objects. Set the fields of `core_` first, as the
  // welcome page is already shown when this returns.
  void Start() {
    flow_ = std::make_unique<TWizardFlow>(face_);
    EXPECT_EQ(flow_->Show(core_), 42u);
  }
  // The item is the index of an entry and stays -1 for inputs that concern none. The text matters
  // for FieldEdited, which carries the new content of the whole field.
  void Press(WizardInput input, int item = -1, const std::string& text = std::string()) {
    face_.send(WizardEvent{input, item, text});
  }
  WizardPageKind Kind() const { return face_.Page().kind; }
  // The index of the entry whose text starts with `start`.
  int Item(const std::string& start) const {
    // The first entry with the prefix wins. A prefix is enough because entries carry more text
    // after the name: "Vantrel Grid" also finds "Vantrel Grid (installed)", and "Repair" finds its
    // entry without the words that follow the colon.
    const auto& items = face_.Page().items;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].text.rfind(start, 0) == 0) return static_cast<int>(i);
    ADD_FAILURE() << "no entry " << start;
    return -1;
  }
  // Goes on from the page shown until `kind` shows, as a person would: the
  // licence is accepted, the validation's end arrives from the core.
  void NextUntil(WizardPageKind kind) {
    // The limit of 20 rounds turns a page that does not move on into a failed assertion instead of
    // an endless loop. When the wanted page already shows, nothing is pressed at all.
    for (int guard = 0; guard < 20 && Kind() != kind; ++guard) {
      // The box is toggled only while it is clear, since a second toggle would take the acceptance
      // back.
      if (Kind() == WizardPageKind::Licence && !face_.Page().items[0].checked) Press(WizardInput::ItemToggled, 0);
      // This applies when passing through the checks on the way to a later page. With Checks
      // itself as the target the loop has ended before this line, so the validation is still
      // pending and the test has to report its end.
      if (Kind() == WizardPageKind::Checks && !face_.Page().nextEnabled) flow_->ValidateBeforeInstallFinish();
      // Looks again because the events sent just above may have changed the page; pressing Next
      // now would run past the target.
      if (Kind() == kind) break;
      Press(WizardInput::Next);
    }
    // A fatal assertion in a helper returns from the helper only. The calling test carries on, so
    // its later checks may fail as well when the page was not reached.
    ASSERT_EQ(Kind(), kind);
  }
  // The order of the pages with direct repeats folded into one, since toggling an entry shows the
  // same page again. Two licences in a row count once, while a page that comes back after another
  // one counts twice.
  std::vector<WizardPageKind> Kinds() const {
    std::vector<WizardPageKind> kinds;
    for (const auto& page : face_.pages)
      if (kinds.empty() || kinds.back() != page.kind) kinds.push_back(page.kind);
    return kinds;
  }

  FakeCore core_;
  FakeFace face_;
  // Declared after the fakes and therefore destroyed before them, which matters because the flow
  // works on references to both.
  std::unique_ptr<TWizardFlow> flow_;
};

TEST_F(WizardFlow, InstallGoesThroughEveryPageAndAsksTheCoreInItsOrder) {
  // Two names give two licence pages in a row, each with its own box to accept.
  core_.eulas = {"Components", "Editors"};
  // Set for the whole run, so the destination page warns for the proposed folder and again for the
  // typed one.
  core_.fewMemory = true;
  Start();
  EXPECT_EQ(face_.Page().title, "Welcome to the setup of Vantrel Components");
  EXPECT_NE(face_.Page().text.find("Version 15.2.5"), std::string::npos);
  EXPECT_EQ(face_.Page().link, "https://vantrel.example/whatsnew");

  Press(WizardInput::Next);
  ASSERT_EQ(Kind(), WizardPageKind::Products);
  // The disabled product is shown with its reason and cannot be chosen.
  const int legacy = Item("Vantrel Legacy");
  EXPECT_FALSE(face_.Page().items[legacy].enabled);
  EXPECT_EQ(face_.Page().items[legacy].detail, "Legacy needs VS 2010");
  EXPECT_EQ(face_.Page().items[Item("Vantrel Grid")].detail, "About Grid");
  // The face could still send a toggle for a disabled entry, so the flow itself has to ignore it.
  Press(WizardInput::ItemToggled, legacy);
  EXPECT_FALSE(face_.Page().items[legacy].checked);
  Press(WizardInput::ItemToggled, Item("Vantrel Charts"));  // not wanted
  // Demos begin as chosen, so this toggle clears them. With Charts cleared too and Legacy
  // disabled, Grid and the sources remain, which is the argument text expected below.
  Press(WizardInput::ItemToggled, Item("Install the demos"));
  Press(WizardInput::Next);
  EXPECT_TRUE(core_.Called("GetEulasNames(Grid, sources)"));

  // Each licence must be accepted before Next does anything.
  ASSERT_EQ(Kind(), WizardPageKind::Licence);
  EXPECT_EQ(face_.Page().document, "The licence of Components");
  EXPECT_FALSE(face_.Page().nextEnabled);
  // Next is sent although the page reports it as disabled: the flow has to refuse it itself and
  // stay on the first licence.
  Press(WizardInput::Next);
  EXPECT_EQ(face_.Page().document, "The licence of Components");
  Press(WizardInput::ItemToggled, 0);
  Press(WizardInput::Next);
  EXPECT_EQ(face_.Page().document, "The licence of Editors");
  Press(WizardInput::ItemToggled, 0);
  Press(WizardInput::Next);

  ASSERT_EQ(Kind(), WizardPageKind::Destination);
  EXPECT_EQ(face_.Page().field, "C:\\Program Files\\Vantrel\\");
  EXPECT_EQ(face_.Page().note, "Only 3.50 GB are free on this drive; the installation may need more.");
  // A folder below the scratch directory is on a drive that exists, which the destination page
  // insists on before it goes further.
  const std::string folder = test::ScratchDirectory() + "\\Vantrel";
  Press(WizardInput::FieldEdited, -1, folder);
  Press(WizardInput::Next);
  // The warning again, for the folder typed in; Next goes on.
  ASSERT_EQ(Kind(), WizardPageKind::Destination);
  EXPECT_EQ(face_.Page().note, "Only 3.50 GB are free on this drive; the installation may need more.");
  Press(WizardInput::Next);

  ASSERT_EQ(Kind(), WizardPageKind::Checks);
  EXPECT_FALSE(face_.Page().nextEnabled);  // until the validation ends
  flow_->ValidateBeforeInstallFinish();
  EXPECT_EQ(face_.Page().nextText, "Install");
  EXPECT_NE(face_.Page().text.find("Products: Grid"), std::string::npos);
  Press(WizardInput::Next);

  ASSERT_EQ(Kind(), WizardPageKind::Progress);
  EXPECT_FALSE(face_.Page().canBack);
  // Without a download the steps alone fill the bar: 5 of 10 gives 50%.
  flow_->SetProgressInstall(5, 10);
  EXPECT_EQ(face_.bars, 1);
  // Read from the flow, because progress reaches the face through ShowBars and adds no page to
  // `pages`.
  EXPECT_EQ(flow_->Page().install.label, "Progress: 50%");
  // Two calls share this name. This one is the operation telling the wizard that it has ended; the
  // "Finish" in `core_.calls` is the wizard telling the core that the run is over. The first leads
  // to the last page, the second comes when the person leaves it.
  flow_->Finish();  // the operation ended

  ASSERT_EQ(Kind(), WizardPageKind::Finish);
  EXPECT_EQ(face_.Page().title, "Setup complete");
  EXPECT_EQ(face_.Page().link, "https://vantrel.example/start");
  Press(WizardInput::Extra);
  // The Extra button only asks for a path. The log is saved once the person has chosen one, so
  // SaveLog depends on the call to `saveAs` below.
  ASSERT_TRUE(face_.saveAs);
  face_.saveAs(std::string("C:\\setup.log"));
  ASSERT_EQ(face_.questions.size(), 1u);  // where the log went
  face_.Answer(0);
  Press(WizardInput::Next);

  // The whole record, so an extra, missing or moved call fails. SetDestination is there twice,
  // since Next was pressed twice on that page: first with the warning still to show, then to go
  // on. A first installation makes no SetInstallType call, and the licences are asked for once.
  EXPECT_EQ(core_.calls, (std::vector<std::string>{"GetLocaleResources(1031)", "GetEulasNames(Grid, sources)",
                                                   "SetDestination(" + folder + ")", "SetDestination(" + folder + ")",
                                                   "ValidateBeforeInstall",
                                                   "GetInstallAvailability", "Install", "SaveLog(C:\\setup.log)",
                                                   "Finish"}));
  EXPECT_TRUE(face_.closed);
  EXPECT_TRUE(flow_->Ended());
}

TEST_F(WizardFlow, InstalledProductsOfferTheOperationsAndRunTheChosenOne) {
  // One row is a whole run: what the core reports, the entry picked, the operations that must be
  // offered, the type the core must be told and the pages in order.
  struct Case {
    platform::InstallState state;
    bool combined, removeInstallator;
    std::string choice;  // the entry chosen; empty: what is chosen at first
    std::vector<std::string> offered;
    std::string setType;
    std::vector<WizardPageKind> pages;
  };
  using K = WizardPageKind;
  const std::vector<Case> cases{
      {platform::InstallState::InstalledCurrent, false, false, "", {"Modify", "Repair", "Remove"},
       "SetInstallType(1)", {K::Welcome, K::Operation, K::Products, K::Licence, K::Checks, K::Progress, K::Finish}},
      {platform::InstallState::InstalledCurrent, false, false, "Repair", {"Modify", "Repair", "Remove"},
       "SetInstallType(3)", {K::Welcome, K::Operation, K::Checks, K::Progress, K::Finish}},
      {platform::InstallState::InstalledCurrent, false, false, "Remove", {"Modify", "Repair", "Remove"},
       "SetInstallType(2)", {K::Welcome, K::Operation, K::Checks, K::Progress, K::Finish}},
      {platform::InstallState::InstalledOld, false, false, "", {"Update", "Modify", "Repair", "Remove"},
       "SetInstallType(4)", {K::Welcome, K::Operation, K::Products, K::Licence, K::Checks, K::Progress, K::Finish}},
      // Several bundles: removing is offered only to a run started for it.
      {platform::InstallState::InstalledCurrent, true, false, "Repair", {"Modify", "Repair"}, "SetInstallType(3)",
       {K::Welcome, K::Operation, K::Checks, K::Progress, K::Finish}},
      {platform::InstallState::InstalledCurrent, true, true, "Remove", {"Modify", "Repair", "Remove"},
       "SetInstallType(2)", {K::Welcome, K::Operation, K::Checks, K::Progress, K::Finish}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setType + " " + c.choice);
    // Assigning fresh fakes clears the calls, pages and questions of the row before, so the checks
    // below see this run alone.
    core_ = FakeCore();
    face_ = FakeFace();
    core_.state = c.state;
    core_.combined = c.combined;
    core_.removeInstallator = c.removeInstallator;
    Start();
    Press(WizardInput::Next);
    ASSERT_EQ(Kind(), WizardPageKind::Operation);
    std::vector<std::string> offered;
    // Keeps the part before the colon, which is the operation's name. An entry without a colon
    // would be taken whole, since substr accepts npos as its length.
    for (const auto& item : face_.Page().items) offered.push_back(item.text.substr(0, item.text.find(':')));
    EXPECT_EQ(offered, c.offered);
    if (!c.choice.empty()) Press(WizardInput::ItemToggled, Item(c.choice));
    if (!c.choice.empty()) {
      EXPECT_TRUE(face_.Page().items[Item(c.choice)].checked);
    }
    NextUntil(WizardPageKind::Progress);
    flow_->Finish();
    Press(WizardInput::Next);
    // The list has to match from the welcome page on, so it also proves that repairing and
    // removing skip the products and the licence.
    EXPECT_EQ(Kinds(), c.pages);
    EXPECT_TRUE(core_.Called(c.setType));
    EXPECT_TRUE(core_.Called("Install"));
    // Installed products stay in their folder: the destination page does not appear and the core
    // is not given a folder.
    EXPECT_FALSE(core_.Called("SetDestination(C:\\Program Files\\Vantrel\\)"));
    // A modify keeps what is installed as the choice.
    if (c.pages.size() > 5) {
      EXPECT_TRUE(core_.Called("GetEulasNames(Grid, demos sources)"));
    }
    EXPECT_EQ(core_.calls.back(), "Finish");
  }
}

// Covers each page before the operation, for a first installation and for installed products, and
// the checks page both while the validation runs and after it. That makes twelve runs, six for
// each state.
TEST_F(WizardFlow, CancelOnAnyPageBeforeTheOperationEndsTheRunWithoutInstalling) {
  using K = WizardPageKind;
  for (auto state : {platform::InstallState::NotInstalled, platform::InstallState::InstalledCurrent}) {
    for (K page : {K::Welcome, K::Operation, K::Products, K::Licence, K::Destination, K::Checks}) {
      const bool installed = state != platform::InstallState::NotInstalled;
      // The operation page exists only when something is installed and the destination page only
      // when nothing is, so these pairs cannot be reached.
      if ((page == K::Operation && !installed) || (page == K::Destination && installed)) continue;
      for (bool validated : {false, true}) {
        if (validated && page != K::Checks) continue;
        // Packs the case into one number for a failure message: the page's own number, plus 10 for
        // an installed state, plus 100 once the validation has ended.
        SCOPED_TRACE(static_cast<int>(page) + 10 * installed + 100 * validated);
        core_ = FakeCore();
        face_ = FakeFace();
        core_.state = state;
        Start();
        NextUntil(page);
        if (validated) flow_->ValidateBeforeInstallFinish();
        // Asked first; No (the default) keeps the page, Yes leaves.
        Press(WizardInput::Cancel);
        ASSERT_EQ(face_.questions.size(), 1u);
        EXPECT_EQ(face_.questions[0].text, "Do you want to leave the setup? Nothing has been changed on this computer.");
        EXPECT_EQ(face_.questions[0].defaultAnswer, 1);
        Press(WizardInput::Cancel);  // one question at a time
        ASSERT_EQ(face_.questions.size(), 1u);
        // Index 1 is No, which is also the default answer, so a careless Enter keeps the setup
        // open.
        face_.Answer(1);
        EXPECT_FALSE(core_.Called("Finish"));
        EXPECT_FALSE(face_.closed);
        EXPECT_EQ(Kind(), page);
        Press(WizardInput::Cancel);
        ASSERT_EQ(face_.questions.size(), 1u);
        face_.Answer(0);
        EXPECT_EQ(core_.calls.back(), "Finish");
        EXPECT_FALSE(core_.Called("Install"));
        EXPECT_TRUE(face_.closed);
        // A late end of the validation shows nothing more.
        const size_t shown = face_.pages.size();
        // The validation may still report its end after the person has left. The flow has to
        // swallow that report instead of drawing on a closed face.
        flow_->ValidateBeforeInstallFinish();
        EXPECT_EQ(face_.pages.size(), shown);
      }
    }
  }
}

// Unlike a cancel before the operation, this one has work to pause: the core is held while the
// question is open, and the answer decides whether it is released or ended.
TEST_F(WizardFlow, CancelDuringTheOperationAsksAndEndsThroughFinish) {
  Start();
  NextUntil(WizardPageKind::Progress);
  Press(WizardInput::Cancel);
  ASSERT_EQ(face_.questions.size(), 1u);
  // While the question is open the operation is held; No is the default.
  EXPECT_EQ(core_.calls.back(), "HoldOperation(1)");
  EXPECT_EQ(face_.questions[0].answers, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(face_.questions[0].defaultAnswer, 1);
  // It says what stopping does: nothing is undone, and what to do next.
  const std::string& text = face_.questions[0].text;
  EXPECT_EQ(text.find("undone where possible"), std::string::npos) << text;
  // Looks for fragments and not the whole sentence, so the wording around them may change as long
  // as these three statements remain.
  for (const char* words : {"Nothing it has done so far is undone", "run the setup again", "choose Remove"})
    EXPECT_NE(text.find(words), std::string::npos) << words;
  Press(WizardInput::Cancel);  // one question at a time
  ASSERT_EQ(face_.questions.size(), 1u);
  face_.Answer(1);  // No: the operation goes on
  // No must release the hold, or the operation would stay paused behind the progress page.
  EXPECT_EQ(core_.calls.back(), "HoldOperation(0)");
  EXPECT_FALSE(core_.Called("Finish"));
  EXPECT_FALSE(face_.closed);

  Press(WizardInput::Cancel);
  face_.Answer(0);  // Yes
  EXPECT_EQ(core_.calls.back(), "Finish");
  EXPECT_TRUE(face_.closed);
  // The stopped operation's end shows nothing.
  const size_t shown = face_.pages.size();
  // Both late reports are tried, progress and the end. Neither may add a page, and `bars` has to
  // stay at 0, which shows that the stopped run did not draw progress either.
  flow_->SetProgressInstall(1, 2);
  flow_->Finish();
  EXPECT_EQ(face_.pages.size(), shown);
  EXPECT_EQ(face_.bars, 0);
}

TEST_F(WizardFlow, AnOperationThatEndsWhileTheStopQuestionIsOpenShowsItsEndAfterTheAnswer) {
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    core_ = FakeCore();
    face_ = FakeFace();
    Start();
    NextUntil(WizardPageKind::Progress);
    Press(WizardInput::Cancel);
    ASSERT_EQ(face_.questions.size(), 1u);
    // The end arrives while the person is still deciding. The flow has to remember it, since
    // showing the last page now would pull the page away from under the question.
    flow_->Finish();  // the operation ended meanwhile
    // The question stays over the progress page until it is answered.
    EXPECT_EQ(Kind(), WizardPageKind::Progress);
    // Both answers lead to the same last page, because there is no longer anything to stop. The
    // core's Finish still waits until the person leaves that page.
    face_.Answer(answer);
    ASSERT_EQ(Kind(), WizardPageKind::Finish);
    EXPECT_FALSE(core_.Called("Finish"));
    EXPECT_FALSE(face_.closed);
    // This question is asked from inside the answer to the first one. That the list holds exactly
    // one entry relies on the fake removing a question before it runs the callback.
    if (answer == 0) {
      // Yes came too late: it says so.
      ASSERT_EQ(face_.questions.size(), 1u);
      EXPECT_EQ(face_.questions[0].text,
                "The setup had already ended when you chose to stop it, so nothing was stopped.");
    } else {
      EXPECT_TRUE(face_.questions.empty());
    }
  }
}

// When the system stops the setup nobody may be there to answer, so this input takes the way out
// directly, while Cancel would ask on these pages before the last one.
TEST_F(WizardFlow, AStopFromTheSystemEndsAtOnceWithoutAsking) {
  using K = WizardPageKind;
  for (K page : {K::Welcome, K::Products, K::Destination, K::Progress, K::Finish}) {
    SCOPED_TRACE(static_cast<int>(page));
    core_ = FakeCore();
    face_ = FakeFace();
    Start();
    // The last page is reached by the operation's end and not by pressing Next, so the run goes to
    // the progress page first and the end is reported on the following line.
    NextUntil(page == K::Finish ? K::Progress : page);
    if (page == K::Finish) flow_->Finish();
    // An open question must not hold up the stop, although it does block a second Cancel.
    if (page == K::Progress) Press(WizardInput::Cancel);  // a question is open
    Press(WizardInput::Stop);
    EXPECT_EQ(core_.calls.back(), "Finish");
    EXPECT_TRUE(face_.closed);
    EXPECT_TRUE(flow_->Ended());
  }
}

TEST_F(WizardFlow, TheRetryQuestionPassesTheAnswerOn) {
  for (int answer : {0, 1}) {
    core_ = FakeCore();
    face_ = FakeFace();
    Start();
    NextUntil(WizardPageKind::Progress);
    flow_->RiseProcessError(platform::ProcessErrorType::Connection);
    ASSERT_EQ(face_.questions.size(), 1u);
    EXPECT_EQ(face_.questions[0].answers, (std::vector<std::string>{"Retry", "Abort"}));
    face_.Answer(answer);
    // The index of the button equals the number of the result: Retry is 0 and Abort is 1. Swapping
    // the buttons without adapting the mapping would pass on the opposite choice.
    EXPECT_EQ(core_.calls.back(), "RiseProcessErrorResult(" + std::to_string(answer) + ")");
    // Neither answer ends the run by itself. Even after Abort the wizard stays until the operation
    // reports its own end.
    EXPECT_FALSE(core_.Called("Finish"));
  }
}

TEST_F(WizardFlow, ErrorsOfTheOperationShowOnTheFinishPage) {
  // Windows line ends with one at the very end. The page must show plain line feeds and no empty
  // last line, so the two errors become "Cannot copy Grid.dll\nDisk full" under the heading.
  core_.processErrors = "Cannot copy Grid.dll\r\nDisk full\r\n";
  Start();
  NextUntil(WizardPageKind::Progress);
  flow_->Finish();
  ASSERT_EQ(Kind(), WizardPageKind::Finish);
  EXPECT_EQ(face_.Page().title, "Setup did not complete");
  EXPECT_EQ(face_.Page().text, "Setup ended with these errors:\nCannot copy Grid.dll\nDisk full");
  EXPECT_TRUE(face_.Page().items.empty());  // no demos to run after a failure
}

TEST_F(WizardFlow, TheFinishPageSaysWhenARestartIsRequired) {
  // The fakes are kept between the two rounds and only the flow is new. That is enough here
  // because the check reads just the last page shown.
  for (const bool restart : {false, true}) {
    core_.restartRequired = restart;
    Start();
    NextUntil(WizardPageKind::Progress);
    flow_->Finish();
    ASSERT_EQ(Kind(), WizardPageKind::Finish);
    const bool says = face_.Page().text.find("Restart the computer to finish.") != std::string::npos;
    EXPECT_EQ(says, restart) << face_.Page().text;
  }
}

TEST_F(WizardFlow, TheFinishPageOffersTheDemosAndTheToolsToStart) {
  core_.pellbrook = true;
  Start();
  NextUntil(WizardPageKind::Progress);
  flow_->Finish();
  // One entry for the single demo of GetDemos and one for the tools, which are offered because
  // `pellbrook` is set.
  ASSERT_EQ(face_.Page().items.size(), 2u);
  EXPECT_EQ(face_.Page().items[0].text, "Run the demo: Grid");
  EXPECT_FALSE(face_.Page().items[0].checked);
  const int tools = Item("Start the Pellbrook tools");
  Press(WizardInput::ItemToggled, tools);
  EXPECT_TRUE(face_.Page().items[tools].checked);
  Press(WizardInput::Next);
  // The order of the last two calls counts: the tools have to be started before Finish ends the
  // run in the core.
  EXPECT_EQ(std::vector<std::string>(core_.calls.end() - 2, core_.calls.end()),
            (std::vector<std::string>{"RunPellbrook(1)", "Finish"}));
}

TEST_F(WizardFlow, ClosingTheLastPageEndsWithoutStartingAnything) {
  core_.pellbrook = true;
  Start();
  NextUntil(WizardPageKind::Progress);
  flow_->Finish();
  // Ticked on purpose: a chosen entry takes effect through Next alone, and closing the window must
  // not count as agreeing to it.
  Press(WizardInput::ItemToggled, Item("Start the Pellbrook tools"));
  Press(WizardInput::Cancel);  // the window's close box, or Escape
  // Reached without answering anything, as the last page has no operation left to protect and so
  // does not ask.
  EXPECT_EQ(core_.calls.back(), "Finish");
  EXPECT_FALSE(core_.Called("RunPellbrook(1)"));
  EXPECT_TRUE(face_.closed);
}

// What the wizard starts goes to the shell as the desktop's user: a demo, the
// links of the welcome and the last page. The tools go through the core's
// RunPellbrook, which does the same (transfer_services_test).
TEST_F(WizardFlow, EveryProgramAndLinkStartsAsTheDesktopUser) {
  using Outcome = platform::DesktopStart::Outcome;
  struct Case {
    const char* what;
    Outcome outcome;
  };
  // Both outcomes count as a successful start, so the two runs must look the same to the person:
  // no question, and the run closes normally.
  for (const Case c : {Case{"through the desktop's shell", Outcome::ThroughDesktop},
                       Case{"by a setup that is not elevated", Outcome::NotElevated}}) {
    SCOPED_TRACE(c.what);
    // Declared before the flow so that it outlives it. While it exists the starts are recorded in
    // ShellOpens, where the test reads them.
    test::ScopedRecordingPlatform platform;
    platform::DesktopStart started;
    started.outcome = c.outcome;
    platform.System().desktopStart = started;
    // Local fakes instead of the fixture's, so each case begins clean and ends with its own flow,
    // before the recording platform goes away.
    FakeFace face;
    FakeCore core;
    TWizardFlow flow(face);
    flow.Show(core);
    face.send(WizardEvent{WizardInput::OpenLink});  // the welcome page's what's-new link
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(face.questions.empty()) << face.questions.front().text;
    // The same walk as NextUntil, written out because that helper works on the fixture's own flow.
    // The licence box can be toggled without looking, since Next follows at once and the page is
    // left with the box ticked.
    for (int guard = 0; guard < 20 && face.pages.back().kind != WizardPageKind::Progress; ++guard) {
      if (face.pages.back().kind == WizardPageKind::Licence) face.send(WizardEvent{WizardInput::ItemToggled, 0});
      if (face.pages.back().kind == WizardPageKind::Checks) flow.ValidateBeforeInstallFinish();
      face.send(WizardEvent{WizardInput::Next});
    }
    ASSERT_EQ(face.pages.back().kind, WizardPageKind::Progress);
    flow.Finish();
    ASSERT_EQ(face.pages.back().kind, WizardPageKind::Finish);
    face.send(WizardEvent{WizardInput::OpenLink});  // getting started
    // Entry 0 is the demo, the only entry here, as `pellbrook` is left off in this core.
    face.send(WizardEvent{WizardInput::ItemToggled, 0});  // the demo
    face.send(WizardEvent{WizardInput::Next});
    EXPECT_TRUE(face.questions.empty()) << face.questions.front().text;
    // Exactly three starts in the order of the clicks, each marked "desktop". A start by any other
    // route recorded in this list would add or change an entry.
    EXPECT_EQ(platform.System().ShellOpens(),
              (std::vector<std::string>{"desktop https://vantrel.example/whatsnew", "desktop https://vantrel.example/start",
                                        "desktop C:\\Demos\\Grid\\Bin\\GridDemo.exe"}));
    EXPECT_TRUE(core.Called("Finish"));
    EXPECT_TRUE(face.closed);
  }
}

TEST_F(WizardFlow, AProgramThatCannotStartAsTheDesktopUserIsNotStartedAndThePageSaysWhereItIs) {
  test::ScopedRecordingPlatform platform;
  platform::DesktopStart refused;
  refused.outcome = platform::DesktopStart::Outcome::Failed;
  // The step and the code given here must come back in the trace checked at the end, so that a log
  // tells which call refused.
  refused.step = "IShellWindows.FindWindowSW";
  refused.error = 1;
  platform.System().desktopStart = refused;
  core_.pellbrook = true;
  // The core's failure carries the full path of the program. The flow has to split it into the
  // name and the folder for its message, just as it does for the demo's path.
  core_.pellbrookFails = "C:\\Program Files\\Vantrel\\Tools\\Pellbrook.exe";
  Start();
  NextUntil(WizardPageKind::Progress);
  flow_->Finish();
  Press(WizardInput::ItemToggled, Item("Run the demo: Grid"));
  Press(WizardInput::ItemToggled, Item("Start the Pellbrook tools"));
  Press(WizardInput::Next);
  // Nothing was started with the setup's rights, and the wizard waits until
  // the person has read the words.
  EXPECT_EQ(platform.System().ShellOpens(),
            std::vector<std::string>{"desktop C:\\Demos\\Grid\\Bin\\GridDemo.exe"});
  EXPECT_FALSE(core_.Called("Finish"));
  // Both refusals are gathered into one question, one line each, so the person reads them together
  // and a single OK is enough.
  ASSERT_EQ(face_.questions.size(), 1u);
  EXPECT_EQ(face_.questions[0].text,
            "GridDemo.exe was not started: setup could not start it as the user of this desktop, and it does not "
            "start programs with its administrator rights. Start it yourself from its folder: C:\\Demos\\Grid\\Bin\\\n"
            "Pellbrook.exe was not started: setup could not start it as the user of this desktop, and it does not "
            "start programs with its administrator rights. Start it yourself from its folder: "
            "C:\\Program Files\\Vantrel\\Tools\\");
  EXPECT_EQ(face_.questions[0].answers, std::vector<std::string>{"OK"});
  // The page under the words no longer offers to start them.
  EXPECT_EQ(Kind(), WizardPageKind::Finish);
  for (const auto& item : face_.Page().items) EXPECT_FALSE(item.checked) << item.text;
  // The trace names the call that failed, with its code.
  std::string trace;
  for (const std::string& line : base::TTraceLog::Instance().LogLines()) trace += line + "\n";
  EXPECT_NE(trace.find("IShellWindows.FindWindowSW calling failed - 1"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Not started, since it cannot be started as the desktop user: C:\\Demos\\Grid\\Bin\\GridDemo.exe"),
            std::string::npos)
      << trace;
  // OK is what ends the run: the Next pressed earlier has only been put off, and no second Next is
  // needed.
  face_.Answer(0);
  EXPECT_EQ(core_.calls.back(), "Finish");
  EXPECT_TRUE(face_.closed);
}

TEST_F(WizardFlow, ALinkThatCannotOpenAsTheDesktopUserIsShownToOpenInABrowser) {
  test::ScopedRecordingPlatform platform;
  platform::DesktopStart refused;
  refused.outcome = platform::DesktopStart::Outcome::Failed;
  refused.step = "IShellDispatch2.ShellExecute";
  // The trace prints the code as a signed 32-bit number: 0x80004005 is 2147500037, and less
  // 4294967296 that is the -2147467259 expected below.
  refused.error = 0x80004005;
  platform.System().desktopStart = refused;
  Start();
  Press(WizardInput::OpenLink);
  ASSERT_EQ(face_.questions.size(), 1u);
  EXPECT_EQ(face_.questions[0].text,
            "The address could not be opened here. Open it in a browser: https://vantrel.example/whatsnew");
  std::string trace;
  for (const std::string& line : base::TTraceLog::Instance().LogLines()) trace += line + "\n";
  EXPECT_NE(trace.find("IShellDispatch2.ShellExecute calling failed - -2147467259"), std::string::npos) << trace;
}

// Two of the addresses are no web address at all, and two have the right scheme but hold a space
// or a quotation mark. The scheme alone is therefore not enough for an address to be passed on.
TEST_F(WizardFlow, OnlyWebAddressesAreHandedToTheShell) {
  test::ScopedRecordingPlatform platform;
  for (const char* address : {"file:///C:/Windows/System32/cmd.exe", "C:\\Windows\\System32\\cmd.exe",
                              "https://vantrel.example/a b", "https://vantrel.example/\"x"}) {
    SCOPED_TRACE(address);
    FakeFace face;
    FakeCore core;
    // The address enters the way a real one does, as the core's getting-started link, and so shows
    // up on the last page.
    core.getStarted = address;
    TWizardFlow flow(face);
    flow.Show(core);
    for (int guard = 0; guard < 20 && face.pages.back().kind != WizardPageKind::Progress; ++guard) {
      if (face.pages.back().kind == WizardPageKind::Licence) face.send(WizardEvent{WizardInput::ItemToggled, 0});
      if (face.pages.back().kind == WizardPageKind::Checks) flow.ValidateBeforeInstallFinish();
      face.send(WizardEvent{WizardInput::Next});
    }
    flow.Finish();
    // The page still offers the link unchanged; the decision falls when it is opened. The person
    // then gets the text to read, in the same words as for a link that could not be opened.
    ASSERT_EQ(face.pages.back().link, address);
    face.send(WizardEvent{WizardInput::OpenLink});
    ASSERT_EQ(face.questions.size(), 1u);
    EXPECT_EQ(face.questions[0].text, std::string("The address could not be opened here. Open it in a browser: ") + address);
  }
  // Checked once after the loop, as the recording platform is shared by the four cases and a
  // single start in any of them would leave an entry.
  EXPECT_TRUE(platform.System().ShellOpens().empty());
}

TEST_F(WizardFlow, ACriticalErrorEndsOnTheErrorPage) {
  Start();
  // Raised on the welcome page, before the person has pressed anything, so the flow must be able
  // to turn to the error page from outside its usual order.
  flow_->RiseCriticalError("This setup requires .NET Framework 4.0");
  ASSERT_EQ(Kind(), WizardPageKind::Error);
  EXPECT_EQ(face_.Page().text, "This setup requires .NET Framework 4.0");
  EXPECT_FALSE(face_.Page().canBack);
  Press(WizardInput::Back);
  EXPECT_EQ(Kind(), WizardPageKind::Error);
  // Next is the way out here. It ends the run through the core's Finish without asking, and
  // Install has not been called.
  Press(WizardInput::Next);
  EXPECT_EQ(core_.calls.back(), "Finish");
  EXPECT_FALSE(core_.Called("Install"));
  EXPECT_TRUE(face_.closed);
}

TEST_F(WizardFlow, BlockingProgramsAreListedUntilARetryFindsNone) {
  // One round only: the first end of the validation finds devenv.exe, and the second finds nothing
  // and offers to install.
  core_.blockingRounds = {{"devenv.exe"}};
  Start();
  NextUntil(WizardPageKind::Checks);
  flow_->ValidateBeforeInstallFinish();
  ASSERT_EQ(face_.Page().items.size(), 1u);
  EXPECT_EQ(face_.Page().items[0].text, "devenv.exe");
  EXPECT_EQ(face_.Page().nextText, "Retry");
  // With Retry on the button, Next begins a new validation instead of the installation, and stays
  // disabled until that one has ended too.
  Press(WizardInput::Next);
  EXPECT_FALSE(face_.Page().nextEnabled);
  flow_->ValidateBeforeInstallFinish();
  EXPECT_EQ(face_.Page().nextText, "Install");
  // Once on entering the page and once for the retry. The second end only offers Install; it does
  // not start it.
  EXPECT_EQ(std::count(core_.calls.begin(), core_.calls.end(), "ValidateBeforeInstall"), 2);
  EXPECT_FALSE(core_.Called("Install"));
}

TEST_F(WizardFlow, ADestinationThatCannotBeUsedIsShownAndKeepsThePage) {
  Start();
  NextUntil(WizardPageKind::Destination);
  // An empty field, a relative path, and three backslashes with an x, which begins like a network
  // path but has an empty server name. Each has to be explained in the note.
  for (const std::string folder : {"", "Program Files\\Vantrel", "\\\\\\x"}) {
    Press(WizardInput::FieldEdited, -1, folder);
    Press(WizardInput::Next);
    EXPECT_EQ(Kind(), WizardPageKind::Destination) << folder;
    EXPECT_FALSE(face_.Page().note.empty()) << folder;
  }
  EXPECT_FALSE(core_.Called("SetDestination()"));
  // From here on the folder itself is acceptable and the core refuses it. The text of the thrown
  // failure becomes the end of the note, and what was typed stays in the field.
  core_.failDestination = true;
  const std::string folder = test::ScratchDirectory() + "\\Vantrel";
  Press(WizardInput::FieldEdited, -1, folder);
  Press(WizardInput::Next);
  EXPECT_EQ(Kind(), WizardPageKind::Destination);
  EXPECT_EQ(face_.Page().note, "This folder cannot be used: access denied");
  EXPECT_EQ(face_.Page().field, folder);
}

TEST_F(WizardFlow, TheDestinationIsCheckedOnItsPageWithTheReason) {
  const std::string scratch = test::ScratchDirectory();
  const std::string file = scratch + "\\taken.txt";
  std::unique_ptr<platform::IFile> handle;
  // Creates a real file, because the page looks at the disk to tell a file from a folder. The
  // handle is released before the page is tried.
  ASSERT_EQ(platform::Files().OpenFile(file, platform::FileAccess::Write, 0, platform::FileDisposition::CreateAlways,
                                       handle),
            platform::err::Success);
  handle.reset();
  // The notes are compared word for word. The colon is refused only beyond the drive letter, and
  // the last two rows name the file itself, even when it stands in the middle of the path. The
  // machine running this must have no drive Q: and must not reach a server of the name used.
  const struct {
    std::string folder, note;
  } cases[] = {
      {scratch + "\\Van<trel", "A folder name cannot hold any of these characters: < > : \" | ? *"},
      {scratch + "\\Vantrel?", "A folder name cannot hold any of these characters: < > : \" | ? *"},
      {"C:\\Program Files\\Van:trel", "A folder name cannot hold any of these characters: < > : \" | ? *"},
      {"Q:\\Vantrel", "The drive Q: does not exist on this computer. Type a folder on a drive it has."},
      {"\\\\nosuchserver\\share\\Vantrel", "The network folder \\\\nosuchserver\\share cannot be reached."},
      {file, file + " is a file, not a folder. Type the name of a folder."},
      {file + "\\Vantrel", file + " is a file, not a folder. Type the name of a folder."},
  };
  Start();
  NextUntil(WizardPageKind::Destination);
  for (const auto& c : cases) {
    Press(WizardInput::FieldEdited, -1, c.folder);
    Press(WizardInput::Next);
    EXPECT_EQ(Kind(), WizardPageKind::Destination) << c.folder;
    EXPECT_EQ(face_.Page().note, c.note) << c.folder;
  }
  // A path refused by the page's own checks must not get as far as the core.
  EXPECT_FALSE(core_.Called("SetDestination(" + file + ")"));
  // A folder that does not exist yet below one that does goes on.
  Press(WizardInput::FieldEdited, -1, scratch + "\\New\\Vantrel");
  // A single Next is enough here, since no shortage of space is set and so no warning stops on the
  // page.
  Press(WizardInput::Next);
  EXPECT_EQ(Kind(), WizardPageKind::Checks);
}

TEST_F(WizardFlow, TheFreeSpaceWarningIsForTheFolderOnThePage) {
  const std::string scratch = test::ScratchDirectory();
  // Makes the fake answer by folder. The flow has to pass the typed folder to SetDestination
  // before it asks about the space, or it would get the answer for the proposed drive.
  core_.fewFolder = scratch;  // that drive is nearly full, the proposed one is not
  Start();
  NextUntil(WizardPageKind::Destination);
  EXPECT_TRUE(face_.Page().note.empty());
  Press(WizardInput::FieldEdited, -1, scratch + "\\Vantrel");
  Press(WizardInput::Next);
  ASSERT_EQ(Kind(), WizardPageKind::Destination);
  EXPECT_EQ(face_.Page().note, "Only 3.50 GB are free on this drive; the installation may need more.");
  // The same folder does not warn twice: the first Next showed the note, and the second accepts
  // it.
  Press(WizardInput::Next);  // seen: Next goes on
  EXPECT_EQ(Kind(), WizardPageKind::Checks);
}

TEST_F(WizardFlow, TheDestinationShowsTheFreeSpaceOfTheFolderTypedIn) {
  // Takes digits with dots or commas, as the real free space differs between machines. The scratch
  // directory is matched against the same pattern below, so it has to be on drive C: too.
  const std::regex free(R"(Free space on C:\\: [0-9][0-9.,]* GB)");
  Start();
  NextUntil(WizardPageKind::Destination);
  EXPECT_TRUE(std::regex_search(face_.Page().text, free)) << face_.Page().text;
  // A drive that does not exist: nothing to tell; the page follows the field.
  const size_t shown = face_.pages.size();
  // No Next is pressed: editing the field alone has to show the page anew, with the free space of
  // the new drive or without that line.
  Press(WizardInput::FieldEdited, -1, "Q:\\Vantrel");
  ASSERT_GT(face_.pages.size(), shown);
  EXPECT_EQ(face_.Page().text.find("Free space"), std::string::npos) << face_.Page().text;
  EXPECT_EQ(face_.Page().field, "Q:\\Vantrel");
  // A folder below ones that do not exist yet: the drive of the nearest one.
  Press(WizardInput::FieldEdited, -1, test::ScratchDirectory() + "\\New\\Deeper");
  EXPECT_TRUE(std::regex_search(face_.Page().text, free)) << face_.Page().text;
  // The reason of a refused folder stays while the field changes.
  Press(WizardInput::FieldEdited, -1, "relative");
  Press(WizardInput::Next);
  const std::string reason = face_.Page().note;
  EXPECT_FALSE(reason.empty());
  // The free space follows the new folder at once, but the note is renewed only by the next
  // attempt to go on. Otherwise the reason would vanish with the first key pressed to correct it.
  Press(WizardInput::FieldEdited, -1, "C:\\Vantrel");
  EXPECT_EQ(face_.Page().note, reason);
  EXPECT_TRUE(std::regex_search(face_.Page().text, free)) << face_.Page().text;
}

TEST_F(WizardFlow, TheLocaleTextsReplaceTheEnglishOnes) {
  // One line for each rule of the format: a byte order mark, a comment, blanks around the equals
  // sign, a line without one, a key the program does not have, and a backslash with n that stands
  // for a line break. Only the three known keys may take effect.
  const std::string texts =
      "\xEF\xBB\xBF# Deutsch\r\nwelcome.version = Fassung %1\r\nbutton.next=Weiter\r\nno equals sign\r\n"
      "unknown.key=ignored\r\nwelcome.next=Zeile eins\\nZeile zwei %2%9\r\n";
  core_.localeTexts = std::vector<uint8_t>(texts.begin(), texts.end());
  Start();
  EXPECT_EQ(face_.Page().nextText, "Weiter");
  // "Fassung %1" receives the version. The placeholders %2 and %9 have no value and vanish, while
  // the blank before them stays, hence the one at the end.
  EXPECT_EQ(face_.Page().text, "Grids and charts for .NET\nFassung 15.2.5\nZeile eins\nZeile zwei ");
  EXPECT_EQ(face_.Page().title, "Welcome to the setup of Vantrel Components");  // not overridden
}

TEST_F(WizardFlow, TheWordsNameTheProductsAndSizesHaveOneFormat) {
  struct Case {
    const char* name;
    std::string caption;
    std::vector<std::string> eulas;
    std::string welcome, holds, licence;
  } cases[] = {
      {"one bundle", "Components", {"Components"}, "Welcome to the setup of Vantrel Components", "",
       "Licence agreement: Vantrel Components"},
      // The setup program's own caption is no product's name.
      {"several bundles", uibridge::kCombinedCaption, {"Components", "Reporting"}, "Welcome to the setup",
       "This setup holds: Vantrel Grid, Vantrel Charts, Vantrel Legacy", "Licence agreement: Vantrel Components"},
      // A bundle whose main product has another name keeps the bundle's name.
      {"another main product", "Reporting", {"Reporting"}, "Welcome to the setup of Reporting", "",
       "Licence agreement: Reporting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_ = FakeCore();
    face_ = FakeFace();
    // The caption decides between the titles: `combined` stays false in all three rows, and the
    // row with the setup program's own caption still gets the neutral welcome and the list of
    // products.
    core_.caption = c.caption;
    core_.eulas = c.eulas;
    // A bare "5" has to be shown as "5.0 MB", with one decimal like the download's label.
    core_.sizeMb = "5";
    core_.web = true;
    Start();
    EXPECT_EQ(face_.Page().title, c.welcome);
    // Position 0 would mean that the title begins with the program's own caption.
    EXPECT_NE(face_.Page().title.find(".NET Installer"), 0u);
    if (!c.holds.empty()) {
      EXPECT_NE(face_.Page().text.find(c.holds), std::string::npos) << face_.Page().text;
    } else {
      EXPECT_EQ(face_.Page().text.find("This setup holds"), std::string::npos) << face_.Page().text;
    }
    NextUntil(WizardPageKind::Products);
    // The size in the format of the download's sizes.
    EXPECT_NE(face_.Page().text.find("Download size: 5.0 MB"), std::string::npos) << face_.Page().text;
    Press(WizardInput::Next);
    ASSERT_EQ(Kind(), WizardPageKind::Licence);
    EXPECT_EQ(face_.Page().title, c.licence);
    NextUntil(WizardPageKind::Progress);
    // The amounts are bytes and one MB is 1048576 of them, so this is 0.0 of 6.0 MB.
    flow_->SetProgressDownload(0, 6 * 1048576);
    EXPECT_EQ(flow_->Page().download.label, "Downloading 0.0 of 6.0 MB");
  }
}

TEST_F(WizardFlow, TheReadyPageListsWhatIsAddedKeptAndRemoved) {
  // The words in `unlisted` matter as much as those in `listed`: headings without products must be
  // left out, and so must products the operation does not touch.
  struct Case {
    const char* name;
    platform::InstallState state;
    std::string operation;            // the operation chosen; empty: an installation
    std::vector<std::string> toggle;  // the products cleared or chosen
    std::vector<std::string> listed, unlisted;
  };
  const auto none = platform::InstallState::NotInstalled, current = platform::InstallState::InstalledCurrent;
  const Case cases[] = {
      {"install", none, "", {"Vantrel Charts"}, {"Products: Grid"}, {"To add", "To remove", "Charts"}},
      {"modify that adds", current, "Modify", {"Vantrel Charts"}, {"To add: Charts", "To keep: Grid"}, {"To remove"}},
      // Grid is installed (Vantrel Grid (installed)) and cleared.
      {"modify that removes", current, "Modify", {"Vantrel Grid", "Vantrel Charts"},
       {"To add: Charts", "To remove: Grid"}, {"To keep"}},
      {"remove", current, "Remove", {}, {"To remove: Grid"}, {"To add", "To keep", "Charts"}},
      {"repair", current, "Repair", {}, {"Products: Grid"}, {"To add", "To remove", "Charts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_ = FakeCore();
    face_ = FakeFace();
    core_.state = c.state;
    // Without licences the way to the checks page is shorter, and this test has no interest in
    // them.
    core_.eulas.clear();
    Start();
    if (!c.operation.empty()) {
      NextUntil(WizardPageKind::Operation);
      // Modify is chosen from the start when the current version is installed, so for those rows
      // this toggle also shows that choosing it again does not clear it.
      Press(WizardInput::ItemToggled, Item(c.operation));
    }
    if (!c.toggle.empty()) {
      NextUntil(WizardPageKind::Products);
      // One toggle turns the entry's present state around. In a modify Grid begins as chosen and
      // Charts not, so toggling both gives "To add: Charts" and "To remove: Grid".
      for (const std::string& product : c.toggle) Press(WizardInput::ItemToggled, Item(product));
    }
    NextUntil(WizardPageKind::Checks);
    flow_->ValidateBeforeInstallFinish();
    const std::string& text = face_.Page().text;
    for (const std::string& words : c.listed) EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    for (const std::string& words : c.unlisted) EXPECT_EQ(text.find(words), std::string::npos) << words << "\n" << text;
  }
}

// With a download, each of the two parts makes up half of the overall bar. Both halves are added,
// so either can move the bar while the other stands still.
TEST_F(WizardFlow, TheDownloadMovesTheOverallBar) {
  core_.web = true;
  Start();
  NextUntil(WizardPageKind::Progress);
  EXPECT_TRUE(flow_->Page().download.visible);
  // Before the setup file's check has ended only the download reports.
  flow_->SetProgressDownload(0, 4 * 1048576);
  EXPECT_EQ(flow_->Page().install.label, "Progress: 0%");
  // Half of the data is half of the download's share: 2 of 4 MB gives 25%.
  flow_->SetProgressDownload(2 * 1048576, 4 * 1048576);
  EXPECT_EQ(flow_->Page().install.label, "Progress: 25%");
  // One step of ten adds 5% from the steps' share to the 25% of the download, which makes 30%.
  flow_->SetProgressInstall(1, 10);
  EXPECT_EQ(flow_->Page().install.label, "Progress: 30%");
  const int64_t before = flow_->Page().install.value;
  // The steps wait for the data: the download alone moves the bar on.
  flow_->SetProgressDownload(4 * 1048576, 4 * 1048576);
  EXPECT_EQ(flow_->Page().install.label, "Progress: 55%");
  EXPECT_GT(flow_->Page().install.value, before);
  // The bar's own numbers must agree with the label: the full download gives 50% and the one step
  // 5%. The division is in whole numbers and drops any remainder.
  EXPECT_EQ(flow_->Page().install.value * 100 / flow_->Page().install.maximum, 55);
  flow_->SetProgressInstall(10, 10);
  EXPECT_EQ(flow_->Page().install.label, "Progress: 100%");
  EXPECT_EQ(flow_->Page().install.value, flow_->Page().install.maximum);
}

// Compares the key table in the documentation with the keys in the program. Order counts as well
// as content, so a new key has to be entered at the same place in both.
TEST(WizardTexts, TheDocumentedKeysAreTheProgramsKeys) {
  std::ifstream file(std::string(VT_SOURCE_DIR) + "/docs/wizard-texts.md");
  ASSERT_TRUE(file) << "docs/wizard-texts.md";
  std::vector<std::string> documented;
  std::string line;
  // Only table rows whose first cell opens with a backquote are taken, which leaves out headings
  // and prose. The key runs from position 3 to the next backquote: for button.next that one is at
  // position 14, so 11 characters are copied.
  while (std::getline(file, line))
    if (line.rfind("| `", 0) == 0) documented.push_back(line.substr(3, line.find('`', 3) - 3));
  EXPECT_EQ(documented, TWizardTexts().Keys());
}

}  // namespace
