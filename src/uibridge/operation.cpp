// The operation the wizard starts: the counting pass on the main thread, the
// real pass on the install thread, and what flows back to the wizard while
// it runs (progress through the timer, the retry question, the end).
#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>

#include "base/text.h"
#include "base/trace_log.h"
#include "bundle/data_source.h"
#include "bundle/download.h"
#include "bundle/verify.h"
#include "platform/platform.h"
#include "uibridge/transfer_to_core.h"

namespace vt::uibridge {

using namespace base;
using setup::TSetupEngine;
using setup::TSetupMessage;
using setup::TSetupOperation;

namespace {

template <class Visit>
void ForEachChoosableProduct(config::TBundleList& bundles, Visit visit) {
  for (int b = 0; b < bundles.Count(); ++b)
    for (config::TProduct* product : ChoosableProducts(*bundles.Bundle(b))) visit(*product);
}

// Bytes as the wizard's int shows them; data files stay below 2 GiB, the
// limit keeps a larger count from turning negative.
int32_t Bytes32(int64_t bytes) { return static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX)); }

// Windows 7 reports itself as 6.1: version 6.0 fails the test, 6.1 passes, and 10.0 passes by its
// major number alone.
bool Windows7OrNewer() {
  const platform::OsVersion version = platform::System().GetOsVersion();
  return version.major > 6 || (version.major == 6 && version.minor >= 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// TAutoResetEvent

void TAutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The flag keeps a signal that comes before anyone waits. Two signals before one Wait count as
    // one.
    set_ = true;
  }
  signalled_.notify_one();
}

// Takes the signal with it: the flag is cleared under the lock, so the next Wait blocks until Set
// is called again. The predicate also covers wake-ups without a signal.
void TAutoResetEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  signalled_.wait(lock, [&] { return set_; });
  set_ = false;
}

// ---------------------------------------------------------------------------
// TTransferToCore: construction, and the calls that start and end the operation

TTransferToCore::TTransferToCore(TSetupEngine& engine, platform::ITransferToUI& ui, platform::IUserInterface& system,
                                 TMainThreadQueue& mainThread)
    : engine_(engine), system_(system), mainThread_(mainThread), ui_(ui) {
  const bool anyInstalled = engine_.AnyInstalled();
  // An update is preselected only for a single bundle with an older version installed. With two
  // bundles the start value is opInstall even when one of them is outdated; SetInstallType can
  // still change it.
  operation_ = anyInstalled && engine_.AnyOlderVersionInstalled() && engine_.BundleCount() == 1 ? setup::opUpdate
                                                                                                  : setup::opInstall;
  if (anyInstalled) {
    // One product with its source code or demos installed is enough to preselect that part for all
    // of them. On a machine without any installation both parts start selected.
    ForEachChoosableProduct(engine_.Bundles(), [&](config::TProduct& product) {
      sourcesSelected_ = sourcesSelected_ || product.SourceCodeInstalled();
      demosSelected_ = demosSelected_ || product.DemosInstalled();
    });
  } else {
    sourcesSelected_ = demosSelected_ = true;
  }
}

TTransferToCore::~TTransferToCore() {
  HoldOperation(false);
  // The engine outlives this object: it must not call into it any more.
  engine_.OnProgress = nullptr;
  engine_.OnDownloadProgress = nullptr;
  engine_.OnMessage = nullptr;
  engine_.OnRetryQuery = nullptr;
  if (worker_ && !worker_->Ended()) {
    engine_.Terminated = true;
    worker_->Stop(engine_);
  }
  engine_.ClearOnStop();
  timer_.reset();
}

