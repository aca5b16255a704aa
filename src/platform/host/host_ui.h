// The main thread's messages on the host: a queue of the few messages the
// program uses (a wake-up, the quit message, timer ticks) and the
// terminal's input while the terminal wizard shows. The host has no
// windows and no taskbar: a timer's "window" is an entry of the queue, and
// the taskbar object cannot be made (as on a system without one).
#pragma once
#include <atomic>
#include <chrono>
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
  // The terminal wizard when standard input and output are a terminal.
  std::unique_ptr<platform::IWizardFace> CreateWizardFace(std::string& reason) override;

  HostUserInterface();
  ~HostUserInterface() override;
  // Input for the main thread besides the messages (the terminal's keys):
  // `onInput` runs inside ProcessNextMessage when `fd` is readable, when the
  // wait was interrupted by a signal (a resize of the terminal) and, with
  // `hangup` set, once when the input is gone (it is dropped then).
  // fd -1 removes it.
  void SetInput(int fd, std::function<void(bool hangup)> onInput);
  // For a signal handler (only async-signal-safe work): the wait ends and
  // the input's handler runs, as after a wait interrupted by a signal.
  void WakeFromSignal() {
    signalled_ = true;
    Signal();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
    std::shared_ptr<std::function<void()>> tick;
  };
  class TimerHandle;
  void StopTimer(uint64_t id);

  void Signal();
  void Drain();

  std::mutex mutex_;
  // The wait is a poll() of this pipe (written to by every post) and of the
  // input, so that keys and posted messages both end it.
  int wakeRead_ = -1, wakeWrite_ = -1;
  int inputFd_ = -1;
  std::shared_ptr<std::function<void(bool)>> onInput_;
  bool quit_ = false;
  std::atomic<bool> signalled_{false};
  bool wake_ = false;
  uint64_t nextTimer_ = 1;
  std::map<uint64_t, Timer> timers_;
};

}  // namespace vt::host
