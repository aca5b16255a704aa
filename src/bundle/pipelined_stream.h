// Hands the bytes written to it to a worker thread, which passes them on in
// order to the target, so that the target's work overlaps the writer's. The
// extraction chains two: the module's output goes through one to the block
// stream decoder, and the decoder's output (decoded in place in the chunks
// it is lent) through the other to the file writer.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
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

  // Takes every byte while the target has not failed (without a copy when
  // `data` is the buffer just lent); 0 once it has, so the writer stops.
  uint32_t Write(const void* data, uint32_t size) override;
  // Room at the end of the chunk being filled (the chunk goes to the worker
  // first when it has too little); nullptr when `size` exceeds a chunk or
  // the target has failed.
  uint8_t* Lend(uint32_t size) override;
  // Waits until every byte taken has reached the target. False when the
  // target took fewer bytes than it was offered or raised (the exception's
  // message has been reported).
  bool Finish();

 private:
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    uint32_t used = 0;
  };

  static constexpr uint32_t kEagerHandSize = 256u << 10;

  void Run();
  bool WorkerIdle() const;
  void Hand(std::unique_lock<std::mutex>& lock);
  Chunk NewChunk();

  IOutStream& target_;
  const uint32_t chunkSize_;
  const size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> queue_;
  std::vector<Chunk> spare_;
  Chunk filling_;  // touched by the writing thread only
  bool closed_ = false;
  bool failed_ = false;
  bool finished_ = false;
  bool idle_ = false;  // the worker waits for a chunk
  std::thread worker_;
};

}  // namespace vt::bundle
