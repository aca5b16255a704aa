// The decoder of the archive's content item. The builder passes all installed
// files, back to back, through a long-range deduplicating encoder: a byte run
// that repeats anywhere earlier in the stream (even hundreds of megabytes
// back) is stored once, with a match entry at its source that names where it
// must appear again. TSReader is a write-only stream that undoes this: it
// takes the encoded bytes in whatever pieces the extraction module likes and
// writes the decoded stream, one block at a time, to its target. Runs that a
// later block needs are copied aside into a pool of small slots when their
// source block is decoded, so memory grows with the bytes still awaited, not
// with the distance they travel.
//
// Stream layout (little-endian):
//   header:  16 bytes (u32 magic 0x26351817, 8 bytes, u16 MinMatchLength,
//            2 bytes) or 2 bytes (u16 MinMatchLength) when the magic is absent;
//   blocks:  28-byte block header (u32 LiteralSize A, u32 BlockSize B, u32
//            TableSize C, 16 bytes), C bytes of 16-byte TStat entries, A bytes
//            of literals.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bundle/streams.h"
#include "platform/files.h"

namespace vt::bundle {

constexpr uint32_t kBlockStreamMagic = 0x26351817;
constexpr uint32_t kLongStreamHeaderSize = 16;
constexpr uint32_t kShortStreamHeaderSize = 2;
constexpr uint32_t kBlockHeaderSize = 28;
constexpr uint32_t kMaxBlockSize = 0x800000;         // B: decoded bytes of one block
constexpr uint32_t kMaxLiteralSize = 0x800000;       // A
constexpr uint32_t kMaxBlockInputSize = 0x1000010;   // A + C
constexpr uint32_t kStatSize = 16;
constexpr uint32_t kMaxStatCount = 32768;
constexpr uint32_t kMaxTableSize = kMaxStatCount * kStatSize;  // C

// One match-table entry as stored (16 bytes, four u32).
struct TStat {
  uint32_t SourceDelta;   // source = previous entry's source + this (first: block start + this)
  uint32_t DistanceLow;   // forward distance from source to destination, low 32 bits
  uint32_t DistanceHigh;  //   and high 32 bits
  uint32_t LengthExtra;   // match length - MinMatchLength
};

// The pool cannot keep bytes in its spill file (it could not be made,
// written or read back). Not a std::runtime_error: the decoder takes it as
// a failure of the stream, like running out of memory.
class TSpillError : public std::exception {
 public:
  explicit TSpillError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The pool of copied-aside match bytes: pages of 1 MiB, each 16,384 slots of
// 64 bytes; a slot is a u32 next-slot id and 60 data bytes. Slot id = page
// index * 16,384 + slot index; id 0 is never handed out and ends a chain.
// Pages stay until the pool is destroyed; freed slots go back on one free list.
//
// A pool with a budget holds at most that many bytes of pages: a chain that
// would need more goes to a spill file instead (made when first needed, with
// the setup's own file creation, and deleted with the pool) and is read back
// when taken. Its id has kSpilledBit set. The format lets a stream await any
// amount of bytes, far more than the address space of a 32-bit process.
class TMemoryManager {
 public:
  static constexpr uint64_t kDefaultBudget = 64u << 20;
  static constexpr uint32_t kSpilledBit = 0x80000000u;
  // Spilled chains are gathered in a buffer of this size before a write.
  static constexpr uint32_t kSpillBufferSize = 1u << 20;

  static constexpr uint32_t kPageSize = 1048576;
  static constexpr uint32_t kSlotSize = 64;
  static constexpr uint32_t kSlotData = 60;
  static constexpr uint32_t kSlotsPerPage = kPageSize / kSlotSize;
  // Attempts at getting a page before giving up, and the pause after each failure.
  static constexpr int kPageAttempts = 50;
  static constexpr uint32_t kPageRetryPauseMs = 200;
  static constexpr size_t kPageAlignment = 4096;

  TMemoryManager() = default;
  // A pool that keeps at most `budget` bytes of pages and spills the rest
  // to the file `spillPath` (a Windows path; its folder is made if missing).
  TMemoryManager(uint64_t budget, std::string spillPath);
  virtual ~TMemoryManager();
  TMemoryManager(const TMemoryManager&) = delete;
  TMemoryManager& operator=(const TMemoryManager&) = delete;

  // Copies `size` bytes into a new chain of ceil(size / 60) slots and returns
  // its head id (0 for size 0). Throws std::bad_alloc when no page can be had.
  uint32_t Store(const uint8_t* data, uint32_t size);
  // Copies the first `size` bytes of a chain out and returns its slots to
  // the free list.
  void Take(uint32_t head, uint8_t* out, uint32_t size);
  // Returns every slot of a chain to the free list.
  void Free(uint32_t head);

  uint32_t SlotsInUse() const { return used_; }
  size_t PageCount() const { return pages_.size(); }
  // Bytes of the chains in the spill file, and whether the file was made.
  uint64_t SpilledBytes() const { return spilledBytes_; }
  bool SpillFileMade() const { return spillFile_ != nullptr; }

 protected:
  // One page of kPageSize bytes aligned to kPageAlignment from the aligned
  // new[] (the pool frees it with the aligned delete[]), or nullptr when
  // there is no memory. Aligned pages keep every slot in one cache line.
  virtual uint8_t* AllocatePage();

