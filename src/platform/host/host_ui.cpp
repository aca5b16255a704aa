#include "platform/host/host_ui.h"

namespace vt::host {

class HostUserInterface::TimerHandle : public platform::ITimer {
 public:
  TimerHandle(HostUserInterface& owner, uint64_t id) : owner_(owner), id_(id) {}
  ~TimerHandle() override { owner_.StopTimer(id_); }

 private:
  HostUserInterface& owner_;
  uint64_t id_;
};

bool HostUserInterface::ProcessNextMessage() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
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
    if (next && next->due <= Clock::now()) {
      // One message for a timer however late it is, as Windows does.
      next->due = Clock::now() + next->period;
      std::shared_ptr<std::function<void()>> tick = next->tick;
      lock.unlock();
      (*tick)();
      return true;
    }
    if (next)
      posted_.wait_until(lock, next->due);
    else
      posted_.wait(lock);
  }
}

void HostUserInterface::PostQuit() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    quit_ = true;
  }
  posted_.notify_all();
}

void HostUserInterface::WakeMainThread() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    wake_ = true;
  }
  posted_.notify_all();
}

std::unique_ptr<platform::ITimer> HostUserInterface::StartTimer(uint32_t periodMs, std::function<void()> onTick) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    id = nextTimer_++;
    const auto period = std::chrono::milliseconds(periodMs ? periodMs : 1);
    timers_[id] = Timer{period, Clock::now() + period, std::make_shared<std::function<void()>>(std::move(onTick))};
  }
  posted_.notify_all();
  return std::make_unique<TimerHandle>(*this, id);
}

void HostUserInterface::StopTimer(uint64_t id) {
  std::lock_guard<std::mutex> guard(mutex_);
  timers_.erase(id);
}

}  // namespace vt::host
