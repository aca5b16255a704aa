// MD5 message digest (RFC 1321): the container digest of a setup file and the
// digests of the 1 MiB blocks of a downloaded data file.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vt::bundle {

using TMD5Digest = std::array<uint8_t, 16>;

// Incremental digest: Update any number of times, then Final once.
class TMD5 {
 public:
  TMD5();
  void Update(const void* data, size_t size);
  TMD5Digest Final();

 private:
  // Runs the compression function over `count` 64-byte blocks.
  void Transform(const uint8_t* blocks, size_t count);

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes hashed so far
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

TMD5Digest MD5(const void* data, size_t size);

// Lower-case hexadecimal form of a digest (for log lines and tests).
std::string DigestToHex(const TMD5Digest& digest);

}  // namespace vt::bundle
