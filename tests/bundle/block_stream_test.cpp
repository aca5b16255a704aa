#include "bundle/block_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/recording_platform.h"
#include "support/test_platform.h"

using namespace vt::bundle;

namespace {

// ---------------------------------------------------------------------------
// Stream building

void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

struct Stat {
  uint32_t delta;
  uint64_t distance;
  uint32_t extra;
};

struct Block {
  std::vector<Stat> table;
  std::string literals;
  uint32_t b;
  // Header values that differ from what the table and literals give.
  std::optional<uint32_t> a = {}, c = {};
};

std::string Header(bool longForm, uint16_t minLength) {
  std::string s;
  if (longForm) {
    PutU32(s, 0x26351817);
    s.append("\x01\x02\x03\x04\x05\x06\x07\x08", 8);  // not read
    s.push_back(char(minLength));
    s.push_back(char(minLength >> 8));
    s.append("\xAA\xBB", 2);  // not read
  } else {
    s.push_back(char(minLength));
    s.push_back(char(minLength >> 8));
  }
  return s;
}

std::string Encode(const Block& block) {
  std::string s;
  PutU32(s, block.a.value_or(uint32_t(block.literals.size())));
  PutU32(s, block.b);
  PutU32(s, block.c.value_or(uint32_t(block.table.size() * 16)));
  for (int i = 0; i < 4; ++i) PutU32(s, 0xDEADBEEF);  // not read
  for (const Stat& t : block.table) {
    PutU32(s, t.delta);
    PutU32(s, uint32_t(t.distance));
    PutU32(s, uint32_t(t.distance >> 32));
    PutU32(s, t.extra);
  }
  return s + block.literals;
}

std::string Stream(bool longForm, uint16_t minLength, const std::vector<Block>& blocks) {
  std::string s = Header(longForm, minLength);
  for (const Block& b : blocks) s += Encode(b);
  return s;
}

// ---------------------------------------------------------------------------
// Targets

class StringTarget : public IOutStream {
 public:
  explicit StringTarget(std::string& out, size_t limit = SIZE_MAX, bool lends = false)
      : out_(out), limit_(limit), lends_(lends) {}
  uint32_t Write(const void* data, uint32_t size) override {
    // A lending target is handed back the room it lent, whatever was lent.
    if (lends_) {
      EXPECT_EQ(data, static_cast<const void*>(room_.data()));
    }
    const uint32_t n = uint32_t(std::min<size_t>(size, limit_ - out_.size()));
    out_.append(static_cast<const char*>(data), n);
    std::fill(room_.begin(), room_.end(), uint8_t(0xCD));  // stale bytes must not leak into the next block
    return n;
  }
  uint8_t* Lend(uint32_t size) override {
    if (!lends_) return nullptr;
    if (room_.size() < size) room_.resize(size, 0xCD);
    return room_.data();
  }

