/*
 * Encodes generated data with Encode, decodes the result with TSReader and expects the input back
 * byte for byte. DecodeAll feeds the stream to the reader in random pieces, and the reader writes
 * through VectorTarget into a vector. Blocks walks the same stream on its own, so the header
 * limits are checked without relying on the decoder. The round trips cover far matches, unusual
 * block sizes, tiny tables and very short inputs; a last test checks that option values outside
 * their range are refused.
 */
#include "blockenc/block_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockenc/sample_data.h"
#include "bundle/block_stream.h"

using namespace vt::blockenc;

namespace {

// Appends whatever the reader writes to a vector it does not own. The vector must outlive the
// reader that holds this target.
class VectorTarget : public vt::bundle::IOutStream {
 public:
  explicit VectorTarget(std::vector<uint8_t>& out) : out_(out) {}
  uint32_t Write(const void* data, uint32_t size) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
    return size;
  }

 private:
  std::vector<uint8_t>& out_;
};

struct Decoded {
  std::vector<uint8_t> bytes;
  vt::bundle::TSReaderStats stats;
  size_t pages = 0;
};

// Decodes in pieces of random sizes, as the extraction module hands them over.
Decoded DecodeAll(const std::vector<uint8_t>& stream, uint32_t seed) {
  Decoded d;
  vt::bundle::TSReader reader(std::make_unique<VectorTarget>(d.bytes));
  std::mt19937 random(seed);
  size_t pos = 0;
  while (pos < stream.size()) {
    // Pieces are 1 byte to 3 MiB long, so a cut can fall anywhere, even inside a header or a table
    // entry. The seed is fixed, so a failure repeats with the same cuts.
    const size_t n = std::min<size_t>(stream.size() - pos, 1 + random() % (3 << 20));
    EXPECT_EQ(reader.Write(stream.data() + pos, uint32_t(n)), n);
    pos += n;
  }
  d.stats = reader.Stats();
  d.pages = reader.Pool() ? reader.Pool()->PageCount() : 0;
  return d;
}

// Block headers of an encoded stream: {A, B, C} per block.
struct BlockHeader {
  // The a and c values are the byte counts that follow the 28-byte header, so together they give
  // the distance to the next block. The tests hold b to the block size and c to 16 bytes per table
  // entry.
  uint32_t a, b, c;
};

// Expects a well-formed stream, as nothing checks that a whole header is left at the position
// read. The stream header takes 16 bytes in the long form and 2 in the short one. With the long
// form, a = 100 and c = 32, the second block starts at 16 + 28 + 132 = 176.
std::vector<BlockHeader> Blocks(const std::vector<uint8_t>& stream, bool longHeader) {
  auto u32 = [&](size_t at) {
    uint32_t v;
    // Copied rather than read through a pointer, because blocks start at arbitrary, often
    // unaligned offsets.
    std::memcpy(&v, stream.data() + at, 4);
    return v;
  };
  std::vector<BlockHeader> blocks;
  for (size_t pos = longHeader ? 16 : 2; pos < stream.size();) {
    const BlockHeader h{u32(pos), u32(pos + 4), u32(pos + 8)};
    blocks.push_back(h);
    pos += 28 + size_t(h.a) + h.c;
  }
  return blocks;
}

TEST(BlockEncoderTest, LongRangeRoundTrip) {
  // 48 MiB where 30 % of the bytes copy spans at least 20 MiB back.
  SampleOptions sample;
  sample.size = 48u << 20;
  // A distance of 20 MiB is more than two blocks of 8 MiB, so these copies can only be found by
  // looking beyond the current block.
  sample.minDistance = 20u << 20;
  SampleFacts facts;
  const std::vector<uint8_t> input = MakeSampleData(sample, &facts);
  // The later limits mean little unless the sample really has many copies, so at least a fifth of
  // the input must be repeated bytes.
  ASSERT_GT(facts.repeatedBytes, input.size() / 5);

  EncoderStats stats;
  const std::vector<uint8_t> stream = Encode(input.data(), input.size(), {}, &stats);
  EXPECT_EQ(stats.outputBytes, stream.size());
  // Nearly every copied byte and every run comes back as a match; the copies
  // as far matches, except for the parts that copy runs (those come out as
  // in-block matches).
  EXPECT_GE(stats.matchedBytes, (facts.repeatedBytes + facts.runBytes) * 98 / 100);
  EXPECT_GE(stats.farMatchedBytes, facts.repeatedBytes * 85 / 100);
  // The stream is the literals, one 16-byte entry per match and the headers.
  EXPECT_EQ(stream.size(), input.size() - stats.matchedBytes + stats.matches * 16 + stats.blocks * 28 + 16);
  for (const BlockHeader& h : Blocks(stream, true)) {
    EXPECT_LE(h.b, 8u << 20);
    EXPECT_LE(h.c, 32768u * 16);
  }

  const Decoded decoded = DecodeAll(stream, 5);
  ASSERT_EQ(decoded.bytes.size(), input.size());
  EXPECT_TRUE(decoded.bytes == input);
  // The pool never holds more than the bytes still awaited (in 60-byte
  // pieces, the last of each match partly used) and one page of slack.
  EXPECT_GT(decoded.stats.peakStoredBytes, 0u);
  // With 6,000,000 stored bytes and 100 pending matches at the peak, the limit is 6,400,000 +
  // 6,400 + 1,048,576 = 7,454,976 bytes, which allows 7 pages of 1 MiB.
  EXPECT_LE(double(decoded.pages) * (1 << 20),
            64.0 / 60 * double(decoded.stats.peakStoredBytes) + 64.0 * double(decoded.stats.peakPending) + (1 << 20));
  // Once the whole stream is decoded nothing may still be waiting for a later match.
  EXPECT_EQ(decoded.stats.storedBytes, 0u);
}

