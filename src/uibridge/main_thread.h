// Calls that other threads leave for the main thread, and the main thread's
// message loop that runs them.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/ui.h"

namespace vt::uibridge {

class TMainThreadQueue {
 public:
  // Made on the main thread, which it serves.
  explicit TMainThreadQueue(platform::IUserInterface& system)
      : system_(system), mainThread_(std::this_thread::get_id()) {}

  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  // From any thread: leaves `call` for the main thread and returns.
  void Queue(std::function<void()> call);
  // From a thread other than the main one: runs `call` on the main thread and
  // waits until it has run; what it raised is raised here.
  void Synchronize(std::function<void()> call);
  // Main thread: runs every call queued so far, in order. A call that raises
  // ends the run with its exception (the calls after it stay queued).
  void RunQueued();
  // Main thread: waits up to `milliseconds` for a call to be queued; true
  // when one is waiting.
  bool WaitForCalls(uint32_t milliseconds);

 private:
  platform::IUserInterface& system_;
  const std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> calls_;
};

// The main thread's loop: handles the next message, then runs the queued
// calls, until the quit message arrives. An exception raised in one round is
// shown in a message box with its message, and the loop goes on.
void RunMessageLoop(platform::IUserInterface& system, TMainThreadQueue& queue);

}  // namespace vt::uibridge