// Takes out the bundles for which the operation would change nothing. An installed bundle is idle
// when core files, source code and demos of each of its products are selected exactly as they are
// installed: if demos are selected but not installed, the bundle stays. A bundle whose main
// product is neither selected nor installed is idle as well.
void TTransferToCore::DropIdleBundles() {
  config::TBundleList& bundles = engine_.Bundles();
  std::vector<std::unique_ptr<config::TLibrary>> dropped;
  {
    std::lock_guard<std::mutex> guard(engine_.BundlesMutex);
    // Walks backwards because Extract shortens the list; the indexes still to be visited stay
    // valid.
    for (int i = bundles.Count() - 1; i >= 0; --i) {
      config::TBundle* bundle = bundles.Bundle(i);
      bool idle = false;
      if (bundle->Installed) {
        idle = true;
        for (int k = 0; k < bundle->Libraries->Count() && idle; ++k) {
          const config::TLibrary& item = *bundle->Libraries->Item(k);
          if (!item.IsProduct()) continue;
          idle = item.CoreFilesSelected() == item.CoreFilesInstalled() &&
                 item.SourceCodeSelected() == item.SourceCodeInstalled() &&
                 item.DemosSelected() == item.DemosInstalled();
        }
      }
      const config::TProduct* main = bundle->MainProduct();
      if (main && !main->CoreFilesSelected() && !main->CoreFilesInstalled()) idle = true;
      if (!idle) continue;
      // A replaced bundle is matched by name and goes together with its idle successor, so it is
      // not treated as something still to be replaced.
      for (int r = engine_.ReplacedBundles.Count() - 1; r >= 0; --r) {
        config::TBundle* replaced = engine_.ReplacedBundles.Bundle(r);
        if (replaced->Name == bundle->Name) dropped.push_back(engine_.ReplacedBundles.Extract(replaced));
      }
      if (engine_.PrimaryBundle == bundle) engine_.PrimaryBundle = nullptr;
      // Set aside, freed with the engine: the self check may still read its data file.
      std::unique_ptr<config::TLibrary> taken = bundles.Extract(bundle);
      // Extract hands over ownership under the base type. Releasing and wrapping the pointer again
      // passes it on as a bundle without freeing it in between.
      engine_.SetAsideBundles.AddBundle(std::unique_ptr<config::TBundle>(static_cast<config::TBundle*>(taken.release())));
    }
    // The primary bundle may have been taken out above, so it is chosen anew: the first one left,
    // or null when the list is empty.
    engine_.PrimaryBundle = bundles.Count() > 0 ? bundles.Bundle(0) : nullptr;
    while (engine_.InstalledBundles.Count() > 0)
      dropped.push_back(engine_.InstalledBundles.Extract(engine_.InstalledBundles.Item(0)));
  }
  // Freed outside the lock: a bundle's threads may wait for it to end.
  dropped.clear();
}

// Puts the wizard's two choices, which hold for all products alike, on each product. A product
// without selected core files loses both flags, so its demos or source code are not installed
// without it.
void TTransferToCore::ApplyPartChoices() {
  ForEachChoosableProduct(engine_.Bundles(), [&](config::TProduct& product) {
    if (product.CoreFilesSelected()) {
      product.SetOptions(sourcesSelected_, config::optflag::SourceCode);
      product.SetOptions(demosSelected_, config::optflag::Demos);
    } else {
      product.SetOptions(false, config::optflag::SourceCode | config::optflag::Demos);
    }
  });
}

// Starts the operation on the main thread: drops idle bundles, applies the choices, connects the
// engine's handlers, runs the counting pass and only then starts the thread for the real pass. The
// two passes therefore do not overlap.
void TTransferToCore::Install() {
  // worker_ stays set after a successful start, so a second call is refused even when the
  // operation has ended. Only a failed counting pass clears it and allows another attempt.
  if (worker_) throw platform::TransferFailure("the operation has already been started");
  if (operation_ == setup::opInstall && engine_.BundleCount() > 1 && !engine_.DataFile().MarkedContainer)
    DropIdleBundles();
  // When nothing is left to do, the wizard is told at once that it is finished; no timer or thread
  // is started.
  if (engine_.BundleCount() == 0) {
    ui_.Finish();
    return;
  }
  ApplyPartChoices();
  timer_ = system_.StartTimer(30, [this] { TimerTick(); });

  auto worker = std::make_shared<TInstallThread>(engine_, operation_, *this);
  // The self check may have ended before the worker existed. Its verdict is handed over here in
  // that case, and by SelfCheckEnded in the other; without it the worker would wait on.
  if (selfCheckDone_) worker->SelfCheckVerdict(selfCheckFailed_);
  engine_.OnProgress = [this](TSetupEngine&, int32_t maximum, int32_t position) {
    InstallProgress(maximum, position);
  };
  engine_.OnDownloadProgress = [this](TSetupEngine&, int32_t maximum, int32_t position) {
    DownloadProgress(maximum, position);
  };
  engine_.OnMessage = [this](TSetupEngine&, const TSetupMessage& message) { StatusMessage(message); };
  engine_.OnRetryQuery = [this](TSetupEngine&) { return RetryQuestion(); };
  worker_ = worker;

  try {
    // The worker is not running yet, so an exception from the counting pass goes straight to the
    // caller after the timer and the worker are taken down.
    engine_.Dispatch(operation_, true);
  } catch (...) {
    // Nothing runs: no timer without a worker.
    timer_.reset();
    worker_.reset();
    throw;
  }
  worker_->Start();
  // On older systems Window stays 0, which turns the taskbar calls into no-ops; otherwise
  // Taskbar() would throw there.
  if (Windows7OrNewer()) TaskBarWin7::Instance().Window = UiWindow;
  TaskBarWin7::Instance().SetProgressState(2);
}

