// What the running operation passes to the wizard: progress through the
// timer, the retry question, the status texts; the main thread's queue; the
// hosting steps of the wizard and their log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/platform.h"
#include "setup/engine.h"
#include "support/recording_platform.h"
#include "uibridge/main_thread.h"
#include "uibridge/transfer_to_core.h"
#include "uibridge/wizard_run.h"

using namespace vt;
using namespace vt::uibridge;
using platform::ProcessErrorResult;
using platform::ProcessErrorType;

namespace {

// A wizard that writes down what it is told.
class RecordingUi : public platform::ITransferToUI {
 public:
  // The comma expression records the call first and then yields 0, so the one-line body also
  // serves a method that has to return a value.
  uintptr_t Show(platform::ITransferToCore&) override { return Add("Show"), 0; }
  void SetProgressInstall(int32_t value, int32_t maxValue) override {
    Add(vt::Format("SetProgressInstall(%d, %d)", value, maxValue));
  }
  void SetProgressDownload(int32_t value, int32_t maxValue) override {
    Add(vt::Format("SetProgressDownload(%d, %d)", value, maxValue));
  }
  void ValidateBeforeInstallFinish() override { Add("ValidateBeforeInstallFinish"); }
  void Finish() override { Add("Finish"); }
  void RiseCriticalError(const std::string& text) override { Add("RiseCriticalError(" + text + ")"); }
  void RiseProcessError(ProcessErrorType error) override {
    Add(vt::Format("RiseProcessError(%d)", static_cast<int>(error)));
    // The hook runs after Add has released the mutex, so a test may call back into the core from
    // here, and that may record further calls, without locking the same std::mutex twice. An unset
    // hook is skipped.
    if (onProcessError) onProcessError();
  }
  void SetProgress(platform::ProgressAction, int32_t, int32_t) override { Add("SetProgress"); }
  void SetBanner(const std::vector<uint8_t>&) override { Add("SetBanner"); }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
  }
  std::function<void()> onProcessError;

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The main thread's messages for a test that runs the queue itself.
class QuietUserInterface : public platform::IUserInterface {
 public:
  bool ProcessNextMessage() override { return false; }
  void PostQuit() override { ++quits; }
  void WakeMainThread() override { ++wakes; }
  std::unique_ptr<platform::ITimer> StartTimer(uint32_t, std::function<void()>) override {
    // The callback is dropped, so no tick arrives by itself; the tests call TimerTick where they
    // want one.
    return std::make_unique<platform::ITimer>();
  }
  std::unique_ptr<platform::ITaskbarList> CreateTaskbarList() override { return nullptr; }
  // Atomic because a wake-up can come from a worker thread while the main thread runs the test.
  std::atomic<int> quits{0}, wakes{0};
};

class Operation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core is built on *engine_, so the engine has to exist first; TearDown releases the two
    // in the opposite order.
    engine_ = std::make_unique<setup::TSetupEngine>();
    core_ = std::make_unique<TTransferToCore>(*engine_, ui_, system_, queue_);
  }
  void TearDown() override {
    core_.reset();
    engine_.reset();
  }

  // Runs `work` on another thread while this (main) thread runs what it
  // queues; the result of `work`.
  template <class Work>
  auto OnWorker(Work work) {
    // launch::async forces a real second thread. A deferred task would make wait_for answer
    // `deferred` on each pass, never `ready`, and the loop below would not end.
    auto result = std::async(std::launch::async, work);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      // The short limit lets the loop look at the future again when the work ends without having
      // queued anything.
      queue_.WaitForCalls(10);
      queue_.RunQueued();
    }
    return result.get();
  }

  test::ScopedRecordingPlatform recording_;
  RecordingUi ui_;
  QuietUserInterface system_;
  // Built from system_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  TMainThreadQueue queue_{system_};
  std::unique_ptr<setup::TSetupEngine> engine_;
  std::unique_ptr<TTransferToCore> core_;
};

TEST_F(Operation, DownloadProgressIsShownInBytesFromTheFirstToTheLastPiece) {
  core_->SelfCheckEnded(false);
  core_->DownloadProgress(3, 0);
  core_->TimerTick();
  // The total counts MiB and the position counts pieces of 128 KiB: 3 * 1048576 = 3145728 and 24 *
  // 131072 = 3145728, so the last piece lands exactly on the maximum. The 24 reports lie between
  // two ticks and give a single call.
  for (int piece = 1; piece <= 24; ++piece) core_->DownloadProgress(3, piece);
  core_->TimerTick();
  EXPECT_EQ(ui_.Calls(), (std::vector<std::string>{"SetProgressDownload(0, 3145728)",
                                                   "SetProgressDownload(3145728, 3145728)"}));
}

