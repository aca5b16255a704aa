// The native image queue: eight slots, the final "eqi 2", abort.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "actions/ngen_queue.h"

namespace vt::actions {
namespace {

// Processes that run until the test lets them end (or end by themselves
// after a few milliseconds), counting how many run at once.
class Processes : public INgenProcesses {
 public:
  explicit Processes(int lifetimeMs) : lifetimeMs_(lifetimeMs) {}
  ~Processes() override {
    for (auto& t : timers_) t.join();
  }

  intptr_t Start(const std::string& exe, const std::string& args) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (args == "fail") return -1;
    started.push_back(args);
    intptr_t handle = next_++;
    running_[handle] = true;
    ++now;
    if (args != "eqi 2") most = std::max(most, now);
    if (args == "eqi 2") eqiWhileRunning = now - 1;
    timers_.emplace_back([this, handle] {
      std::this_thread::sleep_for(std::chrono::milliseconds(lifetimeMs_));
      std::lock_guard<std::mutex> guard(mutex_);
      running_[handle] = false;
      --now;
      changed_.notify_all();
    });
    return handle;
  }
  void WaitAny(const std::vector<intptr_t>& handles) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      for (intptr_t h : handles)
        if (!running_[h]) return true;
      return false;
    });
  }
  bool Ended(intptr_t handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return !running_[handle];
  }
  void Close(intptr_t handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++closed;
  }

  std::vector<std::string> started;
  int now = 0, most = 0, closed = 0;
  int eqiWhileRunning = -1;  // processes of the queue still running when "eqi 2" started

 private:
  int lifetimeMs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<intptr_t, bool> running_;
  intptr_t next_ = 1;
  std::vector<std::thread> timers_;
};

TEST(NgenQueue, RunsAtMostEightAtOnceThenEqiOnce) {
  struct Case {
    int commands;
    int failing;  // of them, commands that cannot start
    bool eqi;
  } cases[] = {{20, 0, true}, {8, 0, true}, {1, 0, true}, {0, 0, false}, {3, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    Processes processes(30);
    {
      TNgenQueue queue("C:\\Fw\\ngen.exe", processes);
      EXPECT_EQ(TNgenQueue::Current(), &queue);
      for (int i = 0; i < c.commands; ++i) queue.Add(i < c.failing ? "fail" : "install " + std::to_string(i));
      queue.Add("");
      queue.WaitFor();
    }
    EXPECT_EQ(TNgenQueue::Current(), nullptr);
    int ran = c.commands - c.failing;
    EXPECT_EQ(processes.most, std::min(ran, 8)) << "never more than eight at once";
    ASSERT_EQ(processes.started.size(), static_cast<size_t>(ran + (c.eqi ? 1 : 0)));
    if (c.eqi) {
      EXPECT_EQ(processes.started.back(), "eqi 2");
      EXPECT_EQ(processes.eqiWhileRunning, 0) << "eqi 2 starts after every command has ended";
      for (size_t i = 0; i + 1 < processes.started.size(); ++i) EXPECT_NE(processes.started[i], "eqi 2");
    }
    EXPECT_EQ(processes.closed, static_cast<int>(processes.started.size()));
  }
}

TEST(NgenQueue, CommandsAddedWhileItWaitsAreRunInOrder) {
  Processes processes(1);
  TNgenQueue queue("ngen.exe", processes);
  queue.Add("a");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker waits for the signal again
  queue.Add("b");
  queue.Add("");
  queue.WaitFor();
  EXPECT_EQ(processes.started, (std::vector<std::string>{"a", "b", "eqi 2"}));
}

TEST(NgenQueue, AbortDropsWhatIsQueued) {
  Processes processes(50);
  TNgenQueue queue("ngen.exe", processes);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The worker may have taken the first command already; none of the rest starts.
  for (int i = 0; i < 30; ++i) queue.Add("c" + std::to_string(i));
  queue.Abort();
  queue.WaitFor();
  int commands = 0;
  for (const auto& s : processes.started) commands += s != "eqi 2";
  EXPECT_LE(commands, 9);
  EXPECT_LE(processes.most, 8);
}

}  // namespace
}  // namespace vt::actions