 private:
  std::string& out_;
  size_t limit_;
  bool lends_;
  std::vector<uint8_t> room_;
};

// How the stream reaches the reader, and whether the target lends its room.
enum class Pieces { Whole, Bytes, Random, RandomIntoLentRoom };

// Feeds `stream` to a reader in pieces; returns the decoded bytes or the text
// of the exception raised.
struct Outcome {
  std::string output;
  std::string error;
};

Outcome Decode(const std::string& stream, Pieces pieces, uint32_t seed = 1) {
  Outcome outcome;
  TSReader reader(std::make_unique<StringTarget>(outcome.output, SIZE_MAX, pieces == Pieces::RandomIntoLentRoom));
  std::mt19937 random(seed);
  try {
    size_t pos = 0;
    do {
      size_t n = stream.size() - pos;
      if (pieces == Pieces::Bytes) n = std::min<size_t>(n, 1);
      if (pieces == Pieces::Random || pieces == Pieces::RandomIntoLentRoom) n = std::min<size_t>(n, random() % 40 == 0 ? random() % 300000 : random() % 97);
      EXPECT_EQ(reader.Write(stream.data() + pos, uint32_t(n)), n);
      pos += n;
    } while (pos < stream.size());
  } catch (const std::runtime_error& e) {
    outcome.error = e.what();
  }
  return outcome;
}

std::string Literals(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 random(seed);
  for (char& c : s) c = char(random());
  return s;
}

struct Case {
  const char* name;
  std::string stream;
  std::string expected;  // decoded bytes (before the failure, if any)
  const char* error;     // expected exception text, or nullptr
};

std::vector<Case> DecoderCases() {
  const std::string big = Literals(0x800000, 7);
  // 32,768 entries: the fullest table. Each keeps one byte for a destination
  // past the end of the stream.
  Block fullTable{{}, "z", 1};
  fullTable.table.assign(32768, Stat{0, 1000, 0});

  return {
      // Header forms.
      {"long header", Stream(true, 3, {{{}, "hello", 5}}), "hello", nullptr},
      {"short header", Stream(false, 3, {{{}, "hello", 5}}), "hello", nullptr},
      {"short header whose value looks like part of the magic", "\x17\x18" + Encode({{}, "xy", 2}), "xy", nullptr},
      {"header only", Header(true, 3), "", nullptr},

      // Literal-only and empty blocks.
      {"C = 0 copies literals", Stream(true, 3, {{{}, "abc", 3}, {{}, "defg", 4}}), "abcdefg", nullptr},
      {"A = B = C = 0 decodes to nothing", Stream(true, 3, {{{}, "", 0}, {{}, "ab", 2}, {{}, "", 0}}), "ab",
       nullptr},
      {"block cut off by the end of the stream is dropped",
       Stream(true, 3, {{{}, "abc", 3}}) + Encode({{}, "defgh", 5}).substr(0, 30), "abc", nullptr},

      // In-block matches.
      {"in-block match", Stream(true, 3, {{{{1, 3, 0}}, "abcdxy", 9}}), "abcdbcdxy", nullptr},
      {"distance 1 repeats one byte", Stream(true, 3, {{{{1, 1, 2}}, "ab", 7}}), "abbbbbb", nullptr},
      {"distance 3 repeats a pattern", Stream(false, 3, {{{{0, 3, 7}}, "abc!", 14}}), "abcabcabcabca!", nullptr},
      {"match right behind its source", Stream(true, 2, {{{{0, 2, 0}}, "ab", 4}}), "abab", nullptr},
      {"a block made only of an earlier block's bytes",
       Stream(true, 4, {{{{0, 4, 0}}, "wxyz", 4}, {{}, "", 4}}), "wxyzwxyz", nullptr},

      // A far match: source in block 0, destination in block 3 between literals.
      {"far match emitted between literals several blocks later",
       Stream(true, 4, {{{{2, 22, 0}}, "0123456789", 10}, {{}, "fffff", 5}, {{}, "ggggg", 5}, {{}, "AAAABBBB", 12}}),
       "0123456789fffffgggggAAAA2345BBBB", nullptr},
      {"far and in-block matches in one block, table by source",
       Stream(true, 2, {{{{1, 2, 0}, {5, 9, 1}}, "abcdefghij", 12}, {{}, "xyzw", 7}}), "abcbcdefghijxyzefgw",
       nullptr},
      {"matches pending at the end of the stream are dropped", Stream(true, 2, {{{{0, uint64_t(1) << 40, 0}}, "ab", 2}}),
       "ab", nullptr},

      // Two matches with the same destination: the later insertion comes out
      // first. With a zero-length one first the other still fits; the other
      // way round the second overlaps the first and the block fails.
      {"same destination: later entry first (empty one later)",
       Stream(true, 0, {{{{0, 4, 2}, {1, 3, 0}}, "abcd", 4}, {{}, "Z", 3}}), "abcdabZ", nullptr},
      {"same destination: later entry first (empty one earlier)",
       Stream(true, 0, {{{{1, 3, 0}, {0, 3, 2}}, "abcd", 4}, {{}, "Z", 3}}), "abcd", "Read error..."},
      {"same destination: in-block match goes before an older far one",
       Stream(true, 0, {{{{0, 5, 2}}, "abcd", 4}, {{{0, 1, 0}}, "xyz", 5}}), "abcdxabyz", nullptr},
      {"same destination: older far one goes after the in-block match",
       Stream(true, 0, {{{{0, 5, 0}}, "abcd", 4}, {{{0, 1, 2}}, "xyz", 5}}), "abcd", "Read error..."},

      // Block header limits.
      {"B = 8,388,608 accepted", Stream(true, 3, {{{}, big, 0x800000}}), big, nullptr},
      {"B = 8,388,609 rejected", Stream(true, 3, {{{}, "", 0x800001}}), "", "Read problem"},
      {"A over 8 MiB rejected", Stream(true, 3, {{{}, "", 1, 0x800001, 0}}), "", "Read problem"},
      {"C over 524,288 rejected", Stream(true, 3, {{{}, "", 1, 0, 524289}}), "", "Read problem"},
      // A + C would wrap 32 bits here, but A alone is over its limit; with A
      // and C each within theirs, A + C cannot pass its own.
      {"A near 4 GiB rejected", Stream(true, 3, {{{}, "", 1, 0xFFFFFFF0u, 0x20}}), "", "Read problem"},
      {"C = 524,288 accepted", Stream(true, 1, {fullTable}), "z", nullptr},

      // Block decoding checks.
      {"source at the block end", Stream(true, 1, {{{{3, 1, 0}}, "abc", 3}}), "", "Read error..."},
      {"source crossing the block end", Stream(true, 2, {{{{2, 5, 0}}, "abc", 3}}), "", "Read error..."},
      {"distance 0", Stream(true, 1, {{{{0, 0, 0}}, "abc", 3}}), "", "Read error..."},
      {"distance wrapping 64 bits", Stream(true, 1, {{{{1, ~uint64_t(0), 0}}, "abc", 3}}), "", "Read error..."},
      {"overlapping destinations", Stream(true, 2, {{{{0, 2, 0}, {0, 3, 0}}, "ab", 5}}), "", "Read error..."},
      {"too few literals before a match", Stream(true, 1, {{{{0, 3, 0}}, "ab", 4, 2}}), "", "Read error..."},
      {"in-block match crossing the block end", Stream(true, 2, {{{{0, 2, 1}}, "ab", 4}}), "", "Read error..."},
      {"far match crossing its destination block's end",
       Stream(true, 3, {{{{0, 5, 0}}, "abcd", 4}, {{}, "x", 3}}), "abcd", "Read error..."},
      {"literals left over", Stream(true, 3, {{{}, "abcd", 3}}), "", "Read error..."},
      {"literals missing", Stream(true, 3, {{{}, "", 3}}), "", "Read error..."},
      {"nothing after a failed block is decoded", Stream(true, 3, {{{}, "ok", 2}, {{}, "abcd", 3}, {{}, "zz", 2}}),
       "ok", "Read error..."},
  };
}

TEST(BlockStreamTest, DecodesEveryCaseInAnyPieces) {
  for (const Case& c : DecoderCases()) {
    for (Pieces pieces : {Pieces::Whole, Pieces::Bytes, Pieces::Random, Pieces::RandomIntoLentRoom}) {
      if (pieces == Pieces::Bytes && c.stream.size() > 100000) continue;
      SCOPED_TRACE(std::string(c.name) + " / pieces " + std::to_string(int(pieces)));
      const Outcome outcome = Decode(c.stream, pieces);
      EXPECT_EQ(outcome.error, c.error ? c.error : "");
      EXPECT_TRUE(outcome.output == c.expected) << "decoded " << outcome.output.size() << " bytes";
    }
  }
}

TEST(BlockStreamTest, HeaderFormAndMinimumLength) {
  for (bool longForm : {true, false}) {
    std::string out;
    TSReader reader(std::make_unique<StringTarget>(out));
    // The short form is known once four bytes are in: give it a block.
    const std::string stream = Stream(longForm, 0x1234, {{{}, "ab", 2}});
    reader.Write(stream.data(), uint32_t(stream.size()));
    EXPECT_EQ(reader.MinMatchLength(), 0x1234) << longForm;
  }
}

TEST(BlockStreamTest, FailuresStick) {
  // After an error every further write raises it again; after a short write
  // of the target every further write accepts nothing.
  const std::string bad = Stream(true, 3, {{{}, "", 0x800001}});
  std::string out;
  TSReader reader(std::make_unique<StringTarget>(out));
  EXPECT_THROW(reader.Write(bad.data(), uint32_t(bad.size())), std::runtime_error);
  const std::string more = Encode({{}, "ab", 2});
  try {
    reader.Write(more.data(), uint32_t(more.size()));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Read problem");
  }

  std::string shortOut;
  TSReader shortReader(std::make_unique<StringTarget>(shortOut, 4));
  const std::string stream = Stream(true, 3, {{{}, "abc", 3}, {{}, "defg", 4}});
  EXPECT_EQ(shortReader.Write(stream.data(), uint32_t(stream.size())), 0u);
  EXPECT_EQ(shortOut, "abcd");
  EXPECT_EQ(shortReader.Position(), 3u);
  EXPECT_EQ(shortReader.Write(more.data(), uint32_t(more.size())), 0u);
  EXPECT_EQ(shortOut, "abcd");

  // A target that raises its own error takes nothing more either.
  struct Throwing : IOutStream {
    uint32_t Write(const void*, uint32_t) override { throw std::runtime_error("disk gone"); }
  };
  TSReader throwingReader(std::make_unique<Throwing>());
  EXPECT_THROW(throwingReader.Write(stream.data(), uint32_t(stream.size())), std::runtime_error);
  EXPECT_EQ(throwingReader.Write(more.data(), uint32_t(more.size())), 0u);
  // So does one that cannot lend the room it offers (no memory for a chunk).
  struct ThrowingLender : IOutStream {
    uint32_t Write(const void*, uint32_t size) override { return size; }
    uint8_t* Lend(uint32_t) override { throw std::bad_alloc(); }
  };
  TSReader lenderReader(std::make_unique<ThrowingLender>());
  EXPECT_THROW(lenderReader.Write(stream.data(), uint32_t(stream.size())), std::bad_alloc);
  EXPECT_EQ(lenderReader.Write(more.data(), uint32_t(more.size())), 0u);
}

TEST(BlockStreamTest, ReadIsNotImplemented) {
  std::string out;
  TSReader reader(std::make_unique<StringTarget>(out));
  char buffer[4];
  try {
    reader.Read(buffer, sizeof buffer);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not Impemented");
  }
}

TEST(BlockStreamTest, TargetIsOwnedAndFreed) {
  struct Counted : IOutStream {
    explicit Counted(int& alive) : alive_(alive) { ++alive_; }
    ~Counted() override { --alive_; }
    uint32_t Write(const void*, uint32_t size) override { return size; }
    int& alive_;
  };
  int alive = 0;
  {
    TSReader reader(std::make_unique<Counted>(alive));
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(BlockStreamTest, PoolHoldsOnlyBytesStillAwaited) {
  // Block 0 sends 100 bytes to block 1 and 600 bytes to block 3; block 1
  // sends 120 bytes to block 2.
  const std::string lit0 = Literals(700, 1), lit1 = Literals(200, 2);
  const std::vector<Block> blocks = {
      {{{0, 700, 0}, {100, 1020, 500}}, lit0, 700},
      {{{0, 300, 20}}, lit1, 300},
      {{}, "", 120},
      {{}, "", 600},
  };
  const std::string stream = Stream(true, 100, blocks);
  std::string out;
  TSReader reader(std::make_unique<StringTarget>(out));
  size_t pos = Header(true, 100).size();
  reader.Write(stream.data(), uint32_t(pos));
  const uint32_t expectSlots[] = {2 + 10, 10 + 2, 10, 0};
  const uint64_t expectStored[] = {700, 720, 600, 0};
  for (size_t i = 0; i < blocks.size(); ++i) {
    const std::string piece = Encode(blocks[i]);
    reader.Write(piece.data(), uint32_t(piece.size()));
    EXPECT_EQ(reader.Pool()->SlotsInUse(), expectSlots[i]) << "after block " << i;
    EXPECT_EQ(reader.Stats().storedBytes, expectStored[i]) << "after block " << i;
  }
  EXPECT_EQ(out, lit0 + (lit0.substr(0, 100) + lit1) + (lit0.substr(0, 100) + lit1.substr(0, 20)) +
                     lit0.substr(100, 600));
  EXPECT_EQ(reader.Stats().peakStoredBytes, 720u);
  EXPECT_EQ(reader.Pool()->PageCount(), 1u);
}

// ---------------------------------------------------------------------------
// The pool

TEST(MemoryManagerTest, ChainsRoundTripAndReuseSlots) {
  TMemoryManager pool;
  const size_t sizes[] = {0, 1, 59, 60, 61, 120, 121, 5000};
  for (size_t size : sizes) {
    const std::string data = Literals(size, uint32_t(size));
    const uint32_t before = pool.SlotsInUse();
    const uint32_t head = pool.Store(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(size));
    EXPECT_EQ(head == 0, size == 0);
    EXPECT_EQ(pool.SlotsInUse() - before, (size + 59) / 60) << size;
    std::string back(size, '\0');
    pool.Take(head, reinterpret_cast<uint8_t*>(back.data()), uint32_t(size));
    EXPECT_EQ(back, data) << size;
    EXPECT_EQ(pool.SlotsInUse(), before) << size;
  }

  // The first page has 16,383 slots to give (id 0 is never handed out); a
  // page is added only when they are all in use.
  const uint8_t byte = 7;
  std::vector<uint32_t> heads;
  for (int i = 0; i < 16383; ++i) heads.push_back(pool.Store(&byte, 1));
  EXPECT_EQ(pool.PageCount(), 1u);
  EXPECT_EQ(std::count(heads.begin(), heads.end(), 0u), 0);
  heads.push_back(pool.Store(&byte, 1));
  EXPECT_EQ(pool.PageCount(), 2u);
  EXPECT_EQ(heads.back(), 16384u);  // the new page's first slot
  for (uint32_t head : heads) pool.Free(head);
  EXPECT_EQ(pool.SlotsInUse(), 0u);
  const std::string big = Literals(60 * 30000, 3);
  const uint32_t head = pool.Store(reinterpret_cast<const uint8_t*>(big.data()), uint32_t(big.size()));
  EXPECT_EQ(pool.PageCount(), 2u);  // freed slots are used again
  std::string back(big.size(), '\0');
  pool.Take(head, reinterpret_cast<uint8_t*>(back.data()), uint32_t(back.size()));
  EXPECT_TRUE(back == big);
}

// ---------------------------------------------------------------------------
// The pool's budget and spill file

bool PlatformFileExists(const std::string& path) {
  return vt::platform::Files().GetAttributes(path) != vt::platform::attr::Invalid;
}

TEST(MemoryManagerTest, BeyondItsBudgetChainsWaitInAFileAndComeBackWhole) {
  const std::string folder = vt::test::ScratchDirectory() + "\\not yet there";
  const std::string path = folder + "\\awaited.tmp";
  std::mt19937 random(11);
  {
    TMemoryManager pool(TMemoryManager::kPageSize, path);
    struct Held {
      uint32_t head;
      std::string data;
    };
    std::vector<Held> held;
    // Sizes round the slot size, the spill buffer's size and beyond it.
    const uint32_t sizes[] = {1, 59, 60, 61, 4000, 65536, TMemoryManager::kSpillBufferSize - 1,
                              TMemoryManager::kSpillBufferSize, TMemoryManager::kSpillBufferSize + 7, 3u << 20};
    for (int round = 0; round < 3; ++round) {
      for (uint32_t size : sizes) {
        held.push_back({0, Literals(size, uint32_t(held.size()) + 1)});
        held.back().head =
            pool.Store(reinterpret_cast<const uint8_t*>(held.back().data.data()), uint32_t(held.back().data.size()));
      }
    }
    for (int i = 0; i < 300; ++i) {
      held.push_back({0, Literals(1 + random() % 5000, uint32_t(held.size()) + 1)});
      held.back().head =
          pool.Store(reinterpret_cast<const uint8_t*>(held.back().data.data()), uint32_t(held.back().data.size()));
    }
    EXPECT_LE(pool.PageCount(), 1u);
    EXPECT_TRUE(pool.SpillFileMade());
    EXPECT_TRUE(PlatformFileExists(path));
    uint64_t total = 0;
    for (const Held& h : held) total += h.data.size();
    EXPECT_GE(pool.SpilledBytes() + uint64_t(pool.SlotsInUse()) * TMemoryManager::kSlotData, total);
    EXPECT_GT(pool.SpilledBytes(), total - TMemoryManager::kPageSize);

    // Back in another order; some are only freed.
    std::shuffle(held.begin(), held.end(), random);
    for (size_t i = 0; i < held.size(); ++i) {
      if (i % 7 == 3) {
        pool.Free(held[i].head);
        continue;
      }
      std::string back(held[i].data.size(), '\0');
      pool.Take(held[i].head, reinterpret_cast<uint8_t*>(back.data()), uint32_t(back.size()));
      ASSERT_TRUE(back == held[i].data) << "chain " << i << " of " << held[i].data.size() << " bytes";
    }
    EXPECT_EQ(pool.SpilledBytes(), 0u);
    EXPECT_EQ(pool.SlotsInUse(), 0u);

    // The emptied file takes new chains from its start.
    const std::string again = Literals(5u << 20, 99);
    const uint32_t head = pool.Store(reinterpret_cast<const uint8_t*>(again.data()), uint32_t(again.size()));
    EXPECT_NE(head & TMemoryManager::kSpilledBit, 0u);
    std::string back(again.size(), '\0');
    pool.Take(head, reinterpret_cast<uint8_t*>(back.data()), uint32_t(back.size()));
    EXPECT_TRUE(back == again);
  }
  EXPECT_FALSE(PlatformFileExists(path));  // gone with the pool
}

TEST(MemoryManagerTest, WithinItsBudgetNoFileIsMade) {
  const std::string path = vt::test::ScratchDirectory() + "\\awaited.tmp";
  TMemoryManager pool(2 * TMemoryManager::kPageSize, path);
  const std::string data = Literals(60 * 30000, 5);  // two pages
  const uint32_t head = pool.Store(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()));
  EXPECT_EQ(head & TMemoryManager::kSpilledBit, 0u);
  EXPECT_EQ(pool.PageCount(), 2u);
  EXPECT_FALSE(pool.SpillFileMade());
  EXPECT_FALSE(PlatformFileExists(path));
  pool.Free(head);
}

TEST(MemoryManagerTest, TheSpillFileIsNeverWrittenThroughALink) {
  const std::string scratch = vt::test::ScratchDirectory();
  const std::string elsewhere = scratch + "\\elsewhere";
  ASSERT_EQ(vt::platform::Files().CreateDirectory(elsewhere), vt::platform::err::Success);
  const std::string linked = scratch + "\\linked";
  if (vt::test::MakeLink(vt::test::LinkKind::Junction, linked, elsewhere) != 0) GTEST_SKIP() << "no links here";
  const std::string data = Literals(2u << 20, 8);
  {
    TMemoryManager pool(TMemoryManager::kPageSize, linked + "\\awaited.tmp");
    EXPECT_THROW(pool.Store(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size())), TSpillError);
    EXPECT_FALSE(pool.SpillFileMade());
  }
  EXPECT_FALSE(PlatformFileExists(elsewhere + "\\awaited.tmp"));
}

TEST(BlockStreamTest, AwaitedBytesBeyondThePoolBudgetDecodeTheSame) {
  // Block 0 (3 MiB) sends its first 2.5 MiB to block 2 and 400 runs of 1,000
  // bytes to block 3; the pool may hold one page.
  const uint32_t big = 3u << 20, run = 5u << 19;
  const std::string lit0 = Literals(big, 21), lit1 = Literals(1u << 20, 22), lit2 = Literals(1000, 23);
  const uint64_t block2 = uint64_t(big) + lit1.size(), block3 = block2 + lit2.size() + run;
  Block b0{{{0, block2 + lit2.size(), run - 100}}, lit0, big};
  uint64_t x = 0;
  for (int i = 0; i < 400; ++i) {
    const uint64_t source = 2600000 + uint64_t(i) * 1000;
    b0.table.push_back({uint32_t(source - x), block3 + uint64_t(i) * 1000 - source, 1000 - 100});
    x = source;
  }
  const std::vector<Block> fixed = {
      b0,
      {{}, lit1, uint32_t(lit1.size())},
      {{}, lit2, uint32_t(lit2.size() + run)},
      {{}, "", 400 * 1000},
  };
  const std::string stream = Stream(true, 100, fixed);
  std::string expected = lit0 + lit1 + lit2 + lit0.substr(0, run);
  for (int i = 0; i < 400; ++i) expected += lit0.substr(2600000 + size_t(i) * 1000, 1000);

  const std::string path = vt::test::ScratchDirectory() + "\\awaited.tmp";
  std::string out;
  {
    TSReader reader(std::make_unique<StringTarget>(out),
                    std::make_unique<TMemoryManager>(TMemoryManager::kPageSize, path));
    std::mt19937 random(3);
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - at, 1 + random() % 300000);
      ASSERT_EQ(reader.Write(stream.data() + at, uint32_t(n)), n);
      at += n;
      if (reader.Pool()) {
        EXPECT_LE(reader.Pool()->PageCount(), 1u);
      }
    }
    EXPECT_TRUE(reader.Pool()->SpillFileMade());
    EXPECT_EQ(reader.Pool()->SpilledBytes(), 0u);
    EXPECT_EQ(reader.Stats().peakStoredBytes, run + 400u * 1000u);
  }
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
  EXPECT_FALSE(PlatformFileExists(path));
}

