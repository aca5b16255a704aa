#include "bundle/download.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stdexcept>

#include "base/text.h"
#include "base/trace_log.h"
#include "bundle/md5.h"
#include "bundle/verify.h"
#include "platform/platform.h"

namespace vt::bundle {

namespace {

constexpr const char* kStreamError = "Error Message";

}  // namespace

TDownloadThread::TDownloadThread(base::IEngineEvents* engine, std::string url, std::string targetPath,
                                 int32_t blockSize, int32_t totalSize, std::vector<uint8_t> digests)
    : Url(std::move(url)),
      TargetPath(std::move(targetPath)),
      BlockSize(blockSize),
      TotalSize(totalSize),
      engine_(engine),
      digests_(std::move(digests)) {
  const int32_t blocks = BlockSize > 0 ? int32_t((int64_t(TotalSize) - 1) / BlockSize + 1) : 0;
  for (int32_t i = 0; i < blocks; ++i) pending_.push_back(i);
  reported_.assign(size_t(blocks), 0);
  const int32_t piecesPerBlock = BlockSize / kDownloadPieceSize;

  auto& files = platform::Files();
  const uint32_t attributes = files.GetAttributes(TargetPath);
  if (attributes != platform::attr::Invalid && (attributes & platform::attr::Directory) == 0) {
    if (files.OpenFile(TargetPath, platform::FileAccess::ReadWrite, platform::share::Read,
                       platform::FileDisposition::OpenExisting, file_) != platform::err::Success) {
      file_.reset();
    }
    if (file_) {
      int64_t size = 0;
      if (file_->GetSize(size) == platform::err::Success && size > TotalSize &&
          file_->Seek(TotalSize, platform::SeekOrigin::Begin) == platform::err::Success) {
        file_->SetEnd();
      }
      // The blocks are read a group at a time and their digests computed
      // side by side.
      const size_t group = std::min(std::max<size_t>(MD5Lanes(), 1), pending_.size());
      std::vector<std::unique_ptr<uint8_t[]>> buffers;
      for (size_t i = 0; i < group; ++i) buffers.emplace_back(new uint8_t[size_t(std::max(BlockSize, 1))]);
      std::vector<const uint8_t*> data;
      for (const auto& buffer : buffers) data.push_back(buffer.get());
      std::vector<size_t> sizes(group);
      std::vector<TMD5Digest> digests(group);
      std::vector<int32_t> missing;
      for (size_t first = 0; first < pending_.size(); first += group) {
        const size_t count = std::min(group, pending_.size() - first);
        for (size_t i = 0; i < count; ++i) {
          sizes[i] = ReadFile(int64_t(pending_[first + i]) * BlockSize, buffers[i].get(), uint32_t(BlockSize));
        }
        MD5Many(data.data(), sizes.data(), count, digests.data());
        for (size_t i = 0; i < count; ++i) {
          const int32_t block = pending_[first + i];
          if (sizes[i] > 0 && BlockDigestMatches(digests_, block, digests[i])) {
            for (; reported_[size_t(block)] < piecesPerBlock; ++reported_[size_t(block)]) ReportPiece();
          } else {
            missing.push_back(block);
          }
        }
      }
      pending_ = std::move(missing);
    }
  } else if (files.OpenFile(TargetPath, platform::FileAccess::ReadWrite, platform::share::Read,
                            platform::FileDisposition::CreateAlways, file_) != platform::err::Success) {
    file_.reset();
  }
  // Without its file the download cannot keep anything it fetches.
  if (!file_) Failed = true;
}

TDownloadThread::~TDownloadThread() { WaitFor(); }

void TDownloadThread::Start() {
  if (thread_.joinable()) return;
  if (Failed) {
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    blockDone_.notify_all();
    return;
  }
  thread_ = std::thread([this] { Execute(); });
}

void TDownloadThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

std::vector<int32_t> TDownloadThread::Pending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_;
}

uint32_t TDownloadThread::ReadFile(int64_t position, uint8_t* buffer, uint32_t count) {
  if (!file_ || file_->Seek(position, platform::SeekOrigin::Begin) != platform::err::Success) return 0;
  uint32_t total = 0;
  while (total < count) {
    uint32_t done = 0;
    if (file_->Read(buffer + total, count - total, done) != platform::err::Success || done == 0) break;
    total += done;
  }
  return total;
}

