/*
 * Runs the main thread's message loop on a poll() of a pipe and an optional input descriptor.
 * PostQuit, WakeMainThread, StartTimer and SetInput change the state under the mutex and then
 * write a byte to the pipe, so a wait already in progress ends and the loop looks at the state
 * again. ProcessNextMessage handles one event per call and runs ticks and input handlers with the
 * mutex released, so they may post, start or stop timers and replace the input.
 */
#include "platform/host/host_ui.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/host/terminal_wizard.h"

namespace vt::host {

// The timer lives as long as this handle. The handle keeps a reference to the queue, so the queue
// must outlive it.
class HostUserInterface::TimerHandle : public platform::ITimer {
 public:
  TimerHandle(HostUserInterface& owner, uint64_t id) : owner_(owner), id_(id) {}
  ~TimerHandle() override { owner_.StopTimer(id_); }

 private:
  HostUserInterface& owner_;
  uint64_t id_;
};

HostUserInterface::HostUserInterface() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create the message pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
}

HostUserInterface::~HostUserInterface() {
  close(wakeRead_);
  close(wakeWrite_);
}

void HostUserInterface::Signal() {
  const char byte = 1;
  // A full pipe already wakes the wait.
  [[maybe_unused]] ssize_t written = write(wakeWrite_, &byte, 1);
}

void HostUserInterface::Drain() {
  char buffer[64];
  while (read(wakeRead_, buffer, sizeof buffer) > 0) {
  }
}

bool HostUserInterface::ProcessNextMessage() {
  for (;;) {
    int timeout = -1;
    int inputFd;
    // This share keeps the handler alive while it runs, even when it replaces itself through
    // SetInput.
    std::shared_ptr<std::function<void(bool)>> onInput;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_) {
        wake_ = false;
        return true;
      }
      if (quit_) {
        quit_ = false;
        return false;
      }
      Timer* next = nullptr;
      for (auto& [id, timer] : timers_)
        if (!next || timer.due < next->due) next = &timer;
      const auto now = Clock::now();
      if (next && next->due <= now) {
        // One message for a timer however late it is, as Windows does.
        next->due = now + next->period;
        // A tick may destroy its own handle, and StopTimer then takes the mutex and erases the map
        // entry. Hence the share of the function and the unlock before the call.
        std::shared_ptr<std::function<void()>> tick = next->tick;
        lock.unlock();
        (*tick)();
        return true;
      }
      // Rounded up to whole milliseconds: 200 us left plus 999 gives 1 ms. Rounding down would
      // give 0 and spin until the timer is due.
      if (next)
        timeout = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(next->due - now + std::chrono::microseconds(999))
                .count());
      inputFd = inputFd_;
      onInput = onInput_;
    }
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {inputFd, POLLIN, 0}};
    const int ready = poll(fds, onInput ? 2 : 1, timeout);
    if (ready < 0 && errno == EINTR && onInput) {
      (*onInput)(false);
      return true;
    }
    if (onInput && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      // What is left is read, then the input is gone for good (a terminal
      // that hung up stays readable for ever).
      if (fds[1].revents & POLLIN) (*onInput)(false);
      // Removed before the hangup call, so an input that the handler installs there stays.
      SetInput(-1, nullptr);
      (*onInput)(true);
      return true;
    }
    if (onInput && (fds[1].revents & POLLIN)) {
      (*onInput)(false);
      return true;
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      // Emptied before signalled_ is read: a signal that comes later leaves a new byte and ends
      // the next wait.
      Drain();
      // A wake-up from a signal handler: the input's handler looks at what
      // it caught.
      if (signalled_.exchange(false) && onInput) {
        (*onInput)(false);
        return true;
      }
    }
  }
}

void HostUserInterface::SetInput(int fd, std::function<void(bool)> onInput) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    inputFd_ = onInput ? fd : -1;
    onInput_ = onInput ? std::make_shared<std::function<void(bool)>>(std::move(onInput)) : nullptr;
  }
  Signal();
}

void HostUserInterface::PostQuit() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    quit_ = true;
  }
  Signal();
}

void HostUserInterface::WakeMainThread() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    wake_ = true;
  }
  Signal();
}

std::unique_ptr<platform::ITimer> HostUserInterface::StartTimer(uint32_t periodMs, std::function<void()> onTick) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    id = nextTimer_++;
    // A period of 0 would leave the timer due at every look.
    const auto period = std::chrono::milliseconds(periodMs ? periodMs : 1);
    timers_[id] = Timer{period, Clock::now() + period, std::make_shared<std::function<void()>>(std::move(onTick))};
  }
  Signal();
  return std::make_unique<TimerHandle>(*this, id);
}

void HostUserInterface::StopTimer(uint64_t id) {
  std::lock_guard<std::mutex> guard(mutex_);
  timers_.erase(id);
}

std::unique_ptr<platform::IWizardFace> HostUserInterface::CreateWizardFace(std::string& reason) {
  return CreateTerminalWizard(*this, reason);
}

}  // namespace vt::host