TEST(BlockStreamTest, AFailedStreamTakesItsSpillFileWithIt) {
  // Block 0 sends 2 MiB to a later block; the next block header is over the limits.
  const uint32_t size = 3u << 20;
  const std::string lit0 = Literals(size, 31);
  const std::vector<Block> blocks = {{{{0, uint64_t(size) + 10, (2u << 20) - 100}}, lit0, size}};
  std::string stream = Stream(true, 100, blocks);
  std::string bad;
  PutU32(bad, 1);
  PutU32(bad, kMaxBlockSize + 1);  // B over the limit
  PutU32(bad, 0);
  bad.append(16, '\0');
  const std::string path = vt::test::ScratchDirectory() + "\\awaited.tmp";
  std::string out;
  {
    TSReader reader(std::make_unique<StringTarget>(out),
                    std::make_unique<TMemoryManager>(TMemoryManager::kPageSize, path));
    ASSERT_EQ(reader.Write(stream.data(), uint32_t(stream.size())), stream.size());
    EXPECT_TRUE(reader.Pool()->SpillFileMade());
    EXPECT_TRUE(PlatformFileExists(path));
    EXPECT_THROW(reader.Write(bad.data(), uint32_t(bad.size())), std::runtime_error);
  }
  EXPECT_FALSE(PlatformFileExists(path));
  EXPECT_TRUE(out == lit0);
}

