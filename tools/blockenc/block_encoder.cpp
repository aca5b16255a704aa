/*
 * Turns a byte buffer into a deduplicated block stream in two passes. Parser scans the input with
 * a rolling hash, looks sampled windows up in a table of earlier positions, and records
 * non-overlapping matches in destination order plus a count of matches per source block. Encode
 * then regroups the matches by the block their source lies in and emits a stream header followed,
 * per block, by a header, the match table and the literals that no match covers. The parse has to
 * finish before the first block is written, because a block's table can point to destinations in
 * later blocks.
 */
#include "blockenc/block_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace vt::blockenc {

namespace {

constexpr uint32_t kMagic = 0x26351817;
constexpr uint32_t kMaxBlockSize = 0x800000;
constexpr uint32_t kMaxEntries = 32768;
// Three 32-bit sizes and 16 zero bytes, 3 * 4 + 16 = 28, as Encode writes them.
constexpr uint32_t kBlockHeaderSize = 28;
constexpr uint32_t kStatSize = 16;

// The rolling hash covers this many bytes; a window start is sampled when the
// top kSampleBits bits of the mixed hash are zero (one position in 32), which
// depends only on the window's content.
constexpr uint32_t kWindow = 32;
constexpr int kSampleBits = 5;
constexpr uint64_t kPrime = 0x9E3779B185EBCA87ull;
constexpr uint64_t kMix = 0xD6E8FEB86659FD93ull;
// Marks an unused slot or continuation. It cannot clash with a position, since the input is
// shorter than 2^32 bytes and positions stay below its size.
constexpr uint32_t kEmpty = 0xFFFFFFFFu;

struct Slot {
  uint32_t pos;
  uint32_t check;
};

struct Match {
  uint32_t x, y, l;  // source, destination, length
};

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  out.insert(out.end(), b, b + 4);
}

// Compares eight bytes at a time, through memcpy because the pointers need not be aligned. On a
// little-endian machine the lowest set bit of the XOR lies in the first differing byte: bit 19
// gives 19 / 8 = 2 more equal bytes. Other machines leave the loop and let the byte loop find the
// place, as it also does for a tail under eight bytes.
size_t CommonPrefix(const uint8_t* a, const uint8_t* b, size_t max) {
  size_t n = 0;
  while (n + 8 <= max) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      // The first differing byte: the lowest differing one in memory order.
      const uint64_t diff = x ^ y;
      if constexpr (std::endian::native == std::endian::little) return n + size_t(std::countr_zero(diff)) / 8;
      break;
    }
    n += 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

class Parser {
 public:
  Parser(const uint8_t* data, size_t size, const EncoderOptions& options)
      : data_(data), size_(size), options_(options), blockSize_(options.blockSize) {
    blocks_ = (size + blockSize_ - 1) / blockSize_;
    entries_.assign(blocks_, 0);
    uint32_t bits = options.hashBits;
    if (bits == 0) {
      // Aims at one slot per 32 input bytes, the rate at which windows are sampled: 64 MiB / 32 =
      // 2^21, so 21 bits.
      bits = 12;
      while (bits < 24 && (uint64_t(1) << bits) < size / 32) ++bits;
    }
    bits_ = std::clamp<uint32_t>(bits, 8, 30);
    table_.assign(size_t(1) << bits_, Slot{kEmpty, 0});
  }

