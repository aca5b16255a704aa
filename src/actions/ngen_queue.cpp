#include "actions/ngen_queue.h"

#include <atomic>
#include <map>

#include "actions/processes.h"
#include "platform/platform.h"

namespace vt::actions {

namespace {

constexpr intptr_t kEmpty = -1;
std::atomic<TNgenQueue*> g_current{nullptr};

// The machine's processes, started through StartApp; a handle names the
// process object. The platform waits on one process at a time, so waiting
// for any of several looks at each in turn for a moment.
class StartedProcesses : public INgenProcesses {
 public:
  intptr_t Start(const std::string& exe, const std::string& args) override {
    std::unique_ptr<platform::IProcess> process = StartApp(exe, args);
    if (!process) return kEmpty;
    std::lock_guard<std::mutex> guard(mutex_);
    intptr_t handle = next_++;
    processes_[handle] = std::move(process);
    return handle;
  }

  void WaitAny(const std::vector<intptr_t>& handles) override {
    for (;;) {
      for (intptr_t h : handles) {
        platform::IProcess* process = Find(h);
        if (!process || process->Wait(handles.size() > 1 ? 10 : platform::WaitInfinite)) return;
      }
    }
  }

  bool Ended(intptr_t handle) override {
    platform::IProcess* process = Find(handle);
    return !process || process->Wait(0);
  }

  // Closes what the setup holds of the process; the process goes on.
  void Close(intptr_t handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    processes_.erase(handle);
  }

 private:
  platform::IProcess* Find(intptr_t handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = processes_.find(handle);
    return it == processes_.end() ? nullptr : it->second.get();
  }

  std::mutex mutex_;
  std::map<intptr_t, std::unique_ptr<platform::IProcess>> processes_;
  intptr_t next_ = 1;
};

}  // namespace

INgenProcesses& SystemNgenProcesses() {
  static StartedProcesses processes;
  return processes;
}

TNgenQueue::TNgenQueue(std::string ngenPath, INgenProcesses& processes)
    : ngenPath_(std::move(ngenPath)), processes_(processes) {
  for (intptr_t& slot : slots_) slot = kEmpty;
  g_current = this;
  worker_ = std::thread([this] { Run(); });
}

TNgenQueue::~TNgenQueue() {
  WaitFor();
  TNgenQueue* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

TNgenQueue* TNgenQueue::Current() { return g_current; }

void TNgenQueue::Add(const std::string& command) {
  std::lock_guard<std::mutex> guard(mutex_);
  commands_.push_back(command);
  raised_ = true;
  signal_.notify_one();
}

void TNgenQueue::Abort() {
  std::lock_guard<std::mutex> guard(mutex_);
  taken_ = commands_.size();
  commands_.push_back(std::string());
  raised_ = true;
  signal_.notify_one();
}

void TNgenQueue::WaitFor() {
  if (worker_.joinable()) worker_.join();
}

void TNgenQueue::Run() {
  size_t takenInTotal = 0;
  for (;;) {
    std::string command;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Wait while every entry has been taken.
      while (taken_ >= commands_.size()) {
        raised_ = false;
        signal_.wait(lock, [this] { return raised_; });
      }
      command = commands_[taken_++];
      takenInTotal = taken_;
    }
    if (command.empty()) break;

    auto full = [this] {
      for (intptr_t slot : slots_)
        if (slot == kEmpty) return false;
      return true;
    };
    while (full()) {
      processes_.WaitAny(std::vector<intptr_t>(std::begin(slots_), std::end(slots_)));
      for (intptr_t& slot : slots_) {
        if (processes_.Ended(slot)) {
          processes_.Close(slot);
          slot = kEmpty;
        }
      }
    }
    intptr_t process = processes_.Start(ngenPath_, command);
    for (intptr_t& slot : slots_) {
      if (slot == kEmpty) {
        slot = process;
        break;
      }
    }
  }

  // Wait for every process still running, then free the slots.
  for (intptr_t& slot : slots_) {
    if (slot == kEmpty) continue;
    while (!processes_.Ended(slot)) processes_.WaitAny({slot});
    processes_.Close(slot);
    slot = kEmpty;
  }
  // At least one command besides the ending empty text: let ngen work off its own queue.
  if (takenInTotal > 1) {
    intptr_t last = processes_.Start(ngenPath_, "eqi 2");
    if (last != kEmpty) processes_.Close(last);
  }
}

}  // namespace vt::actions
