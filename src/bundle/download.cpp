#include "bundle/download.h"

#include <algorithm>
#include <chrono>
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

// The digest of the block being received, computed on a thread of its own a
// piece behind the network reads: the receiving thread only publishes how
// far the buffer is filled, and at the block's end waits for the last
// pieces. Hashing and receiving so overlap on two cores, while the block's
// verdict still comes before the next block is asked for.
class TDownloadThread::TPieceHasher {
 public:
  TPieceHasher() : thread_([this] { Run(); }) {}
  ~TPieceHasher() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // A new block in `buffer`: the hasher has let go of the previous one.
  void Begin(const uint8_t* buffer) {
    std::unique_lock<std::mutex> guard(mutex_);
    caughtUp_.wait(guard, [this] { return hashed_ == filled_; });
    md5_ = TMD5();
    buffer_ = buffer;
    hashed_ = filled_ = 0;
  }
  // `size` more bytes of the block are in the buffer.
  void Add(uint32_t size) {
    if (size == 0) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      filled_ += size;
    }
    changed_.notify_one();
  }
  // The digest of the bytes added since Begin.
  TMD5Digest Finish() {
    std::unique_lock<std::mutex> guard(mutex_);
    caughtUp_.wait(guard, [this] { return hashed_ == filled_; });
    return md5_.Final();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
      changed_.wait(guard, [this] { return quit_ || hashed_ < filled_; });
      if (quit_) return;
      // The bytes below `filled_` are not written again until the block's
      // end has been waited for, so they are hashed outside the lock.
      const uint8_t* from = buffer_ + hashed_;
      const size_t count = filled_ - hashed_;
      guard.unlock();
      md5_.Update(from, count);
      guard.lock();
      hashed_ += count;
      if (hashed_ == filled_) caughtUp_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_, caughtUp_;
  TMD5 md5_;
  const uint8_t* buffer_ = nullptr;
  size_t hashed_ = 0, filled_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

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
      std::vector<uint8_t> buffer(size_t(std::max(BlockSize, 0)));
      std::vector<int32_t> missing;
      for (int32_t block : pending_) {
        const uint32_t got = ReadFile(int64_t(block) * BlockSize, buffer.data(), uint32_t(BlockSize));
        if (got > 0 && VerifyBlock(digests_, block, buffer.data(), int32_t(got))) {
          for (int32_t i = 0; i < BlockSize / kDownloadPieceSize; ++i) ReportPiece();
        } else {
          missing.push_back(block);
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
  std::vector<uint8_t> buffer(static_cast<size_t>(BlockSize));
  TPieceHasher hasher;
  const int32_t piecesPerBlock = BlockSize / kDownloadPieceSize;
  int32_t lastBlock = -2;
  int attempts = 0;
  int32_t pieces = 0;
  int64_t err = 0;
  std::unique_ptr<platform::IHttpSession> session;
  std::unique_ptr<platform::IHttpRequest> request;
  auto closeConnection = [&] {
    request.reset();
    session.reset();
  };

  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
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
    const int32_t block = pending_.front();
    guard.unlock();
    if (attempts > 1) platform::System().Sleep(kDownloadRetryPauseMs);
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
      hasher.Begin(buffer.data());
      while (got < uint32_t(BlockSize)) {
        uint32_t done = 0;
        const uint32_t want = std::min<uint32_t>(uint32_t(BlockSize) - got, kDownloadPieceSize);
        if (const platform::ErrorCode e = request->Read(buffer.data() + got, want, done);
            e != platform::err::Success) {
          err = e;
          base::Log(base::level::Value, Format("InternetReadFile - %d", int(err)));
          closeConnection();
          failed = true;
          break;
        }
        if (Terminated() || done == 0) break;
        hasher.Add(done);
        if (pieces < piecesPerBlock) {
          ++pieces;
          ReportPiece();
        }
        got += done;
      }
      if (Terminated()) {
        guard.lock();
        break;
      }
    }

    if (!failed && !BlockDigestMatches(digests_, block, hasher.Finish())) {
      err = -1;
      base::Log(base::level::Value, "InvalidHash");
      closeConnection();
      failed = true;
    }

    guard.lock();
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
    if (file_->Write(buffer.data(), got, written) != platform::err::Success || written < got) {
      err = -3;
      base::Log(base::level::Value, "File Write Error");
      closeConnection();
      continue;
    }
    pending_.erase(pending_.begin());
    blockDone_.notify_all();
    attempts = 0;
    err = 0;
    for (; pieces < piecesPerBlock; ++pieces) ReportPiece();
    pieces = 0;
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
    if (it - pending_.begin() > 1) {
      pending_.erase(it);
      pending_.insert(pending_.begin() + 1, int32_t(k));
    }
    // Wait until the block is written; the thread wakes readers after every
    // block and when it ends. The termination flag is looked at between waits.
    for (;;) {
      blockDone_.wait_for(guard, std::chrono::milliseconds(100));
      if (Terminated() || Failed) return 0;
      if (std::find(pending_.begin(), pending_.end(), int32_t(k)) == pending_.end()) break;
      if (ended_) return 0;
    }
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