void TDownloadThread::Execute() {
  // A block that arrives in sequence is written at once, but it stays at the
  // front of Pending, unchecked, until no further block can join it in a
  // group: the group is full (as many blocks as the processor hashes side by
  // side), the response ends or fails, the next block wanted is not the next
  // in the file, or a reader waits for one of them. Then the group's digests
  // are computed together, and the blocks that match leave Pending.
  struct Received {
    int32_t block;
    uint32_t got;
    int attempt;  // the attempt that fetched it, should its digest fail
  };
  const size_t capacity = std::max<size_t>(MD5Lanes(), 1);
  std::vector<std::unique_ptr<uint8_t[]>> slots;  // slots[i] holds batch[i]; the next receives
  std::vector<Received> batch;
  const int32_t piecesPerBlock = BlockSize / kDownloadPieceSize;
  int32_t lastBlock = -2;  // the last block read from the open response
  int attempts = 0;
  int64_t err = 0;
  std::unique_ptr<platform::IHttpSession> session;
  std::unique_ptr<platform::IHttpRequest> request;
  auto closeConnection = [&] {
    request.reset();
    session.reset();
  };
  auto slot = [&](size_t i) {
    while (slots.size() <= i) slots.emplace_back(new uint8_t[size_t(BlockSize)]);
    return slots[i].get();
  };

  std::unique_lock<std::mutex> guard(lock_);
  // Lock held; released while the digests are computed.
  auto checkBatch = [&] {
    std::vector<const uint8_t*> data;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < batch.size(); ++i) {
      data.push_back(slots[i].get());
      sizes.push_back(batch[i].got);
    }
    std::vector<TMD5Digest> digests(batch.size());
    guard.unlock();
    MD5Many(data.data(), sizes.data(), batch.size(), digests.data());
    guard.lock();
    bool failed = false;
    for (size_t i = 0; i < batch.size(); ++i) {
      const Received& r = batch[i];
      if (!BlockDigestMatches(digests_, r.block, digests[i])) {
        base::Log(base::level::Value, "InvalidHash");
        if (!failed) {  // the first bad block is the attempt that failed
          failed = true;
          err = -1;
          attempts = r.attempt;
          closeConnection();
        }
        continue;
      }
      if (auto it = std::find(pending_.begin(), pending_.end(), r.block); it != pending_.end()) pending_.erase(it);
      for (; reported_[size_t(r.block)] < piecesPerBlock; ++reported_[size_t(r.block)]) ReportPiece();
      if (!failed) {
        attempts = 0;
        err = 0;
      }
      blockDone_.notify_all();
    }
    batch.clear();
    inFlight_ = 0;
  };
  auto readerWaitsForBatch = [&] {
    for (int32_t wanted : wanted_) {
      for (const Received& r : batch) {
        if (r.block == wanted) return true;
      }
    }
    return false;
  };

  for (;;) {
    if (!batch.empty()) {
      const size_t next = batch.size();
      if (next >= capacity || !request || batch.back().got < uint32_t(BlockSize) || pending_.size() <= next ||
          pending_[next] != batch.back().block + 1 || readerWaitsForBatch()) {
        checkBatch();
      }
    }
    ++attempts;
    if (attempts > kDownloadAttempts) {
      guard.unlock();
      const int answer = engine_ ? engine_->RetryQuery() : 0;
      guard.lock();
      if (answer == 0) {
        Failed = true;
        break;
      }
      attempts = 0;  // a new series
      continue;
    }
    if (pending_.empty() || Terminated()) break;
    const size_t next = batch.size();
    const int32_t block = pending_[next];
    guard.unlock();
    if (attempts > 1) platform::System().Sleep(kDownloadRetryPauseMs);
    uint8_t* buffer = slot(next);
    uint32_t got = 0;
    bool failed = false;

    if (!(block == lastBlock + 1 && request)) {
      closeConnection();
      if (const platform::ErrorCode e = platform::Http().OpenSession(session); e != platform::err::Success) {
        err = e;
        base::Log(base::level::Value, Format("InternetOpen - %d", int(err)));
        failed = true;
      } else {
        const std::string referer = Format("%s?e=%d", Url.c_str(), int(err));
        const platform::ErrorCode e2 =
            session->OpenRange(Url, int64_t(BlockSize) * block, referer, request);
        if (e2 != platform::err::Success) {
          err = e2;
          base::Log(base::level::Value, Format("InternetOpenURL - %d", int(err)));
          closeConnection();
          failed = true;
        }
      }
    }

    if (!failed) {
      // The last block ends with the data file: whatever a server sends past
      // that end is not read, so it never lands in the file.
      const uint32_t blockBytes = uint32_t(std::min<int64_t>(BlockSize, int64_t(TotalSize) - int64_t(BlockSize) * block));
      while (got < blockBytes) {
        uint32_t done = 0;
        const uint32_t want = std::min<uint32_t>(blockBytes - got, kDownloadPieceSize);
        if (const platform::ErrorCode e = request->Read(buffer + got, want, done); e != platform::err::Success) {
          err = e;
          base::Log(base::level::Value, Format("InternetReadFile - %d", int(err)));
          closeConnection();
          failed = true;
          break;
        }
        if (Terminated() || done == 0) break;
        if (reported_[size_t(block)] < piecesPerBlock) {
          ++reported_[size_t(block)];
          ReportPiece();
        }
        got += done;
      }
    }

    guard.lock();
    if (Terminated()) break;
    if (failed) continue;
    int64_t landed = -1;
    if (file_->Seek(int64_t(BlockSize) * block, platform::SeekOrigin::Begin, &landed) != platform::err::Success ||
        landed != int64_t(BlockSize) * block) {
      err = -2;
      base::Log(base::level::Value, "File Seek Error");
      closeConnection();
      continue;
    }
    uint32_t written = 0;
    if (file_->Write(buffer, got, written) != platform::err::Success || written < got) {
      err = -3;
      base::Log(base::level::Value, "File Write Error");
      closeConnection();
      continue;
    }
    // Written but not yet checked: a failed digest fetches it again, and
    // until then the file's bytes there count for nothing.
    batch.push_back({block, got, attempts});
    inFlight_ = int32_t(batch.size());
    attempts = 0;
    lastBlock = block;
  }
  ended_ = true;
  blockDone_.notify_all();
  guard.unlock();
  closeConnection();
}

