// Deterministic sample input for the encoder's tests and benchmarks: fresh
// spans (random bytes, which a dictionary coder cannot shrink, or text-like
// words, which it shrinks several times as program files and documentation
// shrink), runs of one byte value, and copies of earlier spans at least a
// given distance back.
#pragma once
#include <cstdint>
#include <vector>

namespace vt::blockenc {

struct SampleOptions {
  uint64_t size = 0;
  double repeatFraction = 0.3;  // share of the bytes that copy an earlier span
  uint64_t minDistance = 0;     // a copy's source ends at least this far back
  double runFraction = 0.02;    // share of the bytes in runs of one value
  uint32_t minSpan = 256;       // span lengths, log-uniform in [minSpan, maxSpan]
  uint32_t maxSpan = 256 * 1024;
  uint64_t seed = 1;
  bool words = false;           // fresh spans of words instead of random bytes
};

struct SampleFacts {
  uint64_t repeatedBytes = 0;
  uint64_t runBytes = 0;
};

std::vector<uint8_t> MakeSampleData(const SampleOptions& options, SampleFacts* facts = nullptr);

}  // namespace vt::blockenc