  void Run() {
    if (size_ < kWindow) return;
    uint64_t top = 1;  // kPrime^(kWindow-1): the weight of the byte leaving the window
    for (uint32_t i = 0; i + 1 < kWindow; ++i) top *= kPrime;
    uint64_t h = 0;
    // The + 1 makes a zero byte count in the hash too. Overflow wraps modulo 2^64, here and in the
    // rolling step.
    for (uint32_t i = 0; i < kWindow; ++i) h = h * kPrime + data_[i] + 1;
    const size_t mask = (size_t(1) << bits_) - 1;
    for (size_t q = 0;; ++q) {
      const uint64_t mixed = h * kMix;
      const bool sampled = (mixed >> (64 - kSampleBits)) == 0;
      // Takes the bits right below the sample bits, which are zero in a sampled window and would
      // tell nothing apart.
      const size_t index = size_t(mixed >> (64 - kSampleBits - bits_)) & mask;
      // Positions inside a recorded match are not searched, yet they are still hashed and stored
      // below, so later data can find the newest copy.
      if (q >= next_) {
        bool found = false;
        // A match cut by a block end goes on from where its source stopped.
        if (q == next_ && continuation_ != kEmpty) found = Try(continuation_, q);
        if (!found && sampled) {
          const Slot& slot = table_[index];
          if (slot.pos != kEmpty && slot.check == uint32_t(mixed)) found = Try(slot.pos, q);
        }
        // Runs of one byte value: the previous byte is the source.
        if (!found && q > 0 && q >= next_) {
          uint64_t a, b;
          // Equal loads one byte apart mean that the nine bytes from q - 1 to q + 7 have one
          // value, a cheap test before Try.
          std::memcpy(&a, data_ + q, 8);
          std::memcpy(&b, data_ + q - 1, 8);
          if (a == b) Try(q - 1, q);
        }
      }
      // Stored after the lookup, so a window does not find itself; overwriting keeps the latest
      // position.
      if (sampled) table_[index] = Slot{uint32_t(q), uint32_t(mixed)};
      if (q + kWindow >= size_) break;
      h = (h - (uint64_t(data_[q]) + 1) * top) * kPrime + data_[q + kWindow] + 1;
    }
  }

  const std::vector<Match>& Matches() const { return matches_; }
  const std::vector<uint32_t>& Entries() const { return entries_; }
  size_t Blocks() const { return blocks_; }

 private:
  // Tries source candidate `c` for destination `q` and records the match
  // grown around them when it is long enough and every block rule holds.
  bool Try(size_t c, size_t q) {
    if (c >= q) return false;
    const size_t blockC = c / blockSize_, blockQ = q / blockSize_;
    const size_t startC = blockC * blockSize_, startQ = blockQ * blockSize_;
    const size_t endC = std::min(startC + blockSize_, size_);
    const size_t endQ = std::min(startQ + blockSize_, size_);
    // Stops at whichever block ends first, so neither side crosses a border. The two ranges may
    // overlap, as in a run with distance 1.
    const size_t forward = CommonPrefix(data_ + c, data_ + q, std::min(endC - c, endQ - q));
    // Growing backwards may take bytes still pending as literals, but not those of the previous
    // match or of an earlier block.
    const size_t low = std::max(literalStart_, startQ);
    size_t back = 0;
    while (q - back > low && c - back > startC && data_[c - back - 1] == data_[q - back - 1]) ++back;
    const size_t length = forward + back;
    // The zero test matters when minMatchLength is 0: a continuation that fails at once would
    // otherwise be recorded as an empty match.
    if (length < options_.minMatchLength || length == 0) return false;
    if (entries_[blockC] >= options_.maxEntriesPerBlock) return false;
    ++entries_[blockC];
    matches_.push_back(Match{uint32_t(c - back), uint32_t(q - back), uint32_t(length)});
    // With c = 100, q = 5000, 80 bytes forward and 20 back, the match is source 80, destination
    // 4980, length 100; the search resumes at 5080 with 180 as the continuing source.
    next_ = q + forward;
    literalStart_ = next_;
    continuation_ = uint32_t(c + forward);
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  // A reference, so the caller's options have to outlive the parser.
  const EncoderOptions& options_;
  size_t blockSize_;
  size_t blocks_ = 0;
  uint32_t bits_ = 12;
  std::vector<Slot> table_;
  std::vector<uint32_t> entries_;  // match entries per source block
  std::vector<Match> matches_;     // in destination order
  size_t next_ = 0;                // first byte not yet covered
  size_t literalStart_ = 0;
  uint32_t continuation_ = kEmpty;
};

}  // namespace

