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
};

}  // namespace vt::bundle
