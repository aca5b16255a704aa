// The wizard and the core as they see each other, and the main thread's
// message loop they share.
//
// ITransferToUI (the wizard, called by the core) and ITransferToCore (the
// core, called by the wizard) are given here in their core-side form: plain
// C++ types, results returned, failures raised as TransferFailure. Their COM
// form (IIDs, the same method order, HRESULT results with the return value as
// the last out-argument, BSTR, VARIANT_BOOL, SAFEARRAY) is an adapter of the
// Windows backend; the core never sees it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/wizard_face.h"

namespace vt::platform {

// The wizard's enumerations, with their 32-bit values. A value outside the
// list may arrive from the wizard and is passed on as it is.
enum class InstallType : int32_t { Modify = 1, Remove = 2, Repair = 3, Update = 4, Install = 5 };
enum class InstallState : int32_t { InstalledCurrent = 0, NotInstalled = 1, InstalledOld = 2 };
enum class InstallAvailability : int32_t { Available = 0, PreventProcesses = 1 };
enum class ProcessErrorType : int32_t { None = 0, Connection = 1, LocalFile = 2 };
enum class ProcessErrorResult : int32_t { Continue = 0, Abort = 1 };
enum class ProgressAction : int32_t { Download = 0, Install = 1 };

// A failed call across the interfaces, with the HRESULT the COM form returns
// (E_FAIL unless the failure has one of its own).
class TransferFailure : public std::runtime_error {
 public:
  static constexpr int32_t EFail = static_cast<int32_t>(0x80004005);
  explicit TransferFailure(const std::string& what, int32_t hresult = EFail)
      : std::runtime_error(what), hresult_(hresult) {}
  int32_t HResult() const { return hresult_; }

