// Hands the bytes the extraction module writes to a worker thread, which
// passes them on in order to the target (the block stream decoder and the
// file writer behind it), so that decoding and writing the files overlap the
// module's own decryption and decompression.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bundle/streams.h"

namespace vt::bundle {

class TPipelinedOutStream final : public IOutStream {
 public:
  // At most `depth` chunks of `chunkSize` bytes wait for the worker.
  explicit TPipelinedOutStream(IOutStream& target, uint32_t chunkSize = 4u << 20, size_t depth = 3);
  ~TPipelinedOutStream() override;
  TPipelinedOutStream(const TPipelinedOutStream&) = delete;
  TPipelinedOutStream& operator=(const TPipelinedOutStream&) = delete;

  // Takes every byte (copied) while the target has not failed; 0 once it has,
  // so the module stops.
  uint32_t Write(const void* data, uint32_t size) override;
  // Waits until every byte taken has reached the target. False when the
  // target took fewer bytes than it was offered or raised (the exception's
  // message has been reported).
  bool Finish();

 private:
  void Run();
  void Hand(std::unique_lock<std::mutex>& lock);

  IOutStream& target_;
  const uint32_t chunkSize_;
  const size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  std::vector<uint8_t> filling_;
  bool closed_ = false;
  bool failed_ = false;
  bool finished_ = false;
  std::thread worker_;
};

}  // namespace vt::bundle
