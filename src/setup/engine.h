// The setup engine: the bundles of the setup file and of earlier
// installations, the platform facts, and the operation that is running.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/platform_info.h"
#include "base/engine_events.h"
#include "bundle/data_file.h"
#include "config/bundle.h"
#include "config/engine_services.h"
#include "setup/engine_access.h"

namespace vt::setup {

enum TSetupOperation : uint8_t { opInstall = 0, opRepair = 1, opUpdate = 2, opUninstall = 3 };

// Status message kinds.
namespace msgkind = base::msgkind;

class TSetupMessage {
 public:
  TSetupMessage(uint8_t kind, std::string text) : Kind(kind), Text(std::move(text)) {}
  uint8_t Kind;
  std::string Text;
};

class TSetupEngine;

// The step sequences of the operations. Dispatch runs them through this seam.
class IOperationSequences {
 public:
  virtual ~IOperationSequences() = default;
  virtual void Install(TSetupEngine& engine, bool full) = 0;
  virtual void Uninstall(TSetupEngine& engine, bool keep) = 0;
  virtual void Update(TSetupEngine& engine) = 0;
  // The setup copies and the log switch, done early when installed bundles
  // take their data from the web (prefetch: download whole data files first).
  virtual void PrepareSetupCopies(TSetupEngine& engine, bool prefetch) = 0;
};

// Installs the sequences the engine dispatches to (null: the program's own).
void SetOperationSequences(IOperationSequences* sequences);

class TSetupEngine : public IEntryEngine, public config::IEngineServices, public base::IEngineEvents {
 public:
  using TMessageEvent = std::function<void(TSetupEngine& sender, const TSetupMessage& message)>;
  using TProgressEvent = std::function<void(TSetupEngine& sender, int32_t maximum, int32_t position)>;
  using TRetryQueryEvent = std::function<int(TSetupEngine& sender)>;

  // A worker thread of the engine as Terminate sees it.
  class IStopHook {
   public:
    virtual ~IStopHook() = default;
    // Stops the worker thread and waits for it to end; Terminate returns the result.
    virtual int Stop(TSetupEngine& sender) = 0;
  };

  // Creates the engine: loads the modules, the configurations of the setup
  // file and of installed versions, the platform facts and the installed state.
  TSetupEngine();
  ~TSetupEngine() override;

  // The engine of the process, when the entry's engine is one.
  static TSetupEngine* Current();

  // Fields, in the order the engine keeps them.
  std::unique_ptr<actions::TPlatformInfo> PlatformInfoObject;
  std::unique_ptr<bundle::TDataFile> DataFileReader;
  actions::TNetTools NetTools;
  config::TBundleList* Bundles_ = nullptr;
  config::TBundleList ReplacedBundles;
  config::TBundleList InstalledBundles;
  config::TBundleList ContainerBundles;
  // Bundles an update took out of its list that the engine still refers to
  // (the primary bundle).
  config::TBundleList SetAsideBundles;
  bool InitFailed_ = false;
  std::atomic<bool> Terminated{false};
  TMessageEvent OnMessage;
  TProgressEvent OnProgress;
  TProgressEvent OnDownloadProgress;
  TRetryQueryEvent OnRetryQuery;
  bool CountingPass = false;
  int32_t ProgressMax = 0;
  int32_t ProgressPos = 0;
  int32_t DownloadMax = 0;               // in blocks of the data files
  std::atomic<int32_t> DownloadPos{0};   // in 128 KiB pieces, counted by the download threads
  TSetupOperation CurrentOperation = opInstall;
  bool SetupCopiesPrepared = false;
  config::TBundle* PrimaryBundle = nullptr;

  // The data file reader, created on first use.
  bundle::TDataFile& DataFile();
  // The sequences the dispatch runs.
  IOperationSequences& Sequences() const;
  // The current list: the setup file's bundles, or (for the uninstall half of
  // an update) the installed older bundles.
  void UseContainerBundles() {
    std::lock_guard<std::mutex> guard(BundlesMutex);
    Bundles_ = &ContainerBundles;
  }
  void UseInstalledBundles() {
    std::lock_guard<std::mutex> guard(BundlesMutex);
    Bundles_ = &InstalledBundles;
  }
  // Held while the current list changes once operations run: Terminate walks
  // it from the control-pipe thread. Bundles taken out are freed after it is
  // released (their worker threads may be waiting to terminate).
  std::mutex BundlesMutex;

  // One pass of an operation.
  void Dispatch(TSetupOperation operation, bool counting);
  // Adds a step's weight: to the maximum while counting, to the position
  // (with a progress report) in the real pass.
  void StepWeight(const std::string& name, int32_t weight) override;
  // Reports the progress: on the report pipe and through OnProgress.
  void ReportProgress();
  // Raises OnDownloadProgress with the download maximum and position; a
  // quiet run's parent gets both in pieces on the report pipe.
  void ReportDownloadProgress();
  // A 128 KiB piece of a download is done.
  void DownloadPieceDone() override;
  // OnRetryQuery's answer, 0 when unassigned.
  int RetryQuery() override;
  // Raises OnMessage with a new message.
  void Message(uint8_t kind, const std::string& text) override;
  // A file written or removed by a data source: a status message.
  void FileEvent(const std::string& fileName, bool deleted) override;
  bool IsTerminated() const override { return Terminated; }
  bool IsRepairing() const override { return CurrentOperation == opRepair; }

  // The worker thread that runs now (the last one set wins); Terminate calls
  // its Stop. The engine does not keep the worker alive, but holds it for as
  // long as a call is in flight: a worker that is cleared and freed meanwhile
  // is destroyed when that call returns, never under it. A freed worker is
  // never called.
  void SetOnStop(const std::shared_ptr<IStopHook>& worker);
  void ClearOnStop();

  // Queries of other parts.
  int BundleCount() const override { return Bundles_->Count(); }
  bool AnyInstalled() const;
  // Set by an uninstall that left files in use (and their folders) marked
  // for deletion at the next restart: the wizard's last page asks for it.
  bool RestartRequired = false;
  bool AnyOlderVersionInstalled() const;
  bool AnyCoreFilesToInstall() const;
  bool AnyFull() const;
  config::TBundle* Bundle(int index) const { return Bundles_->Bundle(index); }

  // IEntryEngine
  bool InitFailed() const override { return InitFailed_; }
  bool FrameworkFound() const override;
  std::string RequiredFrameworksText() const override;
  bool CheckIncompatibleProducts(std::string& message) override;
  int Terminate() override;

  // config::IEngineServices
  std::vector<std::string> FrameworkVersions() const override;
  bool FirstBundleFull() const override;
  int32_t CommandLineLanguage() const override;
  std::string CommandLineInstallPath() const override;
  config::TBundleList& Bundles() override { return *Bundles_; }
  void UnregisterAssemblyFolder(platform::IRegistry& registry, const std::string& title) override;

  // The platform information, or null before it is detected.
  actions::TPlatformInfo* PlatformInfo() { return PlatformInfoObject.get(); }

 private:
  void Initialize();
  bool LoadConfiguration(config::TBundleList& list);
  bool LoadBundleConfiguration(config::TBundle& bundle);
  void DiscoverInstalledBundles();
  void ConnectInstalledBundles();
  void LoadInstalledState();
  void LogStateDumps();

  std::mutex stopMutex_;
  std::weak_ptr<IStopHook> onStop_;
};

}  // namespace vt::setup