// Counts pauses instead of sleeping.
class PauseCounter : public vt::test::RecordingSystem {
 public:
  using RecordingSystem::RecordingSystem;
  void Sleep(uint32_t ms) override { pauses.push_back(ms); }
  std::vector<uint32_t> pauses;
};

// Fails its first `failures` page requests.
class FailingPool : public TMemoryManager {
 public:
  explicit FailingPool(int failures) : failures_(failures) {}
  int attempts = 0;

 protected:
  uint8_t* AllocatePage() override {
    ++attempts;
    return attempts <= failures_ ? nullptr : TMemoryManager::AllocatePage();
  }

 private:
  int failures_;
};

TEST(MemoryManagerTest, RetriesPagesFiftyTimes) {
  const vt::platform::Services saved = vt::platform::Get();
  PauseCounter system(*saved.system);
  vt::platform::Services services = saved;
  services.system = &system;
  vt::platform::Install(services);

  const uint8_t data[100] = {};
  struct {
    int failures;
    bool succeeds;
    int attempts;
  } const cases[] = {{0, true, 1}, {3, true, 4}, {49, true, 50}, {50, false, 50}};
  for (const auto& c : cases) {
    system.pauses.clear();
    FailingPool pool(c.failures);
    if (c.succeeds) {
      EXPECT_NE(pool.Store(data, sizeof data), 0u) << c.failures;
      EXPECT_EQ(pool.SlotsInUse(), 2u);
    } else {
      EXPECT_THROW(pool.Store(data, sizeof data), std::bad_alloc);
      EXPECT_EQ(pool.SlotsInUse(), 0u);
    }
    EXPECT_EQ(pool.attempts, c.attempts) << c.failures;
    EXPECT_EQ(system.pauses, std::vector<uint32_t>(size_t(c.failures), 200u)) << c.failures;
  }

  // Running out in the middle of a chain gives back the slots already taken.
  {
    std::vector<uint8_t> big(60 * 16383 + 60);  // one slot more than the first page
    struct OnePage : TMemoryManager {
      int pages = 0;
      uint8_t* AllocatePage() override { return pages++ == 0 ? TMemoryManager::AllocatePage() : nullptr; }
    } onePage;
    EXPECT_THROW(onePage.Store(big.data(), uint32_t(big.size())), std::bad_alloc);
    EXPECT_EQ(onePage.SlotsInUse(), 0u);
    EXPECT_NE(onePage.Store(big.data(), 60 * 16383), 0u);  // every slot of the page is free again
  }
  vt::platform::Install(saved);
}

}  // namespace