 private:
  uint8_t* Slot(uint32_t id) const { return pages_[id / kSlotsPerPage] + size_t(id % kSlotsPerPage) * kSlotSize; }
  uint32_t Next(uint32_t id) const;
  void SetNext(uint32_t id, uint32_t next);
  uint32_t AllocateSlot();
  void AddPage();
  // Whether `slots` more slots fit in the budget.
  bool FitsBudget(uint32_t slots) const;

  // The spill file: chains as records at offsets; the last bytes wait in
  // a buffer. When no record is left the file is used again from its start.
  struct SpillRecord {
    uint64_t offset = 0;
    uint32_t size = 0;
  };
  uint32_t Spill(const uint8_t* data, uint32_t size);
  void TakeSpilled(uint32_t id, uint8_t* out, uint32_t size);
  void FreeSpilled(uint32_t id);
  void WriteSpill(uint64_t offset, const uint8_t* data, uint32_t size);
  void FlushSpillBuffer();

  std::vector<uint8_t*> pages_;
  uint32_t freeHead_ = 0;
  uint32_t used_ = 0;

  uint64_t budget_ = 0;  // 0: pages without a limit
  std::string spillPath_;
  std::unique_ptr<platform::IFile> spillFile_;    // written through
  std::unique_ptr<platform::IFile> spillReader_;  // read back through
  std::vector<SpillRecord> records_;
  std::vector<uint32_t> freeRecords_;
  size_t liveRecords_ = 0;
  uint64_t spilledBytes_ = 0;
  std::vector<uint8_t> spillBuffer_;
  uint64_t spillBufferStart_ = 0;  // file offset of the buffer's first byte
};

// A run of decoded bytes to be repeated: the L bytes at source X appear again
// at destination Y. Chain is the pool copy of the bytes, 0 while the source
// lies in the block being decoded.
struct TMatch {
  uint64_t X;
  uint64_t Y;
  uint32_t L;
  uint32_t Chain;
  uint64_t Order;  // insertion count: among equal Y the later insertion goes first
};

// Figures of a reader for tests and benchmarks.
struct TSReaderStats {
  uint64_t storedBytes = 0;      // bytes in the pool awaiting their destination
  uint64_t peakStoredBytes = 0;
  size_t pending = 0;            // pending matches
  size_t peakPending = 0;
};

class TSReader : public IOutStream {
 public:
  // The reader owns its target and frees it with itself. Without a pool of
  // the caller's the first write creates one.
  explicit TSReader(std::unique_ptr<IOutStream> target, std::unique_ptr<TMemoryManager> pool = nullptr);
  ~TSReader() override;
  TSReader(const TSReader&) = delete;
  TSReader& operator=(const TSReader&) = delete;

  // Takes the next piece of the encoded stream; returns `size`, or 0 once the
  // target took fewer bytes than a decoded block holds. Throws
  // std::runtime_error("Read problem") for a block header over the limits and
  // std::runtime_error("Read error...") for a block that does not decode;
  // after either (or running out of memory in a block), every further write
  // throws again. After a short write or an exception of the target every
  // further write returns 0. A stream header may arrive split over several
  // writes.
  uint32_t Write(const void* data, uint32_t size) override;
  // The stream cannot be read: throws std::runtime_error("Not Impemented").
  uint32_t Read(void* data, uint32_t size);

  uint16_t MinMatchLength() const { return minMatchLength_; }
  // Decoded bytes written to the target so far.
  uint64_t Position() const { return position_; }
  const TSReaderStats& Stats() const { return stats_; }
  // The pool, once the first write created it.
  const TMemoryManager* Pool() const { return pool_.get(); }

 private:
  enum class Failure { None, Problem, Error, ShortWrite };

  // Block bytes behind the stream header; false after a short target write.
  bool Feed(const uint8_t* data, size_t size);
  // Decodes the block into `out` (B bytes).
  bool DecodeBlock(uint8_t* out);
  void Insert(const TMatch& match);
  void PopFirst();
  [[noreturn]] void Fail(Failure failure);

  std::unique_ptr<IOutStream> target_;
  std::unique_ptr<TMemoryManager> pool_;
  // Sized to the largest block seen so far (at most 8 MiB, 8 MiB and 512 KiB):
  // a stream of small blocks never holds the full buffers.
  std::unique_ptr<uint8_t[]> literals_;
  std::unique_ptr<uint8_t[]> output_;  // when the target lends no buffer
  std::unique_ptr<uint8_t[]> table_;   // TStat entries
  uint32_t literalsCapacity_ = 0;
  uint32_t outputCapacity_ = 0;
  uint32_t tableCapacity_ = 0;
  std::vector<TMatch> pending_;          // a binary heap: first = smallest Y, latest first among equals
  uint64_t insertions_ = 0;

  uint8_t streamHeader_[kLongStreamHeaderSize] = {};
  uint32_t streamHeaderFill_ = 0;
  bool streamHeaderDone_ = false;
  uint16_t minMatchLength_ = 0;

  uint8_t blockHeader_[kBlockHeaderSize] = {};
  uint32_t fill_ = 0;
  bool headerDone_ = false;
  uint32_t a_ = 0, b_ = 0, c_ = 0;
  uint64_t position_ = 0;

  Failure failure_ = Failure::None;
  TSReaderStats stats_;
};

}  // namespace vt::bundle