TEST_F(Operation, OnlyTheLatestValuesReachTheWizardAndOnlyWhenTheyChanged) {
  core_->SelfCheckEnded(false);
  // InstallProgress takes the maximum first, while the wizard gets the value first: (10, 2)
  // arrives as SetProgressInstall(2, 10).
  core_->InstallProgress(10, 1);
  core_->InstallProgress(10, 2);
  core_->TimerTick();
  core_->TimerTick();              // nothing new
  core_->InstallProgress(10, 2);  // the same values again
  core_->TimerTick();
  EXPECT_EQ(ui_.Calls(), (std::vector<std::string>{"SetProgressInstall(2, 10)"}));
}

TEST_F(Operation, InstallProgressWaitsForTheSelfCheckWhileTheDownloadIsShown) {
  core_->InstallProgress(10, 1);
  // Four pieces of 128 KiB are 524288 bytes, out of 2 MiB = 2097152. After the self check the same
  // download values are expected once more, next to the new install values.
  core_->DownloadProgress(2, 4);
  core_->TimerTick();
  EXPECT_EQ(ui_.Calls(), (std::vector<std::string>{"SetProgressDownload(524288, 2097152)"}));
  ui_.Clear();
  core_->SelfCheckEnded(false);
  core_->InstallProgress(10, 2);
  core_->TimerTick();
  EXPECT_EQ(ui_.Calls(), (std::vector<std::string>{"SetProgressDownload(524288, 2097152)", "SetProgressInstall(2, 10)"}));
}

TEST_F(Operation, TheRetryQuestionIsAskedOnTheMainThreadAndAnswered) {
  struct Case {
    ProcessErrorResult answer;
    int retry;
  };
  for (const Case c : {Case{ProcessErrorResult::Continue, 1}, Case{ProcessErrorResult::Abort, 0}}) {
    ui_.Clear();
    std::thread::id askedOn;
    ui_.onProcessError = [&] {
      askedOn = std::this_thread::get_id();
      // The progress is frozen while the question is open.
      core_->TimerTick();
      // The answer is given from inside RiseProcessError, before that call returns, so
      // RetryQuestion has to accept a result that comes this early.
      core_->RiseProcessErrorResult(c.answer);
    };
    // Leaves a value pending, so that the tick inside the question has something it could show;
    // the expected list holds the question alone.
    core_->DownloadProgress(1, 1);
    const int retry = OnWorker([&] { return core_->RetryQuestion(); });
    EXPECT_EQ(retry, c.retry);
    EXPECT_EQ(askedOn, std::this_thread::get_id());
    EXPECT_EQ(ui_.Calls(), (std::vector<std::string>{"RiseProcessError(1)"}));
  }
}

TEST_F(Operation, AfterTerminateTheRetryQuestionIsAnsweredAbortWithoutAsking) {
  engine_->Terminated = true;
  EXPECT_EQ(OnWorker([&] { return core_->RetryQuestion(); }), 0);
  EXPECT_TRUE(ui_.Calls().empty());
}

TEST_F(Operation, FinishRecordsAnUnfinishedOperationTerminatesAndQuits) {
  core_->Finish();
  EXPECT_TRUE(engine_->Terminated);
  EXPECT_EQ(system_.quits, 1);
  const auto errors = base::TTraceLog::Instance().ErrorList();
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Installation Aborted"), errors.end());
  EXPECT_TRUE(recording_.System().Messages().empty());  // recorded, no box
}

TEST(StatusText, KindsAndTermination) {
  struct Case {
    uint8_t kind;
    const char* text;
    bool terminated;
    const char* expected;
  };
  const Case cases[] = {
      {0, "x", false, "Setup is gathering information"},
      {1, "a.dll", false, "Copying file: a.dll"},
      {2, "a.dll", false, "Extracting file: a.dll"},
      {3, "a.dll", false, "Deleting file: a.dll"},
      {4, "Run tool", false, "Run tool"},
      {5, "x", false, "Updating the Programs menu"},
      {6, "Grid", false, "Updating the Global Assembly Cache for Grid"},
      {7, "Toolbox", false, "Toolbox"},
      {8, "x", false, "Deleting Setup"},
      {9, "Grid", false, "Creating Grid"},
      {10, "Grid", false, "Deleting Grid"},
      {2, "a.dll", true, "Terminating"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TTransferToCore::StatusText(setup::TSetupMessage(c.kind, c.text), c.terminated), c.expected)
        << int(c.kind);
}

TEST(MainThreadQueue, SynchronizeRunsOnTheMainThreadAndPassesFailuresBack) {
  QuietUserInterface system;
  TMainThreadQueue queue(system);
  std::thread::id ranOn;
  auto worker = std::async(std::launch::async, [&] {
    queue.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    try {
      // Thrown while the main thread runs the queue, yet it must surface in the worker's own try
      // block and must not escape from the loop below.
      queue.Synchronize([] { throw std::runtime_error("broken"); });
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  });
  // Synchronize needs this thread to run the queue; a plain get() here would leave both threads
  // waiting for each other.
  while (worker.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    queue.WaitForCalls(10);
    queue.RunQueued();
  }
  EXPECT_EQ(worker.get(), "broken");
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // One wake-up for each of the two Synchronize calls is the minimum; more are allowed.
  EXPECT_GE(system.wakes, 2);
}

}  // namespace