EncoderStats Encode(const uint8_t* data, size_t size, const ByteSink& sink, const EncoderOptions& options) {
  if (uint64_t(size) >= (uint64_t(1) << 32)) throw std::length_error("input of 4 GiB or more");
  if (options.blockSize == 0 || options.blockSize > kMaxBlockSize)
    throw std::invalid_argument("block size must be 1 .. 8 MiB");
  if (options.maxEntriesPerBlock == 0 || options.maxEntriesPerBlock > kMaxEntries)
    throw std::invalid_argument("match entries per block must be 1 .. 32768");

  EncoderStats stats;
  stats.inputBytes = size;
  std::vector<uint8_t> out;
  if (options.longHeader) {
    PutU32(out, kMagic);
    out.insert(out.end(), 8, 0);
    out.push_back(uint8_t(options.minMatchLength));
    out.push_back(uint8_t(options.minMatchLength >> 8));
    out.insert(out.end(), 2, 0);
  } else {
    out.push_back(uint8_t(options.minMatchLength));
    out.push_back(uint8_t(options.minMatchLength >> 8));
  }
  sink(out.data(), out.size());
  stats.outputBytes += out.size();

  Parser parser(data, size, options);
  parser.Run();
  const std::vector<Match>& matches = parser.Matches();
  const std::vector<uint32_t>& entries = parser.Entries();

  // Each block's table lists the matches whose source lies in it, by source.
  std::vector<size_t> first(parser.Blocks() + 1, 0);
  // Running totals: counts of 2, 0 and 3 give 0, 2, 2, 5, and block k owns the range from first[k]
  // up to first[k + 1].
  for (size_t k = 0; k < parser.Blocks(); ++k) first[k + 1] = first[k] + entries[k];
  std::vector<uint32_t> bySource(matches.size());
  {
    std::vector<size_t> fill(first.begin(), first.end() - 1);
    for (size_t i = 0; i < matches.size(); ++i) bySource[fill[matches[i].x / options.blockSize]++] = uint32_t(i);
  }

  std::vector<uint8_t> block;
  block.reserve(kBlockHeaderSize + size_t(kMaxEntries) * kStatSize + options.blockSize);
  size_t nextMatch = 0;
  for (size_t k = 0; k < parser.Blocks(); ++k) {
    const size_t start = k * options.blockSize;
    const size_t end = std::min(start + options.blockSize, size);
    auto bySourceBegin = bySource.begin() + first[k], bySourceEnd = bySource.begin() + first[k + 1];
    std::stable_sort(bySourceBegin, bySourceEnd,
                     [&](uint32_t a, uint32_t b) { return matches[a].x < matches[b].x; });

    const size_t destFirst = nextMatch;
    // Destinations rise and stay inside one block, so a single index running through the matches
    // serves the whole loop over blocks.
    uint64_t covered = 0;
    while (nextMatch < matches.size() && matches[nextMatch].y < end) covered += matches[nextMatch++].l;

    block.clear();
    PutU32(block, uint32_t(end - start - covered));  // A
    PutU32(block, uint32_t(end - start));            // B
    PutU32(block, entries[k] * kStatSize);           // C
    block.insert(block.end(), 16, 0);
    size_t prev = start;
    for (auto it = bySourceBegin; it != bySourceEnd; ++it) {
      const Match& m = matches[*it];
      const uint64_t distance = uint64_t(m.y) - m.x;
      // Written as the step from the previous source, the first from the block's start; the sort
      // keeps the subtraction from wrapping.
      PutU32(block, uint32_t(m.x - prev));
      PutU32(block, uint32_t(distance));
      PutU32(block, uint32_t(distance >> 32));
      // Try accepts no shorter match, so this cannot wrap either.
      PutU32(block, m.l - options.minMatchLength);
      prev = m.x;
      ++stats.matches;
      stats.matchedBytes += m.l;
      if (m.y / options.blockSize != k) {
        ++stats.farMatches;
        stats.farMatchedBytes += m.l;
      }
    }
    size_t pos = start;
    // The literals are the gaps between destinations, in stream order.
    for (size_t i = destFirst; i < nextMatch; ++i) {
      block.insert(block.end(), data + pos, data + matches[i].y);
      pos = size_t(matches[i].y) + matches[i].l;
    }
    block.insert(block.end(), data + pos, data + end);
    sink(block.data(), block.size());
    stats.outputBytes += block.size();
    ++stats.blocks;
  }
  return stats;
}

std::vector<uint8_t> Encode(const uint8_t* data, size_t size, const EncoderOptions& options, EncoderStats* stats) {
  std::vector<uint8_t> out;
  out.reserve(size + size / 64 + 64);
  EncoderStats s = Encode(
      data, size, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }, options);
  if (stats) *stats = s;
  return out;
}

}  // namespace vt::blockenc
