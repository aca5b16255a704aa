#include "bundle/pipelined_stream.h"

#include <cstring>
#include <exception>

#include "setup/trace_log.h"

namespace vt::bundle {

TPipelinedOutStream::TPipelinedOutStream(IOutStream& target, uint32_t chunkSize, size_t depth)
    : target_(target), chunkSize_(chunkSize), depth_(depth) {
  filling_.reserve(chunkSize_);
  worker_ = std::thread([this] { Run(); });
}

TPipelinedOutStream::~TPipelinedOutStream() { Finish(); }

void TPipelinedOutStream::Hand(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return queue_.size() < depth_ || failed_; });
  if (failed_) {
    filling_.clear();
    return;
  }
  queue_.push_back(std::move(filling_));
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    filling_ = std::vector<uint8_t>();
    filling_.reserve(chunkSize_);
  }
  filling_.clear();
  changed_.notify_all();
}

uint32_t TPipelinedOutStream::Write(const void* data, uint32_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_ || closed_) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t taken = 0;
  while (taken < size) {
    const uint32_t room = chunkSize_ - static_cast<uint32_t>(filling_.size());
    const uint32_t n = std::min(room, size - taken);
    filling_.insert(filling_.end(), bytes + taken, bytes + taken + n);
    taken += n;
    if (filling_.size() == chunkSize_) {
      Hand(lock);
      if (failed_) return 0;
    }
  }
  return size;
}

void TPipelinedOutStream::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return;  // closed and drained
    std::vector<uint8_t> chunk = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    const bool skip = failed_;
    lock.unlock();
    bool ok = true;
    if (!skip) {
      try {
        ok = target_.Write(chunk.data(), static_cast<uint32_t>(chunk.size())) == chunk.size();
      } catch (const std::exception& e) {
        setup::ReportError(e.what());
        ok = false;
      } catch (...) {
        setup::ReportError("Write failed");
        ok = false;
      }
    }
    lock.lock();
    if (!ok) failed_ = true;
    chunk.clear();
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
  }
}

bool TPipelinedOutStream::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!finished_) {
    finished_ = true;
    if (!filling_.empty() && !failed_) Hand(lock);
    closed_ = true;
    changed_.notify_all();
    lock.unlock();
    if (worker_.joinable()) worker_.join();
    lock.lock();
  }
  return !failed_;
}

}  // namespace vt::bundle
