/*
 * Builds a sample buffer span by span from a seeded generator. For each span it draws a length and
 * a kind: a run of one byte, a copy of earlier output, or fresh words or random bytes. The order
 * of the draws is part of the result, so adding or moving one changes the sample that a seed
 * gives.
 */
#include "blockenc/sample_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace vt::blockenc {

namespace {

class Random {
 public:
  // The added constant gives seed 0 a nonzero state; a zero state would stay zero.
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // The top 53 bits over 2^53 give a value from 0 up to, but not including, 1.
  double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  uint64_t state_;
};

}  // namespace

std::vector<uint8_t> MakeSampleData(const SampleOptions& options, SampleFacts* facts) {
  SampleFacts found;
  std::vector<uint8_t> data(options.size);
  Random random(options.seed);
  // Copies are possible only past minDistance: raise their odds there so the
  // whole stream reaches the asked share.
  const double eligible = double(options.size > options.minDistance ? options.size - options.minDistance : 1);
  // With size 100, minDistance 50 and a share of 0.3, the odds become 0.3 * 100 / 50 = 0.6.
  const double copyOdds = std::min(1.0, options.repeatFraction * double(options.size) / eligible);
  const double lo = std::log(double(std::max<uint32_t>(options.minSpan, 1)));
  const double hi = std::log(double(std::max(options.maxSpan, options.minSpan)));
  // A vocabulary of identifier-like words, drawn with a skew towards the
  // first ones, as names repeat in code and documents.
  std::vector<std::string> vocabulary;
  if (options.words) {
    for (int i = 0; i < 8192; ++i) {
      std::string word(3 + random.Below(10), ' ');
      for (char& c : word) c = char('a' + random.Below(26));
      if (random.Below(3) == 0) word[0] = char(word[0] - 'a' + 'A');
      vocabulary.push_back(word);
    }
  }
  static const char kSeparators[] = "     ..,;()=\n\r\t<>/\"";
  uint64_t pos = 0;
  while (pos < options.size) {
    uint64_t len = uint64_t(std::exp(lo + (hi - lo) * random.Unit()));
    len = std::clamp<uint64_t>(len, 1, options.size - pos);
    const double kind = random.Unit();
    uint8_t* out = data.data() + pos;
    if (kind < options.runFraction) {
      std::memset(out, int(random.Next() & 0xFF), len);
      found.runBytes += len;
    } else if (kind < options.runFraction + copyOdds * (1 - options.runFraction) &&
               pos >= options.minDistance + len) {
      // The largest source ends exactly at pos - minDistance, so memcpy's ranges do not overlap.
      const uint64_t source = random.Below(pos - options.minDistance - len + 1);
      std::memcpy(out, data.data() + source, len);
      found.repeatedBytes += len;
    } else if (options.words) {
      uint64_t i = 0;
      while (i < len) {
        const double u = random.Unit();
        // Cubing skews the draw: u = 0.5 gives 0.125 * 8192 = 1024, so about half the draws fall
        // among the first 1024 words.
        const std::string& word = vocabulary[size_t(u * u * u * double(vocabulary.size()))];
        for (size_t k = 0; k < word.size() && i < len; ++k) out[i++] = uint8_t(word[k]);
        if (i < len) out[i++] = uint8_t(kSeparators[random.Below(sizeof kSeparators - 1)]);
      }
    } else {
      uint64_t i = 0;
      for (; i + 8 <= len; i += 8) {
        const uint64_t v = random.Next();
        std::memcpy(out + i, &v, 8);
      }
      for (; i < len; ++i) out[i] = uint8_t(random.Next());
    }
    pos += len;
  }
  if (facts) *facts = found;
  return data;
}

}  // namespace vt::blockenc
