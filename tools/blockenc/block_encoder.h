// The builder's long-range deduplicating encoder of the archive's content
// item. It finds byte runs that repeat anywhere earlier in the stream (a
// rolling hash over the whole input, sampled where the content decides, so
// both copies of a run are sampled at the same places) and writes the block
// stream the setup program decodes: every match is stored at its source, in
// the source's own block, with the forward distance to where it appears again.
//
// Rules the output keeps, so that the decoder accepts it:
// - blocks of at most 8 MiB decoded bytes, each with at most 32,768 match
//   entries (sorted by source) and at most 8 MiB of literals;
// - a match's source lies inside one block, its destination inside one
//   (the same or a later) block, after the source; destinations never overlap;
// - among several earlier copies the latest is taken, so the decoder keeps a
//   far match's bytes aside for the shortest time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vt::blockenc {

struct EncoderOptions {
  uint16_t minMatchLength = 64;   // shortest match worth an entry
  uint32_t blockSize = 8388608;   // decoded bytes per block, 1 .. 8 MiB
  bool longHeader = true;         // 16-byte stream header (else the 2-byte one)
  uint32_t maxEntriesPerBlock = 32768;
  // log2 of the hash table's slots (8 bytes each); 0 chooses from the input
  // size, between 2^12 and 2^24.
  uint32_t hashBits = 0;
};

struct EncoderStats {
  uint64_t inputBytes = 0;
  uint64_t outputBytes = 0;
  uint64_t blocks = 0;
  uint64_t matches = 0;
  uint64_t matchedBytes = 0;
  uint64_t farMatches = 0;       // destination in a later block than the source
  uint64_t farMatchedBytes = 0;
};

// Receives the encoded stream piece by piece.
using ByteSink = std::function<void(const uint8_t* data, size_t size)>;

// Encodes `size` bytes (less than 4 GiB; larger inputs throw
// std::length_error; bad options throw std::invalid_argument).
EncoderStats Encode(const uint8_t* data, size_t size, const ByteSink& sink, const EncoderOptions& options = {});
std::vector<uint8_t> Encode(const uint8_t* data, size_t size, const EncoderOptions& options = {},
                            EncoderStats* stats = nullptr);

}  // namespace vt::blockenc
