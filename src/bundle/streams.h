// The small output-stream seam between the block stream decoder and whatever
// receives its decoded bytes (the split-file writer of the extraction).
#pragma once
#include <cstdint>

namespace vt::bundle {

class IOutStream {
 public:
  virtual ~IOutStream() = default;
  // Writes up to `size` bytes; returns how many were taken. Fewer than `size`
  // means the destination cannot take more (a full disk, a closed file).
  virtual uint32_t Write(const void* data, uint32_t size) = 0;
  // A buffer of at least `size` bytes for the caller to fill and then pass,
  // whole or in part from its start, to the next Write, which then takes the
  // bytes without copying them. nullptr: the stream lends no buffers.
  virtual uint8_t* Lend(uint32_t size) {
    (void)size;
    return nullptr;
  }
};

}  // namespace vt::bundle