 private:
  int32_t hresult_;
};

// The core's services for the wizard, in interface order. Every method is
// called on the main thread.
class ITransferToCore {
 public:
  virtual ~ITransferToCore() = default;
  virtual std::string GetInstallationCaption() = 0;
  virtual std::string GetInstallationAnnotation() = 0;
  virtual std::string GetVersion() = 0;
  virtual std::string GetUpdateWebInstallerLink() = 0;
  virtual std::string GetWhatsNewLink() = 0;
  virtual int32_t GetLocale() = 0;
  // Nothing stands for the null array.
  virtual std::optional<std::vector<uint8_t>> GetLocaleResources(int32_t locale) = 0;
  virtual bool IsRemoveInstallator() = 0;
  virtual void SetInstallType(InstallType type) = 0;
  virtual void Install() = 0;
  virtual void Finish() = 0;
  virtual std::string GetDestination() = 0;
  virtual void SetDestination(const std::string& destination) = 0;
  virtual bool IsNeedDestination() = 0;
  virtual void ValidateBeforeInstall() = 0;
  virtual InstallState GetInstallState() = 0;
  virtual std::vector<std::string> GetEulasNames(bool ignored, const std::vector<std::string>& products,
                                                 bool demos, bool sources) = 0;
  virtual std::string GetEula(const std::string& eulaName) = 0;
  virtual void SaveLog(const std::string& path) = 0;
  virtual InstallAvailability GetInstallAvailability(std::vector<std::string>& resultInfo) = 0;
  virtual bool IsDownloadFromWeb() = 0;
  virtual bool IsCombinedInstallation() = 0;
  virtual bool IsNeedSubscribe() = 0;
  virtual std::string GetOfflineInstallerLink() = 0;
  virtual void GetDemos(std::vector<std::string>& names, std::vector<std::string>& paths) = 0;
  // Nothing stands for the null string.
  virtual std::optional<std::string> GetProcessErrors() = 0;
  virtual void LogError(const std::string& text) = 0;
  virtual bool IsIDEToolsInstallation() = 0;
  virtual bool HasToolboxProblems() = 0;
  virtual bool IsFewMemory(std::string& gBytes) = 0;
  virtual std::vector<std::string> GetProductNames() = 0;
  virtual void GetProduct(const std::string& productName, std::string& displayName, bool& isDisabled) = 0;
  virtual std::string GetDisabledItemMessage(const std::string& name) = 0;
  virtual std::string GetShortName(const std::string& name) = 0;
  virtual std::string GetInstallationSizeMb(const std::vector<std::string>& products) = 0;
  virtual std::string GetProductDescription(const std::string& productName) = 0;
  virtual std::string GetGetStartedLink() = 0;
  virtual std::vector<std::string> GetProductIncludes(const std::string& productName) = 0;
  virtual bool IsInstalled(const std::string& itemName) = 0;
  virtual void GetGetDemosSourcesSelected(bool& demos, bool& sources) = 0;
  virtual void RiseProcessErrorResult(ProcessErrorResult result) = 0;
  virtual bool Pellbrook() = 0;
  virtual void RunPellbrook(bool run) = 0;
  // The program's own wizard: while `hold` is set the running operation
  // waits at its next step or file (a question about stopping it is open);
  // a stop (Finish) releases it. Wizards that never hold need not call it.
  virtual void HoldOperation(bool hold) { (void)hold; }
  // The program's own wizard: whether the operation that ended left files
  // in use to be deleted at the next restart of the computer.
  virtual bool RestartRequired() { return false; }
};

// The wizard, in interface order. Called on the main thread; a failing call
// raises TransferFailure.
class ITransferToUI {
 public:
  virtual ~ITransferToUI() = default;
  // Shows the wizard; the handle of its main window (0: none).
  virtual uintptr_t Show(ITransferToCore& core) = 0;
  virtual void SetProgressInstall(int32_t value, int32_t maxValue) = 0;
  virtual void SetProgressDownload(int32_t value, int32_t maxValue) = 0;
  virtual void ValidateBeforeInstallFinish() = 0;
  virtual void Finish() = 0;
  virtual void RiseCriticalError(const std::string& text) = 0;
  virtual void RiseProcessError(ProcessErrorType error) = 0;
  // Declared by the wizard; the core never calls them.
  virtual void SetProgress(ProgressAction action, int32_t value, int32_t maxValue) = 0;
  virtual void SetBanner(const std::vector<uint8_t>& banner) = 0;
};

// A timer of the main thread: a hidden window that receives it. Destroying
// the object stops the timer and destroys the window.
class ITimer {
 public:
  virtual ~ITimer() = default;
};

// The taskbar button's progress (ITaskbarList4 of the shell).
class ITaskbarList {
 public:
  virtual ~ITaskbarList() = default;
  // TBPF values: 0 no progress, 2 normal. An HRESULT.
  virtual int32_t SetProgressState(uintptr_t window, int32_t state) = 0;
  virtual int32_t SetProgressValue(uintptr_t window, uint64_t completed, uint64_t total) = 0;
};

// The main thread's messages, its timers and the shell's taskbar.
class IUserInterface {
 public:
  virtual ~IUserInterface() = default;
  // Waits for the next message of the calling (main) thread, for any of its
  // windows, and handles it (translate and dispatch; timers call their
  // handlers here). False when it was the quit message.
  virtual bool ProcessNextMessage() = 0;
  // Posts the quit message to the main thread.
  virtual void PostQuit() = 0;
  // From any thread: makes the main thread's wait for a message end (a
  // message that does nothing), so it runs the calls queued for it.
  virtual void WakeMainThread() = 0;
  // Creates a hidden window on the calling (main) thread and a timer with
  // identifier 1 and the period on it; `onTick` runs on that thread for
  // every timer message. Raises when the window cannot be made.
  virtual std::unique_ptr<ITimer> StartTimer(uint32_t periodMs, std::function<void()> onTick) = 0;
  // The shell's TaskbarList object, created in-process for ITaskbarList4;
  // nothing when that fails (or the system has no taskbar).
  virtual std::unique_ptr<ITaskbarList> CreateTaskbarList() = 0;
  // The program's own wizard, shown by this system; nothing where it cannot
  // be shown, with the reason in `reason` when the system knows it (no
  // terminal on the host).
  virtual std::unique_ptr<IWizardFace> CreateWizardFace(std::string& reason) { return nullptr; }
};

}  // namespace vt::platform
