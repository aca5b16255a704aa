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
  watcher_ = std::thread([this] { Watch(); });
  thread_ = std::thread([this] { Execute(); });
}

void TDownloadThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
  if (watcher_.joinable()) {
    {
      std::lock_guard<std::mutex> guard(netLock_);
      watchEnd_ = true;
    }
    watchWake_.notify_all();
    watcher_.join();
  }
}

void TDownloadThread::Stop() {
  stopped_ = true;
  watchWake_.notify_all();
}

void TDownloadThread::Watch() {
  std::unique_lock<std::mutex> guard(netLock_);
  while (!watchEnd_) {
    // Every session opened after the stop is cancelled as well.
    if (Terminated() && liveSession_) liveSession_->Cancel();
    watchWake_.wait_for(guard, std::chrono::milliseconds(kDownloadStopCheckMs));
  }
}

std::vector<int32_t> TDownloadThread::Pending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_;
}

std::string TDownloadThread::FailureText() const {
  std::lock_guard<std::mutex> guard(lock_);
  return failure_;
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
    int attempt;          // the attempt that fetched it, should its digest fail
    std::string problem;  // why it may be short, in words
  };
  const size_t capacity = std::max<size_t>(MD5Lanes(), 1);
  std::vector<std::unique_ptr<uint8_t[]>> slots;  // slots[i] holds batch[i]; the next receives
  std::vector<Received> batch;
  const int32_t piecesPerBlock = BlockSize / kDownloadPieceSize;
  const int32_t blockCount = int32_t(reported_.size());
  // The open response: the block its next bytes belong to, and whether it
  // carries the whole file (a server that does not serve parts), whose
  // blocks are then taken in file order as they come by.
  int32_t responseAt = -1;
  bool whole = false;
  int attempts = 0;
  int series = 0;  // series of attempts the retry question added since the last good block
  int64_t err = 0;
  std::string problem;  // the last failed attempt, in words
  // The attempt after the group's blocks failed: unless a block of the
  // group fails its digest (which, checked as it came, would have ended the
  // response before), that attempt's outcome (err, the count of attempts)
  // stands and the good blocks of the group do not clear it.
  bool failedAfterBatch = false;
  std::unique_ptr<platform::IHttpSession> session;
  std::unique_ptr<platform::IHttpRequest> request;
  auto closeConnection = [&] {
    std::lock_guard<std::mutex> net(netLock_);
    liveSession_ = nullptr;
    request.reset();
    session.reset();
  };
  auto slot = [&](size_t i) {
    while (slots.size() <= i) slots.emplace_back(new uint8_t[size_t(BlockSize)]);
    return slots[i].get();
  };
  auto blockBytes = [&](int32_t block) {
    return uint32_t(std::min<int64_t>(BlockSize, int64_t(TotalSize) - int64_t(BlockSize) * block));
  };
  // Words for a whole-file answer that did not reach the blocks still missing.
  auto wholeProblem = [&](int64_t at, const std::string& how) {
    return Format("the server does not serve parts of the file (it answers a range request with the whole "
                  "file), and its answer %s at byte %lld of %d, before block %d of %d was whole",
                  how.c_str(), static_cast<long long>(at), int(TotalSize), int(at / BlockSize) + 1, int(blockCount));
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
          problem = !r.problem.empty()
                        ? r.problem
                        : Format("block %d of %d did not match its digest (the file on the server is not the one "
                                 "this setup was made for)",
                                 int(r.block) + 1, int(blockCount));
          closeConnection();
        }
        continue;
      }
      if (auto it = std::find(pending_.begin(), pending_.end(), r.block); it != pending_.end()) pending_.erase(it);
      for (; reported_[size_t(r.block)] < piecesPerBlock; ++reported_[size_t(r.block)]) ReportPiece();
      if (!failed) {
        series = 0;
        if (!failedAfterBatch) {
          attempts = 0;
          err = 0;
        }
      }
      blockDone_.notify_all();
    }
    batch.clear();
    inFlight_ = 0;
    failedAfterBatch = false;
  };
  auto readerWaitsForBatch = [&] {
    for (int32_t wanted : wanted_) {
      for (const Received& r : batch) {
        if (r.block == wanted) return true;
      }
    }
    return false;
  };
  // Lock held: puts `block` at position `at` of Pending when it is pending
  // there or behind; whether it is.
  auto takeNext = [&](int32_t block, size_t at) {
    auto it = std::find(pending_.begin() + ptrdiff_t(at), pending_.end(), block);
    if (it == pending_.end()) return false;
    pending_.erase(it);
    pending_.insert(pending_.begin() + ptrdiff_t(at), block);
    return true;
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
      const int answer = engine_ && !Terminated() ? engine_->RetryQuery() : 0;
      guard.lock();
      if (answer == 0) {
        Failed = true;
        if (!Terminated()) {
          std::string name = TargetPath.substr(TargetPath.find_last_of("\\/") + 1);
          const std::string host = platform::UrlHost(Url);
          failure_ = Format("The download of %s from %s failed: %s (%d attempts)", name.c_str(),
                            host.empty() ? Url.c_str() : host.c_str(),
                            problem.empty() ? "the server did not deliver it" : problem.c_str(),
                            series * kDownloadAttempts + kDownloadAttempts);
        }
        break;
      }
      attempts = 0;  // a new series
      ++series;
      continue;
    }
    if (pending_.empty() || Terminated()) break;
    const size_t next = batch.size();
    int32_t block = pending_[next];
    // A whole-file answer goes on with the block it carries next, if that
    // one is still missing.
    if (request && whole && responseAt < block && takeNext(responseAt, next)) block = responseAt;
    guard.unlock();
    if (attempts > 1) {
      for (uint32_t slept = 0; slept < kDownloadRetryPauseMs && !Terminated(); slept += kDownloadPauseSliceMs) {
        platform::System().Sleep(kDownloadPauseSliceMs);
      }
    }
    uint8_t* buffer = slot(next);
    uint32_t got = 0;
    bool failed = false;
    std::string shortBecause;

    if (!(request && (responseAt == block || (whole && responseAt < block)))) {
      closeConnection();
      if (const platform::ErrorCode e = platform::Http().OpenSession(session); e != platform::err::Success) {
        err = e;
        problem = platform::NetErrorWords(e);
        base::Log(base::level::Value, Format("InternetOpen - %d", int(err)));
        failed = true;
      } else {
        {
          std::lock_guard<std::mutex> net(netLock_);
          liveSession_ = session.get();
        }
        const std::string referer = Format("%s?e=%d", Url.c_str(), int(err));
        const int64_t from = int64_t(BlockSize) * block;
        const platform::ErrorCode e2 = session->OpenRange(Url, from, referer, request);
        if (e2 != platform::err::Success) {
          err = e2;
          problem = session->Problem();
          if (problem.empty()) problem = platform::NetErrorWords(e2);
          base::Log(base::level::Value, Format("InternetOpenURL - %d", int(err)));
          closeConnection();
          failed = true;
        } else if (!request->WholeFile()) {
          whole = false;
          responseAt = block;
        } else {
          // The whole file instead of the range: read up to the block.
          whole = true;
          responseAt = 0;
        }
      }
    }

    // A whole-file answer: the blocks before the one wanted that are done
    // already are read past; a missing one among them is taken instead.
    while (!failed && whole && responseAt < block) {
      guard.lock();
      const bool missing = takeNext(responseAt, next);
      guard.unlock();
      if (missing) {
        block = responseAt;
        break;
      }
      uint32_t skipped = 0;
      const uint32_t size = blockBytes(responseAt);
      while (skipped < size && !Terminated()) {
        uint32_t done = 0;
        const platform::ErrorCode e =
            request->Read(buffer, std::min<uint32_t>(size - skipped, kDownloadPieceSize), done);
        if (e != platform::err::Success || done == 0) {
          err = e != platform::err::Success ? int64_t(e) : int64_t(platform::neterr::ConnectionAborted);
          problem = wholeProblem(int64_t(BlockSize) * responseAt + skipped,
                                 e != platform::err::Success ? "broke off" : "ended");
          base::Log(base::level::Value, Format("InternetReadFile - %d", int(err)));
          closeConnection();
          failed = true;
          break;
        }
        skipped += done;
      }
      if (Terminated()) break;
      if (!failed) ++responseAt;
    }

    if (!failed && !Terminated()) {
      // The last block ends with the data file: whatever a server sends past
      // that end is not read, so it never lands in the file.
      const uint32_t wanted = blockBytes(block);
      while (got < wanted) {
        uint32_t done = 0;
        const uint32_t want = std::min<uint32_t>(wanted - got, kDownloadPieceSize);
        if (const platform::ErrorCode e = request->Read(buffer + got, want, done); e != platform::err::Success) {
          err = e;
          problem = whole ? wholeProblem(int64_t(BlockSize) * block + got, "broke off")
                          : "the connection failed during the transfer: " + platform::NetErrorWords(e);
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
      if (!failed && got < blockBytes(block)) {
        shortBecause = whole ? wholeProblem(int64_t(BlockSize) * block + got, "ended")
                             : Format("the server's answer ended at byte %lld of %d, before block %d of %d was whole",
                                      static_cast<long long>(int64_t(BlockSize) * block + got), int(TotalSize),
                                      int(block) + 1, int(blockCount));
      }
    }

    guard.lock();
    if (Terminated()) break;
    if (failed) {
      failedAfterBatch = !batch.empty();
      continue;
    }
    int64_t landed = -1;
    if (file_->Seek(int64_t(BlockSize) * block, platform::SeekOrigin::Begin, &landed) != platform::err::Success ||
        landed != int64_t(BlockSize) * block) {
      err = -2;
      problem = "the downloaded data could not be written to " + TargetPath;
      base::Log(base::level::Value, "File Seek Error");
      closeConnection();
      failedAfterBatch = !batch.empty();
      continue;
    }
    uint32_t written = 0;
    if (file_->Write(buffer, got, written) != platform::err::Success || written < got) {
      err = -3;
      problem = "the downloaded data could not be written to " + TargetPath;
      base::Log(base::level::Value, "File Write Error");
      closeConnection();
      failedAfterBatch = !batch.empty();
      continue;
    }
    // Written but not yet checked: a failed digest fetches it again, and
    // until then the file's bytes there count for nothing.
    batch.push_back({block, got, attempts, shortBecause});
    inFlight_ = int32_t(batch.size());
    attempts = 0;
    responseAt = block + 1;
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
