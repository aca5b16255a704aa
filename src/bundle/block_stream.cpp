/*
 * Turns the encoded content stream back into plain bytes and passes them on to a target stream.
 * TSReader::Write settles the stream header, Feed gathers a block's header, table and literals
 * from pieces of whatever size, and DecodeBlock rebuilds the block from literals and matches.
 * Matches wait in one heap that outlives the block; those aimed at a later block hold a chain in
 * TMemoryManager, which keeps it in page slots or in the spill file. Blocks must be decoded in
 * stream order, since position_, the heap and the pool carry over from one to the next.
 */
#include "bundle/block_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/file_operations.h"
#include "platform/platform.h"

namespace vt::bundle {

namespace {

// Built byte by byte, so the result depends neither on the alignment of p nor on the host's byte
// order.
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Heap order of the pending matches: the front is the smallest destination,
// and among equal destinations the latest insertion.
inline bool EmittedAfter(const TMatch& a, const TMatch& b) {
  // The standard heap functions put the greatest element in front, so the test is reversed. With
  // equal Y and Orders 3 and 7, the match with Order 7 comes out first.
  return a.Y != b.Y ? a.Y > b.Y : a.Order < b.Order;
}

// One decoded match-table entry.
struct Entry {
  // The length is 64 bits wide because LengthExtra plus MinMatchLength can pass 32 bits;
  // DecodeBlock checks it before narrowing it.
  uint64_t x, y, l;
};

}  // namespace

// ---------------------------------------------------------------------------
// TMemoryManager

TMemoryManager::TMemoryManager(uint64_t budget, std::string spillPath)
    : budget_(budget), spillPath_(std::move(spillPath)) {}

TMemoryManager::~TMemoryManager() {
  for (uint8_t* page : pages_) ::operator delete[](page, std::align_val_t(kPageAlignment));
  if (spillFile_) {
    // Both handles must be closed before the delete, as Windows refuses to delete a file that is
    // open without delete sharing.
    spillReader_.reset();
    spillFile_.reset();
    platform::Files().DeleteFile(spillPath_);
  }
}

// Counts free slots first, then whole pages for the shortfall. With one page and 16,000 slots
// used, 383 are free; a request for 400 lacks 17, so one more page is needed and 2 MiB is compared
// with the budget.
bool TMemoryManager::FitsBudget(uint32_t slots) const {
  if (budget_ == 0) return true;
  const uint64_t total = uint64_t(pages_.size()) * kSlotsPerPage;
  const uint64_t free = total - (pages_.empty() ? 0 : 1) - used_;  // slot 0 is never free
  if (slots <= free) return true;
  const uint64_t pagesNeeded = (slots - free + kSlotsPerPage - 1) / kSlotsPerPage;
  return (uint64_t(pages_.size()) + pagesNeeded) * kPageSize <= budget_;
}

void TMemoryManager::WriteSpill(uint64_t offset, const uint8_t* data, uint32_t size) {
  // The seek is needed on each call because offsets do not only grow: Spill goes back to 0 once no
  // record is live.
  if (spillFile_->Seek(int64_t(offset), platform::SeekOrigin::Begin) != platform::err::Success)
    throw TSpillError("Cannot write the temporary file " + spillPath_);
  while (size > 0) {
    uint32_t done = 0;
    if (spillFile_->Write(data, size, done) != platform::err::Success || done == 0)
      throw TSpillError("Cannot write the temporary file " + spillPath_);
    data += done;
    size -= done;
  }
}

void TMemoryManager::FlushSpillBuffer() {
  if (spillBuffer_.empty()) return;
  WriteSpill(spillBufferStart_, spillBuffer_.data(), uint32_t(spillBuffer_.size()));
  // Moved on only after the write succeeded, so spillBufferStart_ stays the border between bytes
  // in the file and bytes still in memory.
  spillBufferStart_ += spillBuffer_.size();
  spillBuffer_.clear();
}

uint32_t TMemoryManager::Spill(const uint8_t* data, uint32_t size) {
  if (!spillFile_) {
    try {
      base::EnsureDirectory(base::ExcludeTrailingBackslash(base::ExtractFilePath(spillPath_)));
      // Only this pool reads it, through a second handle.
      spillFile_ = base::CreateOwnFile(spillPath_, platform::share::Read);
    } catch (const std::exception& e) {
      throw TSpillError(e.what());
    }
    if (platform::Files().OpenFile(spillPath_, platform::FileAccess::Read,
                                   platform::share::Read | platform::share::Write,
                                   platform::FileDisposition::OpenExisting, spillReader_) != platform::err::Success ||
        !spillReader_) {
      spillReader_.reset();
      throw TSpillError("Cannot read the temporary file " + spillPath_);
    }
    spillBuffer_.reserve(kSpillBufferSize);
  }
  if (liveRecords_ == 0) {
    // Nothing in the file is awaited any more: start again at its beginning.
    spillBuffer_.clear();
    spillBufferStart_ = 0;
  }
  uint32_t index;
  // A freed index is used again before records_ grows, so the table is only as long as the largest
  // number of records live at once.
  if (!freeRecords_.empty()) {
    index = freeRecords_.back();
    freeRecords_.pop_back();
  } else {
    if (records_.size() >= kSpilledBit - 1) throw TSpillError("Too many bytes awaited in " + spillPath_);
    index = uint32_t(records_.size());
    records_.emplace_back();
  }
  SpillRecord& record = records_[index];
  record.size = size;
  // Flushing before the offset is taken keeps a record wholly in the buffer or wholly in the file,
  // which TakeSpilled relies on. With 1,048,500 bytes buffered, 100 more would pass 1,048,576, so
  // the buffer is written out first.
  if (spillBuffer_.size() + size > kSpillBufferSize) FlushSpillBuffer();
  record.offset = spillBufferStart_ + spillBuffer_.size();
  if (size > kSpillBufferSize) {
    // A record larger than the buffer has just forced a flush, so the buffer is empty and the
    // bytes can go directly to the file at spillBufferStart_.
    WriteSpill(record.offset, data, size);
    spillBufferStart_ += size;
  } else {
    spillBuffer_.insert(spillBuffer_.end(), data, data + size);
  }
  ++liveRecords_;
  spilledBytes_ += size;
  // The first record has index 0 and gets id 0x80000001. The added 1 is taken off again in
  // TakeSpilled and FreeSpilled.
  return kSpilledBit | (index + 1);  // never 0
}

// Gives back the index, not the file space: that is used again once liveRecords_ falls to 0 and
// Spill restarts the file.
void TMemoryManager::FreeSpilled(uint32_t id) {
  const uint32_t index = (id & ~kSpilledBit) - 1;
  spilledBytes_ -= records_[index].size;
  records_[index] = SpillRecord{};
  freeRecords_.push_back(index);
  --liveRecords_;
}

void TMemoryManager::TakeSpilled(uint32_t id, uint8_t* out, uint32_t size) {
  const SpillRecord record = records_[(id & ~kSpilledBit) - 1];
  size = std::min(size, record.size);
  // A record at or past the border has not been written yet and is copied from memory; one before
  // it is read through the second handle.
  if (record.offset >= spillBufferStart_) {
    std::memcpy(out, spillBuffer_.data() + (record.offset - spillBufferStart_), size);
  } else {
    if (spillReader_->Seek(int64_t(record.offset), platform::SeekOrigin::Begin) != platform::err::Success)
      throw TSpillError("Cannot read the temporary file " + spillPath_);
    uint32_t got = 0;
    while (got < size) {
      uint32_t done = 0;
      if (spillReader_->Read(out + got, size - got, done) != platform::err::Success || done == 0)
        throw TSpillError("Cannot read the temporary file " + spillPath_);
      got += done;
    }
  }
  FreeSpilled(id);
}

// The non-throwing form of new returns nullptr on failure, which lets AddPage pause and try again.
uint8_t* TMemoryManager::AllocatePage() {
  return static_cast<uint8_t*>(::operator new[](kPageSize, std::align_val_t(kPageAlignment), std::nothrow));
}

uint32_t TMemoryManager::Next(uint32_t id) const {
  uint32_t next;
  std::memcpy(&next, Slot(id), sizeof next);
  return next;
}

void TMemoryManager::SetNext(uint32_t id, uint32_t next) { std::memcpy(Slot(id), &next, sizeof next); }

void TMemoryManager::AddPage() {
  // Slot ids are 31 bits wide (the top bit marks a spilled chain).
  if (pages_.size() >= uint64_t(kSpilledBit) / kSlotsPerPage) throw std::bad_alloc();
  uint8_t* page = nullptr;
  // A low-memory moment may pass (another program finishing): wait and retry
  // before giving up on the extraction.
  for (int attempt = 0; attempt < kPageAttempts; ++attempt) {
    // With 50 attempts and a 200 ms pause after each failure, the extraction can stand still here
    // for about 10 seconds before bad_alloc is thrown.
    page = AllocatePage();
    if (page) break;
    platform::System().Sleep(kPageRetryPauseMs);
  }
  if (!page) throw std::bad_alloc();
  pages_.push_back(page);
  // The second page has base 16,384 and brings ids 16,384 to 32,767; the first brings 1 to 16,383.
  const uint32_t base = uint32_t(pages_.size() - 1) * kSlotsPerPage;
  const uint32_t first = base == 0 ? 1 : base;  // id 0 ends chains and is never handed out
  const uint32_t last = base + kSlotsPerPage - 1;
  for (uint32_t id = first; id < last; ++id) SetNext(id, id + 1);
  SetNext(last, freeHead_);
  freeHead_ = first;
}

uint32_t TMemoryManager::AllocateSlot() {
  if (freeHead_ == 0) AddPage();
  const uint32_t id = freeHead_;
  // The link must be read before the caller fills the slot. It also stays in the slot, so a new
  // slot still points into the free list until SetNext replaces it.
  freeHead_ = Next(id);
  ++used_;
  return id;
}

uint32_t TMemoryManager::Store(const uint8_t* data, uint32_t size) {
  if (size == 0) return 0;
  // Rounds up to whole slots: 100 bytes need (100 + 59) / 60 = 2. The choice between pages and
  // file is made once for the whole chain, so a chain is never split between them.
  if (!FitsBudget((size + kSlotData - 1) / kSlotData)) return Spill(data, size);
  const uint32_t head = AllocateSlot();
  uint32_t current = head;
  try {
    for (;;) {
      // Whole slots with a fixed-size copy, which the compiler inlines.
      if (size >= kSlotData) {
        std::memcpy(Slot(current) + 4, data, kSlotData);
        data += kSlotData;
        size -= kSlotData;
      } else {
        std::memcpy(Slot(current) + 4, data, size);
        size = 0;
      }
      if (size == 0) break;
      const uint32_t next = AllocateSlot();
      SetNext(current, next);
      current = next;
    }
  } catch (...) {
    // The newest slot still holds its old free-list link. Without this end mark, Free would walk
    // on into the free list and count free slots as returned.
    SetNext(current, 0);
    Free(head);
    throw;
  }
  SetNext(current, 0);
  return head;
}

// Slots are released while they are read, so a head is good for one Take. If size is shorter than
// the chain, the remaining slots are still freed; head 0 copies nothing.
void TMemoryManager::Take(uint32_t head, uint8_t* out, uint32_t size) {
  if (head & kSpilledBit) return TakeSpilled(head, out, size);
  uint32_t id = head;
  while (id != 0) {
    uint8_t* slot = Slot(id);
    if (size >= kSlotData) {
      std::memcpy(out, slot + 4, kSlotData);
      out += kSlotData;
      size -= kSlotData;
    } else {
      std::memcpy(out, slot + 4, size);
      out += size;
      size = 0;
    }
    // Read before SetNext reuses the same four bytes as the free-list link.
    const uint32_t next = Next(id);
    SetNext(id, freeHead_);
    freeHead_ = id;
    --used_;
    id = next;
  }
}

void TMemoryManager::Free(uint32_t head) {
  if (head & kSpilledBit) return FreeSpilled(head);
  uint32_t id = head;
  while (id != 0) {
    const uint32_t next = Next(id);
    SetNext(id, freeHead_);
    freeHead_ = id;
    --used_;
    id = next;
  }
}

// ---------------------------------------------------------------------------
// TSReader

TSReader::TSReader(std::unique_ptr<IOutStream> target, std::unique_ptr<TMemoryManager> pool)
    : target_(std::move(target)), pool_(std::move(pool)) {}

TSReader::~TSReader() = default;

uint32_t TSReader::Read(void*, uint32_t) { throw std::runtime_error("Not Impemented"); }

void TSReader::Fail(Failure failure) {
  // Remembered before the throw, so that Write raises the same error on later calls instead of
  // decoding from the middle of a broken block.
  failure_ = failure;
  throw std::runtime_error(failure == Failure::Problem ? "Read problem" : "Read error...");
}

uint32_t TSReader::Write(const void* data, uint32_t size) {
  if (failure_ == Failure::ShortWrite) return 0;
  if (failure_ != Failure::None) Fail(failure_);
  if (!pool_) pool_ = std::make_unique<TMemoryManager>();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t left = size;

  if (!streamHeaderDone_) {
    // The first four bytes tell the form: the magic starts the 16-byte
    // header, anything else is the 2-byte one.
    const uint32_t want = streamHeaderFill_ < 4 ? 4 : kLongStreamHeaderSize;
    const size_t take = std::min<size_t>(left, want - streamHeaderFill_);
    std::memcpy(streamHeader_ + streamHeaderFill_, p, take);
    streamHeaderFill_ += uint32_t(take);
    p += take;
    left -= take;
    // The magic was completed in this call and bytes are left over, so the rest of the long header
    // is taken now; otherwise the next call goes on with want at 16.
    if (streamHeaderFill_ == 4 && LoadU32(streamHeader_) == kBlockStreamMagic && left > 0) {
      const size_t more = std::min<size_t>(left, kLongStreamHeaderSize - 4);
      std::memcpy(streamHeader_ + 4, p, more);
      streamHeaderFill_ += uint32_t(more);
      p += more;
      left -= more;
    }
    // The form is still open. The bytes stay in streamHeader_ and count as taken, so the caller
    // must not send them again.
    if (streamHeaderFill_ < 4) return size;
    const bool longForm = LoadU32(streamHeader_) == kBlockStreamMagic;
    if (longForm && streamHeaderFill_ < kLongStreamHeaderSize) return size;
    minMatchLength_ = LoadU16(streamHeader_ + (longForm ? 12 : 0));
    streamHeaderDone_ = true;
    // The short form took only two of the four bytes looked at.
    if (!longForm && !Feed(streamHeader_ + kShortStreamHeaderSize, 4 - kShortStreamHeaderSize)) return 0;
  }
  if (!Feed(p, left)) return 0;
  return size;
}

namespace {

// Grows `buffer` to hold `size` bytes (in 64 KiB steps); its content is not kept.
void Reserve(std::unique_ptr<uint8_t[]>& buffer, uint32_t& capacity, uint32_t size) {
  if (buffer && size <= capacity) return;
  const uint32_t step = 0x10000;
  // Size 0 still gives 64 KiB, so the pointer is never null afterwards; 70,000 bytes give 131,072.
  const uint32_t wanted = size == 0 ? step : (size + step - 1) / step * step;
  // Freeing the old buffer first avoids holding both at once. If new then throws, the null pointer
  // makes the next call allocate again, whatever capacity says.
  buffer.reset();
  buffer.reset(new uint8_t[wanted]);
  capacity = wanted;
}

}  // namespace

// Can stop at any byte and resume: headerDone_ tells which part is being gathered and fill_ how
// much of it is there. One call may finish several blocks.
bool TSReader::Feed(const uint8_t* p, size_t left) {
  for (;;) {
    if (!headerDone_) {
      if (left == 0) return true;
      const size_t take = std::min<size_t>(left, kBlockHeaderSize - fill_);
      std::memcpy(blockHeader_ + fill_, p, take);
      fill_ += uint32_t(take);
      p += take;
      left -= take;
      if (fill_ < kBlockHeaderSize) return true;
      a_ = LoadU32(blockHeader_);
      b_ = LoadU32(blockHeader_ + 4);
      c_ = LoadU32(blockHeader_ + 8);
      // The sum is made in 64 bits because two large 32-bit fields could wrap to a small value.
      // Past this check, the 32-bit sum for `need` cannot overflow.
      if (b_ > kMaxBlockSize || uint64_t(a_) + c_ > kMaxBlockInputSize || a_ > kMaxLiteralSize ||
          c_ > kMaxTableSize)
        Fail(Failure::Problem);
      // The buffers hold nothing of an earlier block once its header is read.
      Reserve(table_, tableCapacity_, c_);
      Reserve(literals_, literalsCapacity_, a_);
      headerDone_ = true;
      fill_ = 0;
    }
    // One counter covers both parts, table first. With C = 32 and A = 100, fill_ 0 to 31 goes to
    // the table and 32 to 131 to the literals at fill_ - 32.
    const uint32_t need = a_ + c_;
    if (fill_ < need) {
      if (left == 0) return true;
      size_t take;
      if (fill_ < c_) {
        take = std::min<size_t>(left, c_ - fill_);
        std::memcpy(table_.get() + fill_, p, take);
      } else {
        take = std::min<size_t>(left, need - fill_);
        std::memcpy(literals_.get() + (fill_ - c_), p, take);
      }
      fill_ += uint32_t(take);
      p += take;
      left -= take;
      continue;
    }
    // Decode straight into the target's buffer when it lends one.
    uint8_t* out = nullptr;
    try {
      if (b_ > 0) out = target_->Lend(b_);
    } catch (...) {
      failure_ = Failure::ShortWrite;  // as for a failing write of the target
      throw;
    }
    if (out == nullptr) {
      Reserve(output_, outputCapacity_, b_);
      out = output_.get();
    }
    try {
      if (!DecodeBlock(out)) Fail(Failure::Error);
    } catch (const std::runtime_error&) {
      // Fail has already set failure_. TSpillError and bad_alloc are not runtime_errors and take
      // the branch below.
      throw;
    } catch (...) {
      // Out of memory half-way through a block: the stream cannot go on.
      failure_ = Failure::Error;
      throw;
    }
    if (b_ > 0) {
      uint32_t written;
      try {
        written = target_->Write(out, b_);
      } catch (...) {
        // The target's own failure: it takes nothing more from this stream.
        failure_ = Failure::ShortWrite;
        throw;
      }
      if (written < b_) {
        failure_ = Failure::ShortWrite;
        return false;
      }
    }
    // Advanced only after the target took the whole block; it is the stream position from which
    // the next block's sources are counted.
    position_ += b_;
    headerDone_ = false;
    fill_ = 0;
  }
}

void TSReader::Insert(const TMatch& match) {
  pending_.push_back(match);
  pending_.back().Order = insertions_++;
  std::push_heap(pending_.begin(), pending_.end(), EmittedAfter);
  stats_.pending = pending_.size();
  stats_.peakPending = std::max(stats_.peakPending, stats_.pending);
}

void TSReader::PopFirst() {
  std::pop_heap(pending_.begin(), pending_.end(), EmittedAfter);
  pending_.pop_back();
  stats_.pending = pending_.size();
}

// Works in three steps: queue matches that land here, emit the block, store runs for later blocks.
// Example: start 0, B = 100, A = 60, MinMatchLength 32, one entry with delta 10, distance 50,
// extra 8. That gives x = 10, y = 60, l = 40: 60 literals are copied, then bytes 10 to 49 are
// repeated at 60 to 99.
bool TSReader::DecodeBlock(uint8_t* out) {
  const uint64_t start = position_;
  const uint64_t end = start + b_;
  const uint32_t count = c_ / kStatSize;
  const uint8_t* table = table_.get();
  const uint8_t* lit = literals_.get();

  // Sources are stored as differences, so entries must be read in table order with the previous x
  // passed in.
  auto entry = [&](uint32_t i, uint64_t prev, Entry& e) {
    const uint8_t* s = table + size_t(i) * kStatSize;
    e.x = prev + LoadU32(s);
    const uint64_t distance = LoadU32(s + 4) | uint64_t(LoadU32(s + 8)) << 32;
    e.l = uint64_t(LoadU32(s + 12)) + minMatchLength_;
    e.y = e.x + distance;  // wraps for distances past the end of 64 bits: caught below
  };

  // Queue the matches whose destination lies in this block.
  uint64_t prev = start;
  Entry e;
  for (uint32_t i = 0; i < count; ++i) {
    entry(i, prev, e);
    // The source run must lie inside this block and the destination after the source. Since the
    // length is then at most B, the casts to 32 bits lose nothing.
    if (e.x < prev || e.x >= end || end - e.x < e.l || e.y <= e.x) return false;
    if (e.y < end) Insert(TMatch{e.x, e.y, uint32_t(e.l), 0, 0});
    prev = e.x;
  }

  // Emit: literals up to each destination, then the match.
  uint32_t litPos = 0, outPos = 0;
  while (!pending_.empty() && pending_.front().Y < end) {
    const TMatch m = pending_.front();
    // An earlier match already wrote past this destination. So of two matches with the same Y, the
    // first one out must have length 0 or the block is rejected.
    if (start + outPos > m.Y) return false;
    const uint64_t gap = m.Y - start - outPos;  // below B: m.Y < end
    // Enough literals must be left to fill the gap, and the match must end within the block; a run
    // is not continued in the next one.
    if (gap > a_ - litPos || gap + m.L > b_ - outPos) return false;
    std::memcpy(out + outPos, lit + litPos, size_t(gap));
    litPos += uint32_t(gap);
    outPos += uint32_t(gap);
    uint8_t* dst = out + outPos;
    if (m.Chain != 0) {
      pool_->Take(m.Chain, dst, m.L);
      stats_.storedBytes -= m.L;
    } else if (m.L > 0) {
      // In-block source: X lies before Y in this block.
      const uint8_t* src = out + (m.X - start);
      const uint32_t distance = uint32_t(dst - src);
      if (distance >= m.L) {
        std::memcpy(dst, src, m.L);
      } else {
        // Overlapping: the result repeats the `distance` bytes before Y, as a
        // forward byte copy would. Copy in growing pieces that never overlap.
        uint32_t done = 0;
        while (done < m.L) {
          // src stays fixed while the finished stretch behind it grows. With distance 3 and length
          // 10, the pieces are 3, 6 and 1 bytes.
          const uint32_t n = std::min(m.L - done, distance + done);
          std::memcpy(dst + done, src, n);
          done += n;
        }
      }
    }
    outPos += m.L;
    PopFirst();
  }

  // Tail: the rest of the block is literals.
  if (a_ - litPos != b_ - outPos) return false;
  // Literals left and room left are equal here, so the block ends with both used up; a block with
  // too many or too few literals has been rejected.
  std::memcpy(out + outPos, lit + litPos, a_ - litPos);

  // Copy aside what later blocks need.
  prev = start;
  // A separate pass, because a source run may itself contain matched bytes and is complete only
  // now. The first pass has checked the entries already.
  for (uint32_t i = 0; i < count; ++i) {
    entry(i, prev, e);
    if (e.y >= end) {
      const uint32_t chain = pool_->Store(out + (e.x - start), uint32_t(e.l));
      Insert(TMatch{e.x, e.y, uint32_t(e.l), chain, 0});
      stats_.storedBytes += e.l;
    }
    prev = e.x;
  }
  // Emitting only lowers storedBytes and this last pass only raises it, so one look at the end of
  // a block catches the peak.
  stats_.peakStoredBytes = std::max(stats_.peakStoredBytes, stats_.storedBytes);
  return true;
}

}  // namespace vt::bundle