int32_t TDownloadThread::ReadAt(int64_t position, void* buffer, int32_t count) {
  if (count <= 0 || position < 0) return 0;
  const int64_t first = position / BlockSize;
  const int64_t last = (position + count - 1) / BlockSize;
  std::unique_lock<std::mutex> guard(lock_);
  for (int64_t k = first; k <= last; ++k) {
    if (Terminated() || Failed) return 0;
    auto it = std::find(pending_.begin(), pending_.end(), int32_t(k));
    if (it == pending_.end()) continue;
    // Behind the block being fetched (and those fetched before it whose
    // digests are not yet checked).
    const ptrdiff_t behind = ptrdiff_t(inFlight_) + 1;
    if (it - pending_.begin() > behind) {
      pending_.erase(it);
      pending_.insert(pending_.begin() + behind, int32_t(k));
    }
    // Wait until the block is written and checked; the thread wakes readers
    // after every block and when it ends. The termination flag is looked at
    // between waits.
    wanted_.push_back(int32_t(k));
    const auto unwant = [&] { wanted_.erase(std::find(wanted_.begin(), wanted_.end(), int32_t(k))); };
    for (;;) {
      blockDone_.wait_for(guard, std::chrono::milliseconds(100));
      if (Terminated() || Failed) {
        unwant();
        return 0;
      }
      if (std::find(pending_.begin(), pending_.end(), int32_t(k)) == pending_.end()) break;
      if (ended_) {
        unwant();
        return 0;
      }
    }
    unwant();
  }
  return int32_t(ReadFile(position, static_cast<uint8_t*>(buffer), uint32_t(count)));
}

platform::ErrorCode TDownloadStream::Read(void* buffer, uint32_t size, uint32_t& done) {
  const int32_t count = int32_t(std::min<uint32_t>(size, 0x7FFFFFFF));
  done = uint32_t(thread_.ReadAt(Position, buffer, count));
  Position += done;
  return platform::err::Success;
}

platform::ErrorCode TDownloadStream::Write(const void*, uint32_t, uint32_t& done) {
  done = 0;
  throw std::runtime_error(kStreamError);
}

platform::ErrorCode TDownloadStream::Seek(int64_t offset, platform::SeekOrigin origin, int64_t* newPosition) {
  switch (origin) {
    case platform::SeekOrigin::Begin: Position = offset; break;
    case platform::SeekOrigin::Current: Position += offset; break;
    // The archive module asks for the end when it opens an archive; the
    // data file's size is known from its descriptor before any byte is here.
    case platform::SeekOrigin::End: Position = int64_t(thread_.TotalSize) + offset; break;
    default: throw std::runtime_error(kStreamError);
  }
  if (newPosition) *newPosition = Position;
  return platform::err::Success;
}

platform::ErrorCode TDownloadStream::GetSize(int64_t& size) {
  size = thread_.TotalSize;
  return platform::err::Success;
}

platform::ErrorCode TDownloadStream::SetEnd() { throw std::runtime_error(kStreamError); }

}  // namespace vt::bundle
