// Arbitrary encoded content streams, handed over in pieces: the block stream
// decoder must never crash, hang, or read or write out of bounds, and it
// passes on exactly the bytes it counts as decoded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

#include "bundle/block_stream.h"

namespace {

// With `lends`, each block is decoded into a buffer of exactly the size
// asked for, so that a write past the block's end shows.
class CountingTarget : public vt::bundle::IOutStream {
 public:
  static constexpr uint64_t kEnough = 64u << 20;
  CountingTarget(uint64_t& written, bool lends) : written_(written), lends_(lends) {}
  uint8_t* Lend(uint32_t size) override {
    if (!lends_) return nullptr;
    lent_.reset(new uint8_t[size]);
    return lent_.get();
  }
  uint32_t Write(const void* data, uint32_t size) override {
    if (size > vt::bundle::kMaxBlockSize) __builtin_trap();
    if (lends_ && data != lent_.get()) __builtin_trap();
    // A few bytes may expand to gigabytes; past 64 MiB the target refuses,
    // which bounds the time one input takes.
    if (written_ + size > kEnough) throw std::runtime_error("enough");
    // Touch the first and last byte so that a bad buffer shows.
    volatile uint8_t sink = static_cast<const uint8_t*>(data)[0];
    sink = static_cast<const uint8_t*>(data)[size - 1];
    (void)sink;
    written_ += size;
    lent_.reset();
    return size;
  }

 private:
  uint64_t& written_;
  bool lends_;
  std::unique_ptr<uint8_t[]> lent_;
};

// A stream may ask to keep 32,768 copies of a whole block aside; cap the pool
// (256 MiB) so that such an input ends with std::bad_alloc instead of the
// fuzzer's memory limit.
class CappedPool : public vt::bundle::TMemoryManager {
 protected:
  uint8_t* AllocatePage() override {
    if (++pages_ > 256) throw std::bad_alloc();
    return TMemoryManager::AllocatePage();
  }

 private:
  int pages_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size in its low seven bits (0: everything
  // at once) and whether the target lends its buffers in the top bit.
  const size_t piece = (data[0] & 0x7F) == 0 ? size : (data[0] & 0x7F);
  const bool lends = (data[0] & 0x80) != 0;
  ++data;
  --size;
  uint64_t written = 0;
  vt::bundle::TSReader reader(std::make_unique<CountingTarget>(written, lends), std::make_unique<CappedPool>());
  try {
    for (size_t pos = 0; pos < size;) {
      const size_t n = size - pos < piece ? size - pos : piece;
      if (reader.Write(data + pos, uint32_t(n)) != n) __builtin_trap();
      pos += n;
    }
  } catch (const std::runtime_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (reader.Position() != written && written + vt::bundle::kMaxBlockSize <= CountingTarget::kEnough) __builtin_trap();
  return 0;
}
