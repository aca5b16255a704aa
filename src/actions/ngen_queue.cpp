#include "actions/ngen_queue.h"

#include <atomic>
#include <map>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/platform.h"

namespace vt::actions {

namespace {

constexpr intptr_t kEmpty = -1;
std::atomic<TNgenQueue*> g_current{nullptr};

// The machine's processes, each run to its end by a thread of its own through
// the platform's run-and-wait call; a handle names that thread's record.
// Closing a handle waits for its program.
class ThreadedProcesses : public INgenProcesses {
 public:
  intptr_t Start(const std::string& exe, const std::string& args) override {
    base::Log(base::level::Value, Format("StartApp: %s %s ", exe.c_str(), args.c_str()));
    std::lock_guard<std::mutex> guard(mutex_);
    intptr_t handle = next_++;
    Running& running = running_[handle];
    running.thread = std::thread([this, handle, exe, args] {
      uint32_t exitCode = 0;
      platform::ErrorCode error = platform::System().RunProgram(exe, args, exitCode);
      if (error != platform::err::Success)
        base::Log(base::level::Value, Format("CreateProcess failed - %d", static_cast<int>(error)));
      std::lock_guard<std::mutex> guard(mutex_);
      running_[handle].ended = true;
      changed_.notify_all();
    });
    base::Log(base::level::Detail, "process created");
    return handle;
  }

  void WaitAny(const std::vector<intptr_t>& handles) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      for (intptr_t h : handles) {
        auto it = running_.find(h);
        if (it == running_.end() || it->second.ended) return true;
      }
      return handles.empty();
    });
  }

  bool Ended(intptr_t handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = running_.find(handle);
    return it == running_.end() || it->second.ended;
  }

  void Close(intptr_t handle) override {
    std::thread thread;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = running_.find(handle);
      if (it == running_.end()) return;
      thread = std::move(it->second.thread);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> guard(mutex_);
    running_.erase(handle);
  }

 private:
  struct Running {
    std::thread thread;
    bool ended = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<intptr_t, Running> running_;
  intptr_t next_ = 1;
};

}  // namespace

INgenProcesses& SystemNgenProcesses() {
  static ThreadedProcesses processes;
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