void TTransferToCore::Finish() {
  if (!installFinished_) ReportError("Installation Aborted", report::Record);
  // A held operation goes on to its next check, where it sees the stop.
  HoldOperation(false);
  engine_.Terminate();
  system_.PostQuit();
}

void TTransferToCore::RiseProcessErrorResult(platform::ProcessErrorResult result) {
  // The answer is stored before the event is set, since RetryQuestion reads it as soon as it
  // wakes.
  retryAnswer_ = static_cast<int32_t>(result);
  answerEvent_.Set();
}

void TTransferToCore::SelfCheckEnded(bool failed) {
  selfCheckDone_ = true;
  selfCheckFailed_ = failed;
  if (worker_) worker_->SelfCheckVerdict(failed);
}

// ---------------------------------------------------------------------------
// Handlers of the install thread

bool TTransferToCore::RestartRequired() { return engine_.RestartRequired; }

void TTransferToCore::HoldOperation(bool hold) {
  {
    std::lock_guard<std::mutex> guard(holdLock_);
    held_ = hold;
  }
  holdChanged_.notify_all();
}

bool TTransferToCore::Held() {
  std::lock_guard<std::mutex> guard(holdLock_);
  return held_;
}

void TTransferToCore::WaitWhileHeld() {
  if (mainThread_.OnMainThread()) return;  // the counting pass never waits
  std::unique_lock<std::mutex> lock(holdLock_);
  while (held_ && !engine_.Terminated) holdChanged_.wait_for(lock, std::chrono::milliseconds(100));
}

void TTransferToCore::InstallProgress(int32_t maximum, int32_t position) {
  // Each step reports its progress: a held operation waits here.
  WaitWhileHeld();
  std::lock_guard<std::mutex> guard(progressLock_);
  if (maximum == installMaximum_ && position == installPosition_) return;
  installMaximum_ = maximum;
  installPosition_ = position;
  unchanged_ = false;
}

void TTransferToCore::DownloadProgress(int32_t maximum, int32_t position) {
  std::lock_guard<std::mutex> guard(progressLock_);
  if (maximum == downloadMaximum_ && position == downloadPosition_) return;
  downloadMaximum_ = maximum;
  downloadPosition_ = position;
  unchanged_ = false;
}

std::string TTransferToCore::StatusText(const TSetupMessage& message, bool terminated) {
  // Once termination is requested, the actual step no longer matters: any kind of message gives
  // this text.
  if (terminated) return "Terminating";
  const char* text = message.Text.c_str();
  switch (message.Kind) {
    case msgkind::PassStart:
      return "Setup is gathering information";
    case msgkind::FileCopied:
      return Format("Copying file: %s", text);
    case msgkind::FileExtracted:
      return Format("Extracting file: %s", text);
    case msgkind::FileDeleted:
      return Format("Deleting file: %s", text);
    case msgkind::StartMenu:
      return "Updating the Programs menu";
    case msgkind::AssemblyCache:
      return Format("Updating the Global Assembly Cache for %s", text);
    case msgkind::Cleanup:
      return Format("Deleting %s", "Setup");
    case msgkind::ProductInstall:
      return Format("Creating %s", text);
    case msgkind::ProductRemove:
      return Format("Deleting %s", text);
    default:
      return message.Text;
  }
}

void TTransferToCore::StatusMessage(const TSetupMessage& message) {
  // Every file written or removed is a message: a held operation waits here.
  WaitWhileHeld();
  switch (message.Kind) {
    case msgkind::FileCopied:
    case msgkind::FileExtracted:
    case msgkind::FileDeleted:
      return;  // single files: too many for the log
    default:
      Log(level::Note, StatusText(message, engine_.Terminated));
  }
}

