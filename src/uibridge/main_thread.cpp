/*
 * Carries calls from other threads to the main thread. A call is appended to a deque under the
 * queue's mutex, and both a condition variable and a wake-up of the main thread announce it. The
 * message loop drains the deque after each message, while Synchronize blocks its caller on a
 * separate outcome record until the main thread has filled it in.
 */
#include "uibridge/main_thread.h"

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>

#include "platform/platform.h"

namespace vt::uibridge {

void TMainThreadQueue::Queue(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(std::move(call));
  }
  queued_.notify_all();
  system_.WakeMainThread();
}

void TMainThreadQueue::Synchronize(std::function<void()> call) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;
  };
  auto outcome = std::make_shared<Outcome>();
  // An exception is caught inside the queued call, so it reaches the waiting thread and does not
  // break off RunQueued on the main thread.
  Queue([outcome, call = std::move(call)] {
    std::exception_ptr failure;
    try {
      call();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(outcome->mutex);
      outcome->failure = failure;
      outcome->done = true;
    }
    outcome->doneSignal.notify_all();
  });
  std::unique_lock<std::mutex> lock(outcome->mutex);
  outcome->doneSignal.wait(lock, [&] { return outcome->done; });
  if (outcome->failure) std::rethrow_exception(outcome->failure);
}

void TMainThreadQueue::RunQueued() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (calls_.empty()) return;
      // The call leaves the deque before the lock is released and runs without it, so it may queue
      // further calls; this same loop runs them too.
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
  }
}

bool TMainThreadQueue::WaitForCalls(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return queued_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !calls_.empty(); });
}

void RunMessageLoop(platform::IUserInterface& system, TMainThreadQueue& queue) {
  for (;;) {
    try {
      if (!system.ProcessNextMessage()) return;
      queue.RunQueued();
    } catch (const std::exception& e) {
      platform::System().ShowMessage(e.what(), "Error", platform::MessageIcon::Error);
    } catch (...) {
      platform::System().ShowMessage("Unknown error", "Error", platform::MessageIcon::Error);
    }
  }
}

}  // namespace vt::uibridge