TEST(BlockEncoderTest, OptionsAndShapesRoundTrip) {
  SampleOptions sample;
  sample.size = 3u << 20;
  sample.minDistance = 100000;
  sample.runFraction = 0.1;
  sample.minSpan = 64;
  sample.maxSpan = 300000;
  const std::vector<uint8_t> mixed = MakeSampleData(sample);
  sample.words = true;
  const std::vector<uint8_t> words = MakeSampleData(sample);
  // At 20 MiB and blocks of 8 MiB the zeros fill three blocks, so the run has to carry on across
  // block ends.
  const std::vector<uint8_t> zeros(20u << 20, 0);
  std::vector<uint8_t> periodic(1u << 20);
  for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = uint8_t("abcdefg"[i % 7]);

  struct Case {
    const char* name;
    const std::vector<uint8_t>* input;
    size_t size;  // bytes of input used
    EncoderOptions options;
  };
  auto options = [](uint16_t minLength, uint32_t blockSize, bool longHeader, uint32_t maxEntries = 32768) {
    EncoderOptions o;
    o.minMatchLength = minLength;
    o.blockSize = blockSize;
    o.longHeader = longHeader;
    o.maxEntriesPerBlock = maxEntries;
    return o;
  };
  const Case cases[] = {
      {"empty", &mixed, 0, options(64, 8u << 20, true)},
      {"shorter than the hash window", &mixed, 20, options(64, 8u << 20, false)},
      {"short header, small minimum", &mixed, mixed.size(), options(8, 8u << 20, false)},
      {"blocks of 64 KiB: matches cut at block ends", &mixed, mixed.size(), options(64, 65536, true)},
      {"odd block size, matches many blocks back", &mixed, mixed.size(), options(32, 1000, true)},
      {"few table entries per block", &mixed, mixed.size(), options(64, 65536, true, 3)},
      {"zeros: runs as overlapping matches", &zeros, zeros.size(), options(64, 8u << 20, true)},
      {"period 7", &periodic, periodic.size(), options(64, 8u << 20, true)},
      {"words: short repeats everywhere", &words, words.size(), options(16, 1u << 20, true)},
      {"one byte over a block", &mixed, (1u << 20) + 1, options(64, 1u << 20, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderStats stats;
    const std::vector<uint8_t> stream = Encode(c.input->data(), c.size, c.options, &stats);
    const std::vector<BlockHeader> blocks = Blocks(stream, c.options.longHeader);
    // The division rounds up. One byte over 1 MiB with 1 MiB blocks gives 2, and the empty input
    // gives 0, which leaves only the stream header.
    EXPECT_EQ(blocks.size(), (c.size + c.options.blockSize - 1) / c.options.blockSize);
    for (const BlockHeader& h : blocks) {
      EXPECT_LE(h.b, c.options.blockSize);
      EXPECT_LE(h.c, c.options.maxEntriesPerBlock * 16);
      EXPECT_LE(h.a, h.b);
    }
    const Decoded decoded = DecodeAll(stream, 9);
    ASSERT_EQ(decoded.bytes.size(), c.size);
    // The input may be longer than the part that was encoded, so only its first c.size bytes are
    // compared. The size check before it keeps std::equal inside the input.
    EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), c.input->begin()));
  }

  // A run of one value shrinks to almost nothing.
  EncoderStats stats;
  Encode(zeros.data(), zeros.size(), {}, &stats);
  EXPECT_LT(stats.outputBytes, 4096u);
}

TEST(BlockEncoderTest, RejectsBadOptions) {
  const uint8_t byte = 0;
  // Zero and one byte over 8 MiB lie just outside the range; the cases above encode with exactly 8
  // MiB.
  for (uint32_t blockSize : {0u, (8u << 20) + 1}) {
    EncoderOptions o;
    o.blockSize = blockSize;
    EXPECT_THROW(Encode(&byte, 1, o), std::invalid_argument) << blockSize;
  }
  for (uint32_t entries : {0u, 32769u}) {
    EncoderOptions o;
    o.maxEntriesPerBlock = entries;
    EXPECT_THROW(Encode(&byte, 1, o), std::invalid_argument) << entries;
  }
}

}  // namespace