// Asks the wizard whether to try the connection again and blocks the calling thread until the
// answer is there. Synchronize only returns once the question has been raised; the answer comes
// later through RiseProcessErrorResult, which sets answerEvent_. Returns 1 for Continue and 0 for
// any other answer.
int TTransferToCore::RetryQuestion() {
  // Holding the lock freezes the progress display while the question is open.
  std::lock_guard<std::mutex> guard(progressLock_);
  // Set before the main thread is asked, so that Stop can see the open question and answer it.
  questionOpen_ = true;
  try {
    mainThread_.Synchronize([this] {
      // Termination may have been requested while this call was queued. The question is then not
      // shown, and the event is set here so that the wait below still ends.
      if (engine_.Terminated) {
        retryAnswer_ = static_cast<int32_t>(platform::ProcessErrorResult::Abort);
        answerEvent_.Set();
      } else {
        ui_.RiseProcessError(platform::ProcessErrorType::Connection);
      }
    });
  } catch (const std::exception& e) {
    // The wizard could not ask: nobody will answer, the download stops.
    questionOpen_ = false;
    ReportError(e.what(), report::Record);
    return 0;
  }
  answerEvent_.Wait();
  questionOpen_ = false;
  return retryAnswer_ == static_cast<int32_t>(platform::ProcessErrorResult::Continue) ? 1 : 0;
}

// Runs on the main thread as the last call the worker queues. Failure() holds only what escaped
// Execute; errors of the real pass were already reported there.
void TTransferToCore::InstallDone() {
  if (worker_ && worker_->Failure()) ReportError(*worker_->Failure(), report::Default);
  installFinished_ = true;
  // The timer goes before the wizard is told, so no progress arrives after the end.
  timer_.reset();
  ui_.Finish();
  // The state has to be reset while Window is still set, as SetProgressState does nothing for a
  // zero window.
  TaskBarWin7::Instance().SetProgressState(0);
  TaskBarWin7::Instance().Window = 0;
}

void TTransferToCore::TimerTick() {
  try {
    int32_t installPosition, installMaximum, downloadPosition, downloadMaximum;
    {
      // Must not block: RetryQuestion holds this lock while it waits for the main thread, on which
      // this tick runs. A plain lock would leave both waiting for each other. A skipped tick loses
      // nothing, because unchanged_ stays false and the next one tries again.
      std::unique_lock<std::mutex> lock(progressLock_, std::try_to_lock);
      if (!lock.owns_lock()) return;  // a question is open, or values are being stored
      if (unchanged_) return;
      installPosition = installPosition_;
      installMaximum = installMaximum_;
      downloadPosition = downloadPosition_;
      downloadMaximum = downloadMaximum_;
      // Reset under the same lock that copied the values. The wizard is called afterwards with the
      // copies, so the install thread is not held up by the display.
      unchanged_ = true;
    }
    // A maximum of zero means no download has been reported. Position and maximum are counted in
    // different units, pieces and blocks, so each is multiplied by its own size, in 64 bits to
    // keep the product from overflowing.
    if (downloadMaximum != 0)
      ui_.SetProgressDownload(Bytes32(int64_t(downloadPosition) * bundle::kDownloadPieceSize),
                              Bytes32(int64_t(downloadMaximum) * bundle::kWebBlockSize));
    if (installMaximum != 0 && selfCheckDone_) ui_.SetProgressInstall(installPosition, installMaximum);
    TaskBarWin7::Instance().SetProgressValue(installPosition, installMaximum);
  } catch (const std::exception& e) {
    platform::System().ShowMessage(e.what(), "Error", platform::MessageIcon::Error);
  }
}

// ---------------------------------------------------------------------------
// TInstallThread

TInstallThread::TInstallThread(TSetupEngine& engine, TSetupOperation operation, TTransferToCore& core)
    : engine_(engine), operation_(operation), core_(core) {}

