// The main thread's messages on the host: a queue of the few messages the
// program uses (a wake-up, the quit message, timer ticks). The host has no
// windows and no taskbar: a timer's "window" is an entry of the queue, and
// the taskbar object cannot be made (as on a system without one).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui.h"

namespace vt::host {

class HostUserInterface : public platform::IUserInterface {
 public:
  // Messages come in the order Windows hands them out: posted ones (the
  // wake-up) first, then the quit message, then due timers.
  bool ProcessNextMessage() override;
  void PostQuit() override;
  void WakeMainThread() override;
  std::unique_ptr<platform::ITimer> StartTimer(uint32_t periodMs, std::function<void()> onTick) override;
  std::unique_ptr<platform::ITaskbarList> CreateTaskbarList() override { return nullptr; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
    std::shared_ptr<std::function<void()>> tick;
  };
  class TimerHandle;
  void StopTimer(uint64_t id);

  std::mutex mutex_;
  std::condition_variable posted_;
  bool quit_ = false;
  bool wake_ = false;
  uint64_t nextTimer_ = 1;
  std::map<uint64_t, Timer> timers_;
};

}  // namespace vt::host
