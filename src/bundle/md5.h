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
  // Goes on from the state left after `length` bytes (a multiple of 64).
  TMD5(const uint32_t (&state)[4], uint64_t length);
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

// How many messages this processor hashes side by side: 16 with AVX-512F, 8
// with AVX2, otherwise 1. Callers that can gather that many messages before
// they need the digests save most of the hashing time.
size_t MD5Lanes();

// The digests of `count` messages (data[i], sizes[i]) into digests[i], the
// messages hashed side by side in groups of `lanes` (1, 8 or 16; more than
// the processor has are not used).
void MD5Many(const uint8_t* const* data, const size_t* sizes, size_t count, TMD5Digest* digests,
             size_t lanes = MD5Lanes());

// Lower-case hexadecimal form of a digest (for log lines and tests).
std::string DigestToHex(const TMD5Digest& digest);

}  // namespace vt::bundle