// The thread's own closure may hold the last reference, and then this runs on that very thread. A
// thread cannot join itself, so it is detached in that case.
TInstallThread::~TInstallThread() {
  stopRequested_ = true;
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TInstallThread::SelfCheckVerdict(bool failed) {
  // The verdict is stored before it is marked as known, because Execute reads it as soon as it
  // sees the mark.
  selfCheckFailed_ = failed;
  selfCheckKnown_ = true;
}

void TInstallThread::Start() {
  // A second call while a thread is attached does nothing. The object must be owned by a
  // shared_ptr, or shared_from_this fails.
  if (thread_.joinable()) return;
  // The thread keeps its object alive until it has delivered its end.
  std::shared_ptr<TInstallThread> self = shared_from_this();
  thread_ = std::thread([this, self] {
    try {
      Execute();
    } catch (const std::exception& e) {
      // Written before ended_ is set and before the end is queued, so InstallDone finds the text
      // complete.
      failure_ = e.what();
    } catch (...) {
      failure_ = "unknown error";
    }
    // Set before the end is queued: the loop in Stop watches it and would otherwise go on waiting
    // for a thread with nothing left to do.
    ended_ = true;
    TTransferToCore& core = core_;
    core.mainThread_.Queue([&core] { core.InstallDone(); });
  });
}

void TInstallThread::Execute() {
  // The self check reads the same file: wait for its verdict (or for a stop).
  while (!selfCheckKnown_ && !stopRequested_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Without a verdict the wait was ended by a stop. The thread then ends without an error and
  // without touching the engine.
  if (!selfCheckKnown_) return;
  if (selfCheckFailed_) {
    ReportError(bundle::kSelfCheckMessage, report::Default);
    return;
  }
  // Registered only when the real pass is about to start; the destructor of TTransferToCore
  // removes it with ClearOnStop.
  engine_.SetOnStop(shared_from_this());
  // COM is initialised per thread, so the worker needs its own pair of calls. Errors from Dispatch
  // are caught in between, so the closing call still runs after them.
  platform::System().InitializeCom();
  try {
    engine_.Dispatch(operation_, false);
  } catch (const std::exception& e) {
    ReportError(e.what(), report::Default);
  }
  platform::System().UninitializeCom();
}

// Asks the worker to end and waits for it. On the worker's own thread it only leaves the request,
// since joining itself is impossible. On the main thread it keeps running queued calls while it
// waits, and on any other thread it simply joins.
int TInstallThread::Stop(TSetupEngine& sender) {
  stopRequested_ = true;
  // An open question is answered: nobody is left to answer it.
  if (core_.questionOpen_) core_.RiseProcessErrorResult(platform::ProcessErrorResult::Abort);
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return 0;
  if (core_.mainThread_.OnMainThread()) {
    // The worker may wait for the main thread (a question, its end): run
    // what it leaves there while waiting for it.
    while (!ended_) {
      core_.mainThread_.RunQueued();
      // A call just run may have opened a new question, so the check is repeated in each round.
      if (core_.questionOpen_) core_.RiseProcessErrorResult(platform::ProcessErrorResult::Abort);
      // The short limit lets the loop notice ended_ even when no further call is queued.
      core_.mainThread_.WaitForCalls(10);
    }
  }
  thread_.join();
  return 0;
}

// ---------------------------------------------------------------------------
// TaskBarWin7

TaskBarWin7& TaskBarWin7::Instance() {
  // Never destroyed: its taskbar object must not be released after COM
  // has ended on the main thread, at the exit of the process.
  static TaskBarWin7* taskbar = new TaskBarWin7;
  return *taskbar;
}

// Creates the taskbar object on first use and keeps it. A null result is remembered too, so
// creation is tried just once and callers have to check for null.
platform::ITaskbarList* TaskBarWin7::Taskbar() {
  if (!Windows7OrNewer()) throw std::runtime_error("Only supported on Windows 7 or newer.");
  std::lock_guard<std::mutex> guard(lock_);
  if (!asked_) {
    asked_ = true;
    taskbar_ = platform::Ui().CreateTaskbarList();
  }
  return taskbar_.get();
}

void TaskBarWin7::SetProgressState(int32_t state) {
  if (Window == 0) return;
  if (platform::ITaskbarList* taskbar = Taskbar()) taskbar->SetProgressState(Window, state);
}

void TaskBarWin7::SetProgressValue(int32_t completed, int32_t total) {
  if (Window == 0) return;
  if (platform::ITaskbarList* taskbar = Taskbar())
    taskbar->SetProgressValue(Window, static_cast<uint64_t>(int64_t(completed)), static_cast<uint64_t>(int64_t(total)));
}

}  // namespace vt::uibridge
