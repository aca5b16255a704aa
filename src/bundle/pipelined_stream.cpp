/*
 * Lets a producer write into memory while a worker thread passes the data on to a slower or faster
 * target. Bytes collect in filling_, Hand moves that chunk into a queue of at most depth_ chunks,
 * and Run writes it out and returns it through spare_ for reuse. One mutex and one condition
 * variable guard the shared state, and a failed write sets failed_ for good. The result is known
 * only after Finish, since Write reports success before the target has seen the bytes.
 */
#include "bundle/pipelined_stream.h"

#include <cstring>
#include <exception>

#include "base/trace_log.h"

namespace vt::bundle {

TPipelinedOutStream::TPipelinedOutStream(IOutStream& target, uint32_t chunkSize, size_t depth)
    : target_(target), chunkSize_(chunkSize), depth_(depth) {
  filling_ = NewChunk();
  worker_ = std::thread([this] { Run(); });
}

TPipelinedOutStream::~TPipelinedOutStream() { Finish(); }

TPipelinedOutStream::Chunk TPipelinedOutStream::NewChunk() {
  Chunk chunk;
  chunk.data.reset(new uint8_t[chunkSize_]);
  return chunk;
}

// Expects the lock held and returns with it held, but may release it while waiting for room or
// allocating. Callers must therefore test failed_ again afterwards.
void TPipelinedOutStream::Hand(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return queue_.size() < depth_ || failed_; });
  if (failed_) {
    filling_.used = 0;
    return;
  }
  queue_.push_back(std::move(filling_));
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    lock.unlock();
    Chunk chunk = NewChunk();
    lock.lock();
    filling_ = std::move(chunk);
  }
  filling_.used = 0;
  changed_.notify_all();
}

// A worker with nothing to do gets the chunk being filled once it holds a
// useful amount, so that the target starts early instead of after a whole
// chunk (and keeps up whenever it is the faster side).
bool TPipelinedOutStream::WorkerIdle() const {
  return idle_ && queue_.empty() && filling_.used >= kEagerHandSize && !failed_;
}

// Lends room for size contiguous bytes. To commit them, pass the same pointer to Write before
// anything else is written; that call then only advances the count.
uint8_t* TPipelinedOutStream::Lend(uint32_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_ || closed_ || size > chunkSize_) return nullptr;
  if (chunkSize_ - filling_.used < size) {
    Hand(lock);
    if (failed_) return nullptr;
  }
  return filling_.data.get() + filling_.used;
}

uint32_t TPipelinedOutStream::Write(const void* data, uint32_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_ || closed_) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint8_t* end = filling_.data.get() + filling_.used;
  if (bytes == end && size <= chunkSize_ - filling_.used) {
    // The lent room, filled in place.
    filling_.used += size;
    if (filling_.used == chunkSize_ || WorkerIdle()) Hand(lock);
    return failed_ ? 0 : size;
  }
  uint32_t taken = 0;
  while (taken < size) {
    const uint32_t n = std::min(chunkSize_ - filling_.used, size - taken);
    std::memcpy(filling_.data.get() + filling_.used, bytes + taken, n);
    filling_.used += n;
    taken += n;
    if (filling_.used == chunkSize_) {
      Hand(lock);
      if (failed_) return 0;
    }
  }
  if (WorkerIdle()) Hand(lock);
  return failed_ ? 0 : size;
}

void TPipelinedOutStream::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Stays true until the worker wakes, so WorkerIdle also checks for an empty queue to avoid
    // handing over twice.
    idle_ = queue_.empty();
    changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
    idle_ = false;
    if (queue_.empty()) return;  // closed and drained
    Chunk chunk = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    // After a failure the remaining chunks are drained unwritten, so Finish can still join the
    // thread.
    const bool skip = failed_;
    lock.unlock();
    bool ok = true;
    if (!skip) {
      try {
        ok = target_.Write(chunk.data.get(), chunk.used) == chunk.used;
      } catch (const std::exception& e) {
        base::ReportError(e.what());
        ok = false;
      } catch (...) {
        base::ReportError("Write failed");
        ok = false;
      }
    }
    lock.lock();
    if (!ok) failed_ = true;
    chunk.used = 0;
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
  }
}

bool TPipelinedOutStream::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!finished_) {
    finished_ = true;
    // The partly filled chunk must be queued before closed_ is set, because the worker exits once
    // it finds the stream closed and the queue empty.
    if (filling_.used > 0 && !failed_) Hand(lock);
    closed_ = true;
    changed_.notify_all();
    lock.unlock();
    if (worker_.joinable()) worker_.join();
    lock.lock();
  }
  return !failed_;
}

}  // namespace vt::bundle
