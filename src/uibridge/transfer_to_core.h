// The core's side of the wizard: the services the wizard asks for, the start
// of the operation it chose, and the progress, questions and end the running
// operation passes back to it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "setup/engine.h"
#include "uibridge/main_thread.h"

namespace vt::uibridge {

// Addresses of the maker's web pages the wizard links to.
namespace links {
extern const char* const WhatsNew;
extern const char* const OfflineInstaller;        // the data file reader's MarkedContainer is clear
extern const char* const OfflineInstallerMarked;  // MarkedContainer is set
extern const char* const GetStarted;
extern const char* const GetStartedTarnwick;
extern const char* const GetStartedSkyvolt;
extern const char* const GetStartedPellbrook;
}  // namespace links

// The default caption of a setup of several products.
extern const char* const kCombinedCaption;  // "Vantrel .NET Installer"

class TTransferToCore;

// The products of a bundle the user chooses between: its products that are
// not groups (a group only holds other products).
std::vector<config::TProduct*> ChoosableProducts(const config::TBundle& bundle);

// An event that resets itself when it releases one waiting thread.
class TAutoResetEvent {
 public:
  void Set();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable signalled_;
  bool set_ = false;
};

// The worker that runs the real pass of the operation the wizard started.
// While it exists the engine's four events point to it, and it forwards each
// to the core object; the engine's stop hook is its stop routine.
class TInstallThread : public setup::TSetupEngine::IStopHook,
                       public std::enable_shared_from_this<TInstallThread> {
 public:
  TInstallThread(setup::TSetupEngine& engine, setup::TSetupOperation operation, TTransferToCore& core);
  ~TInstallThread() override;

  // The self check's verdict (from the main thread).
  void SelfCheckVerdict(bool failed);
  // Starts the thread (it is created suspended).
  void Start();
  // Terminate's stop routine: asks the thread to end and waits for it while
  // running the calls queued for the main thread.
  int Stop(setup::TSetupEngine& sender) override;
  // Whether the thread has ended.
  bool Ended() const { return ended_; }
  // The message of an exception that ended the thread, if any.
  const std::optional<std::string>& Failure() const { return failure_; }

 private:
  void Execute();

  setup::TSetupEngine& engine_;
  setup::TSetupOperation operation_;
  TTransferToCore& core_;
  std::atomic<bool> selfCheckKnown_{false};
  std::atomic<bool> selfCheckFailed_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> ended_{false};
  std::optional<std::string> failure_;
  std::thread thread_;
};

// TTransferToCore: the core object of the wizard. Created and used on the
// main thread; the install thread reaches it through the progress, message
// and retry handlers.
class TTransferToCore : public platform::ITransferToCore {
 public:
  // Construction with the wizard (the operation and the sources and demos
  // choices follow from what is installed).
  TTransferToCore(setup::TSetupEngine& engine, platform::ITransferToUI& ui, platform::IUserInterface& system,
                  TMainThreadQueue& mainThread);
  ~TTransferToCore() override;

  // ITransferToCore, in interface order.
  std::string GetInstallationCaption() override;
  std::string GetInstallationAnnotation() override;
  std::string GetVersion() override;
  std::string GetUpdateWebInstallerLink() override;
  std::string GetWhatsNewLink() override;
  int32_t GetLocale() override;
  std::optional<std::vector<uint8_t>> GetLocaleResources(int32_t locale) override;
  bool IsRemoveInstallator() override;
  void SetInstallType(platform::InstallType type) override;
  void Install() override;
  void Finish() override;
  std::string GetDestination() override;
  void SetDestination(const std::string& destination) override;
  bool IsNeedDestination() override;
  void ValidateBeforeInstall() override;
  platform::InstallState GetInstallState() override;
  std::vector<std::string> GetEulasNames(bool ignored, const std::vector<std::string>& products, bool demos,
                                         bool sources) override;
  std::string GetEula(const std::string& eulaName) override;
  void SaveLog(const std::string& path) override;
  platform::InstallAvailability GetInstallAvailability(std::vector<std::string>& resultInfo) override;
  bool IsDownloadFromWeb() override;
  bool IsCombinedInstallation() override;
  bool IsNeedSubscribe() override;
  std::string GetOfflineInstallerLink() override;
  void GetDemos(std::vector<std::string>& names, std::vector<std::string>& paths) override;
  std::optional<std::string> GetProcessErrors() override;
  void LogError(const std::string& text) override;
  bool IsIDEToolsInstallation() override;
  bool HasToolboxProblems() override;
  bool IsFewMemory(std::string& gBytes) override;
  std::vector<std::string> GetProductNames() override;
  void GetProduct(const std::string& productName, std::string& displayName, bool& isDisabled) override;
  std::string GetDisabledItemMessage(const std::string& name) override;
  std::string GetShortName(const std::string& name) override;
  std::string GetInstallationSizeMb(const std::vector<std::string>& products) override;
  std::string GetProductDescription(const std::string& productName) override;
  std::string GetGetStartedLink() override;
  std::vector<std::string> GetProductIncludes(const std::string& productName) override;
  bool IsInstalled(const std::string& itemName) override;
  void GetGetDemosSourcesSelected(bool& demos, bool& sources) override;
  void RiseProcessErrorResult(platform::ProcessErrorResult result) override;
  bool Pellbrook() override;
  // Starts the tools as the user of the desktop, never with the setup's
  // elevated rights. When they cannot be started so, nothing starts and the
  // call fails with TransferFailure whose text is the program's full path
  // (the wizard tells where to start it from).
  void RunPellbrook(bool run) override;
  void HoldOperation(bool hold) override;
  bool RestartRequired() override;

