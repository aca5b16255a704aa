// The program's own wizard: which page comes next, what each page says and
// what the core is asked, written once over a face (IWizardFace) that only
// shows pages and reports what the person did. Everything runs on the main
// thread.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/wizard_face.h"

namespace vt::uibridge {

// The wizard's texts: English built in; a locale's texts from the setup
// file override single entries.
class TWizardTexts {
 public:
  TWizardTexts();
  // Reads "key=value" lines (UTF-8; an optional byte order mark; lines
  // starting with "#" and lines without "=" are skipped; key and value lose
  // the spaces around them; "\n" in a value is a line break). Keys the
  // wizard does not know are ignored.
  void Override(const std::vector<uint8_t>& bytes);
  // The text of `key` with %1, %2, ... replaced by `args` (an unknown key
  // gives the key itself).
  std::string Get(const std::string& key, const std::vector<std::string>& args = {}) const;
  // Every key the wizard uses.
  std::vector<std::string> Keys() const;

 private:
  std::map<std::string, std::string> texts_;
};

class TWizardFlow : public platform::ITransferToUI {
 public:
  explicit TWizardFlow(platform::IWizardFace& face);
  ~TWizardFlow() override;

  // ITransferToUI: the calls of the core.
  uintptr_t Show(platform::ITransferToCore& core) override;
  void SetProgressInstall(int32_t value, int32_t maxValue) override;
  void SetProgressDownload(int32_t value, int32_t maxValue) override;
  void ValidateBeforeInstallFinish() override;
  void Finish() override;
  void RiseCriticalError(const std::string& text) override;
  void RiseProcessError(platform::ProcessErrorType error) override;
  void SetProgress(platform::ProgressAction, int32_t, int32_t) override {}
  void SetBanner(const std::vector<uint8_t>&) override {}

  // The person's input, as the face reports it.
  void OnEvent(const platform::WizardEvent& event);

  // The page shown last (read by tests).
  const platform::WizardPage& Page() const { return page_; }
  // Whether the wizard has ended (the core's Finish was called).
  bool Ended() const { return ended_; }

 private:
  enum class Step { Welcome, Operation, Products, Licence, Destination, Checks, Progress, Finish, Error };
  struct ProductEntry {
    std::string name;
    std::string display;
    std::string shortName;
    std::string detail;
    bool disabled = false;
    bool installed = false;
    bool chosen = false;
  };

  void Go(Step step, bool remember = true);
  void Back();
  void Next();
  void Cancel();
  void End();
  void Show();

  void ShowWelcome();
  void ShowOperation();
  void ShowProducts();
  void ShowLicence();
  void ShowDestination(const std::string& error = std::string());
  void ShowChecks();
  void ShowAvailability();
  void ShowProgress();
  void ShowFinish();
  // The operation has ended: the last page.
  void ShowEnd();
  // The line about the free space on the drive of a folder typed in, empty
  // when it cannot be told (no full path, no such drive).
  std::string FreeSpaceLine(const std::string& folder) const;
  // The folder field changed: the page follows it.
  void DestinationEdited(const std::string& text);
  // Why the folder cannot be installed to, empty when it can.
  std::string DestinationProblem(const std::string& folder) const;

  void LoadProducts();
  std::vector<std::string> ChosenProducts() const;
  bool ChoosesProducts() const;
  void StartValidation();
  void StartInstall();
  void SaveLog();
  void OpenLink();
  // The words for a program (a full path) that was not started.
  std::string NotStartedText(const std::string& program) const;
  void Tell(const std::string& text);
  // The public name of a product or of a bundle (by its main product), the
  // name itself when the core knows no product of that name.
  std::string PublicName(const std::string& name) const;
  void UpdateBars();
  // The overall bar from the steps and the download.
  void OverallBar();
  std::string OperationWord() const;

  platform::IWizardFace& face_;
  platform::ITransferToCore* core_ = nullptr;
  TWizardTexts texts_;
  platform::WizardPage page_;
  Step step_ = Step::Welcome;
  std::vector<Step> history_;
  bool ended_ = false;
  bool questionOpen_ = false;

  // What the person chose.
  platform::InstallType type_ = platform::InstallType::Install;
  bool installed_ = false;
  bool installedOld_ = false;
  std::vector<platform::InstallType> operations_;
  bool productsLoaded_ = false;
  std::vector<ProductEntry> products_;
  bool demos_ = true, sources_ = true;
  std::vector<std::string> eulas_;
  size_t eula_ = 0;
  std::vector<bool> accepted_;
  std::string destination_;
  bool destinationLoaded_ = false;
  std::string fewShownFor_;  // the folder whose free-space warning was shown

  // The checks and the operation.
  bool validating_ = false;
  bool available_ = false;
  std::vector<std::string> blocking_;
  bool installing_ = false;
  bool operationEnded_ = false;
  platform::WizardBar install_, download_;
  static constexpr int64_t kOverall = 1000;  // the overall bar's maximum
  int64_t stepsDone_ = 0, stepsMaximum_ = 0;
  std::string errorText_;
  std::vector<std::string> demoNames_, demoPaths_;
  std::vector<bool> demoChosen_;
  bool pellbrook_ = false, runPellbrook_ = false;
};

}  // namespace vt::uibridge
