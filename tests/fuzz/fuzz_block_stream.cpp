// Arbitrary encoded content streams, handed over in pieces: the block stream
// decoder must never crash, hang, or read or write out of bounds, and it
// passes on exactly the bytes it counts as decoded. Those bytes are the ones
// a plain reference decoder (below: the whole stream at once, every match
// copied byte by byte from the decoded stream it keeps) makes of the same
// stream, and the decoder fails where the reference finds the stream bad.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle/block_stream.h"

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Reference {
  std::vector<uint8_t> out;
  bool failed = false;  // a block header over the limits, or a block that does not decode
  bool capped = false;  // the next block would pass `cap` bytes
};

// The stream format decoded the simplest way: a stream header (16 bytes
// after the magic, else 2), then blocks of a 28-byte header (literal size A,
// decoded size B, table size C), C / 16 match entries and A literals; a block
// cut off by the end of the stream is dropped. Each entry names L bytes at
// X in its own block that appear again at Y > X; the matches wait in one
// list ordered by Y (a later one before earlier ones of the same Y) and each
// block is its literals with the matches whose Y it holds put in between.
Reference Decode(const uint8_t* d, size_t n, uint64_t cap) {
  Reference r;
  size_t pos = 0;
  uint32_t minLength = 0;
  if (n >= 4 && U32(d) == vt::bundle::kBlockStreamMagic) {
    if (n < 16) return r;
    minLength = U16(d + 12);
    pos = 16;
  } else {
    if (n < 4) return r;
    minLength = U16(d);
    pos = 2;
  }
  struct Match {
    uint64_t x, y, l;
  };
  std::vector<Match> pending;
  auto insert = [&](const Match& m) {
    auto at = std::lower_bound(pending.begin(), pending.end(), m, [](const Match& p, const Match& q) { return p.y < q.y; });
    pending.insert(at, m);
  };
  uint64_t s = 0;
  while (n - pos >= 28) {
    const uint8_t* h = d + pos;
    const uint64_t a = U32(h), b = U32(h + 4), c = U32(h + 8);
    if (b > 0x800000 || a + c > 0x1000010 || a > 0x800000 || c > 524288) {
      r.failed = true;
      return r;
    }
    if (n - pos - 28 < a + c) return r;
    if (s + b > cap) {
      r.capped = true;
      return r;
    }
    const uint8_t* table = h + 28;
    const uint8_t* literals = table + c;
    pos += 28 + size_t(a + c);
    const uint64_t e = s + b;
    std::vector<Match> entries;
    uint64_t prev = s;
    for (uint64_t i = 0; i < c / 16; ++i) {
      const uint8_t* t = table + i * 16;
      Match m;
      m.x = prev + U32(t);
      m.y = m.x + (uint64_t(U32(t + 4)) | uint64_t(U32(t + 8)) << 32);
      m.l = uint64_t(U32(t + 12)) + minLength;
      if (m.x < prev || m.x >= e || e - m.x < m.l || m.y <= m.x) {
        r.failed = true;
        return r;
      }
      entries.push_back(m);
      if (m.y < e) insert(m);
      prev = m.x;
    }
    const size_t base = r.out.size();
    uint64_t lit = 0, out = 0;
    while (!pending.empty() && pending.front().y < e) {
      const Match m = pending.front();
      pending.erase(pending.begin());
      if (s + out > m.y) {
        r.failed = true;
        r.out.resize(base);  // a block that does not decode gives nothing
        return r;
      }
      const uint64_t gap = m.y - s - out;
      if (lit + gap > a || out + gap + m.l > b) {
        r.failed = true;
        r.out.resize(base);  // a block that does not decode gives nothing
        return r;
      }
      r.out.insert(r.out.end(), literals + lit, literals + lit + gap);
      lit += gap;
      out += gap;
      for (uint64_t k = 0; k < m.l; ++k) r.out.push_back(r.out[size_t(m.x + k)]);
      out += m.l;
    }
    if (a - lit != b - out) {
      r.failed = true;
      r.out.resize(base);
      return r;
    }
    r.out.insert(r.out.end(), literals + lit, literals + a);
    if (r.out.size() != base + b) __builtin_trap();
    for (const Match& m : entries)
      if (m.y >= e) insert(m);
    s = e;
  }
  return r;
}

// With `lends`, each block is decoded into a buffer of exactly the size
// asked for, so that a write past the block's end shows.
class CountingTarget : public vt::bundle::IOutStream {
 public:
  static constexpr uint64_t kEnough = 64u << 20;
  CountingTarget(uint64_t& written, bool lends, const std::vector<uint8_t>& expected)
      : written_(written), lends_(lends), expected_(expected) {}
  uint8_t* Lend(uint32_t size) override {
    if (!lends_) return nullptr;
    lent_.reset(new uint8_t[size]);
    return lent_.get();
  }
  uint32_t Write(const void* data, uint32_t size) override {
    if (size > vt::bundle::kMaxBlockSize) __builtin_trap();
    if (lends_ && data != lent_.get()) __builtin_trap();
    // A few bytes may expand to gigabytes; past 64 MiB the target refuses,
    // which bounds the time one input takes.
    if (written_ + size > kEnough) throw std::runtime_error("enough");
    // The bytes the reference decoded at this place of the stream.
    if (written_ + size > expected_.size() || std::memcmp(data, expected_.data() + written_, size) != 0)
      __builtin_trap();
    written_ += size;
    lent_.reset();
    return size;
  }

 private:
  uint64_t& written_;
  bool lends_;
  const std::vector<uint8_t>& expected_;
  std::unique_ptr<uint8_t[]> lent_;
};

// A stream may ask to keep 32,768 copies of a whole block aside; cap the pool
// (256 MiB) so that such an input ends with std::bad_alloc instead of the
// fuzzer's memory limit.
class CappedPool : public vt::bundle::TMemoryManager {
 protected:
  uint8_t* AllocatePage() override {
    if (++pages_ > 256) throw std::bad_alloc();
    return TMemoryManager::AllocatePage();
  }

 private:
  int pages_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size in its low seven bits (0: everything
  // at once) and whether the target lends its buffers in the top bit.
  const size_t piece = (data[0] & 0x7F) == 0 ? size : (data[0] & 0x7F);
  const bool lends = (data[0] & 0x80) != 0;
  ++data;
  --size;
  const Reference reference = Decode(data, size, CountingTarget::kEnough);
  uint64_t written = 0;
  vt::bundle::TSReader reader(std::make_unique<CountingTarget>(written, lends, reference.out),
                              std::make_unique<CappedPool>());
  enum class End { Whole, Bad, Enough, NoMemory } end = End::Whole;
  try {
    for (size_t pos = 0; pos < size;) {
      const size_t n = size - pos < piece ? size - pos : piece;
      if (reader.Write(data + pos, uint32_t(n)) != n) __builtin_trap();
      pos += n;
    }
  } catch (const std::bad_alloc&) {
    end = End::NoMemory;
  } catch (const std::runtime_error& e) {
    end = std::string(e.what()) == "enough" ? End::Enough : End::Bad;
  }
  if (reader.Position() != written && written + vt::bundle::kMaxBlockSize <= CountingTarget::kEnough) __builtin_trap();
  switch (end) {
    case End::Whole:
      if (reference.failed || reference.capped || written != reference.out.size()) __builtin_trap();
      break;
    case End::Bad:
      if (!reference.failed || written != reference.out.size()) __builtin_trap();
      break;
    case End::Enough:
      if (!reference.capped || written != reference.out.size()) __builtin_trap();
      break;
    case End::NoMemory:  // the pool's cap: what came so far was right
      break;
  }
  return 0;
}