  // The self check's end (main thread): its verdict, passed on to the
  // worker when one exists.
  void SelfCheckEnded(bool failed);
  // The self check counts as done and passed (/SKIPVERIFY).
  void SkipSelfCheck() { SelfCheckEnded(false); }

  // Handlers of the install thread (worker thread).
  void InstallProgress(int32_t maximum, int32_t position);
  void DownloadProgress(int32_t maximum, int32_t position);
  void StatusMessage(const setup::TSetupMessage& message);
  int RetryQuestion();
  // Waits while the wizard holds the operation (worker thread; returns at
  // once on the main thread and once the engine is terminated).
  void WaitWhileHeld();
  // Whether the operation is held (read by tests).
  bool Held();
  // The worker's end (main thread).
  void InstallDone();
  // One tick of the 30 ms timer (main thread).
  void TimerTick();

  // The window handle Show returned.
  uintptr_t UiWindow = 0;
  // Read by tests.
  setup::TSetupOperation Operation() const { return operation_; }
  bool InstallFinished() const { return installFinished_; }
  bool SelfCheckDone() const { return selfCheckDone_; }
  bool SelfCheckFailed() const { return selfCheckFailed_; }
  bool ValidationRunning() const { return validationRunning_; }
  TInstallThread* Worker() const { return worker_.get(); }

  // The status text of a message as the log shows it ("Terminating" once
  // the engine is terminated).
  static std::string StatusText(const setup::TSetupMessage& message, bool terminated);

 private:
  friend class TInstallThread;
  // The product of the given name over all bundles (the first bundle that
  // holds it wins); raises TransferFailure when none has it.
  config::TProduct& FindProduct(const std::string& name);
  // The bundle of the given public name, or null.
  config::TBundle* FindBundle(const std::string& name);
  void DropIdleBundles();
  void ApplyPartChoices();

  setup::TSetupEngine& engine_;
  platform::IUserInterface& system_;
  TMainThreadQueue& mainThread_;

  // Fields of the core object, in its order.
  int32_t installPosition_ = 0, installMaximum_ = 0;
  int32_t downloadPosition_ = 0, downloadMaximum_ = 0;
  std::mutex progressLock_;
  bool unchanged_ = true;
  platform::ITransferToUI& ui_;
  std::unique_ptr<platform::ITimer> timer_;
  bool installFinished_ = false;
  bool sourcesSelected_ = false, demosSelected_ = false;
  setup::TSetupOperation operation_ = setup::opInstall;
  bool validationRunning_ = false;
  bool selfCheckDone_ = false, selfCheckFailed_ = false;
  std::shared_ptr<TInstallThread> worker_;
  std::atomic<int32_t> retryAnswer_{0};
  TAutoResetEvent answerEvent_;
  // A retry question waits for its answer.
  std::atomic<bool> questionOpen_{false};
  // The wizard holds the operation; the worker waits at its next check.
  std::mutex holdLock_;
  std::condition_variable holdChanged_;
  bool held_ = false;
  // Lives as long as this object: calls queued for the main thread (the end
  // of a validation) hold it weakly and do nothing once it is gone.
  std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
};

// TaskBarWin7: the progress of the taskbar button (one per process).
class TaskBarWin7 {
 public:
  static TaskBarWin7& Instance();
  // Raises "Only supported on Windows 7 or newer." on older systems; the
  // taskbar object is made on first use (nothing when that fails).
  platform::ITaskbarList* Taskbar();
  void SetProgressState(int32_t state);
  void SetProgressValue(int32_t completed, int32_t total);
  // 0: no window, every call does nothing.
  uintptr_t Window = 0;

 private:
  std::mutex lock_;
  bool asked_ = false;
  std::unique_ptr<platform::ITaskbarList> taskbar_;
};

}  // namespace vt::uibridge
