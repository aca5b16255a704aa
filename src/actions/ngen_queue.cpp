#include "actions/ngen_queue.h"

#include <atomic>

namespace vt::actions {

namespace {

constexpr intptr_t kEmpty = -1;
std::atomic<TNgenQueue*> g_current{nullptr};

}  // namespace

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
