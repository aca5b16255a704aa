// The MD5 compression function run over several messages side by side, one
// message per lane of the processor's vector registers. Each lane function
// lives in a source file of its own, built for the instruction set it needs;
// callers pick one only after asking the processor (see MD5Many in md5.h).
#pragma once
#include <cstdint>

namespace vt::bundle::md5lanes {

// Runs blocks[i] 64-byte blocks of data[i] through the compression function,
// starting from and leaving the result in states[i], for every lane i; a lane
// with no blocks keeps its state. `data` and `blocks` have one entry per lane.
void Compress16(const uint8_t* const* data, const uint32_t* blocks, uint32_t (*states)[4]);  // AVX-512F
void Compress8(const uint8_t* const* data, const uint32_t* blocks, uint32_t (*states)[4]);   // AVX2

}  // namespace vt::bundle::md5lanes
