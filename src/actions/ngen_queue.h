// The native image queue: a worker thread that runs the queued ngen.exe
// commands, at most eight processes at the same time, and when it has run at
// least one asks ngen once more to work off its own queue ("eqi 2").
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::actions {

// How the queue starts and watches its processes. A handle is what StartApp
// gives; -1 is the invalid handle.
class INgenProcesses {
 public:
  virtual ~INgenProcesses() = default;
  // Starts `exe` with `args` without waiting (StartApp); -1 when it cannot start.
  virtual intptr_t Start(const std::string& exe, const std::string& args) = 0;
  // Blocks until at least one of the processes has ended.
  virtual void WaitAny(const std::vector<intptr_t>& handles) = 0;
  // Whether the process has ended (a wait with no time).
  virtual bool Ended(intptr_t handle) = 0;
  virtual void Close(intptr_t handle) = 0;
};

// The processes of the machine, through StartApp.
INgenProcesses& SystemNgenProcesses();

class TNgenQueue {
 public:
  static constexpr int kSlots = 8;

  // Stores the ngen.exe path, sets the process-wide reference and starts the worker.
  explicit TNgenQueue(std::string ngenPath, INgenProcesses& processes = SystemNgenProcesses());
  // Waits for the worker when it still runs, then clears the process-wide reference.
  ~TNgenQueue();
  TNgenQueue(const TNgenQueue&) = delete;
  TNgenQueue& operator=(const TNgenQueue&) = delete;

  // Appends a command; the empty text ends the queue.
  void Add(const std::string& command);
  // Marks every queued command as taken and ends the queue.
  void Abort();
  // Waits until the worker has ended (after the empty text).
  void WaitFor();

  const std::string& NgenPath() const { return ngenPath_; }

  // The queue that exists now, or null.
  static TNgenQueue* Current();

 private:
  void Run();

  std::string ngenPath_;
  INgenProcesses& processes_;
  std::mutex mutex_;
  std::condition_variable signal_;
  bool raised_ = false;
  std::vector<std::string> commands_;  // guarded by mutex_
  size_t taken_ = 0;                   // guarded by mutex_
  intptr_t slots_[kSlots];
  std::thread worker_;
};

}  // namespace vt::actions
