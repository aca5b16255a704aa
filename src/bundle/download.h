// The download of a web setup's data file: 1 MiB blocks fetched with HTTP
// range requests, each checked against its digest before it counts as done,
// so that a partial file resumes from its good blocks. Reads of the file may
// run while it downloads; a read that needs a missing block moves it right
// behind the block being fetched and waits until it is done.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_events.h"
#include "platform/files.h"
#include "platform/http.h"

namespace vt::bundle {

// Bytes per network read and per progress piece.
constexpr int32_t kDownloadPieceSize = 131072;
// Failed attempts in a row before the user is asked whether to go on.
constexpr int kDownloadAttempts = 10;
// Pause before an attempt that follows a failed one, slept in slices so
// that a stop is seen within one.
constexpr uint32_t kDownloadRetryPauseMs = 1500;
constexpr uint32_t kDownloadPauseSliceMs = 100;
// How often a stop of the engine is looked for while the network is waited
// for; a stop cancels the live request.
constexpr uint32_t kDownloadStopCheckMs = 100;

// A download that gave up, in words: what failed and where.
class TDownloadFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDownloadThread {
 public:
  // Opens (or creates) `targetPath` and keeps it open while the object
  // lives; a file longer than `totalSize` is cut, and the blocks it already
  // holds that match their digests are taken off the queue (with their
  // progress reported). Runs in the caller's thread; Start starts the download.
  TDownloadThread(base::IEngineEvents* engine, std::string url, std::string targetPath, int32_t blockSize,
                  int32_t totalSize, std::vector<uint8_t> digests);
  // Waits for the thread.
  ~TDownloadThread();
  TDownloadThread(const TDownloadThread&) = delete;
  TDownloadThread& operator=(const TDownloadThread&) = delete;

  void Start();
  // Waits until the thread has ended (at once when it never started).
  void WaitFor();
  // Makes the thread end at once, as a terminating engine does (for an
  // owner that goes away while the download still runs): a request that
  // waits for the network is cancelled.
  void Stop();

  // Reads `count` bytes at `position` of the data file, waiting for the
  // blocks they lie in; the bytes read, 0 when the download failed or the
  // engine terminates.
  int32_t ReadAt(int64_t position, void* buffer, int32_t count);

  // The download gave up (too many failures and no retry), or the target
  // file could not be opened.
  std::atomic<bool> Failed{false};

  const std::string Url, TargetPath;
  const int32_t BlockSize, TotalSize;

  // The blocks still missing, the one being fetched first.
  std::vector<int32_t> Pending() const;
  // Once the download has failed: what failed and where, in words ("The
  // download of NAME from HOST failed: the server answered 500 Internal
  // Server Error (10 attempts)"); empty otherwise.
  std::string FailureText() const;

 private:
  void Execute();
  // Cancels the live request once the engine terminates or Stop is called.
  void Watch();
  bool Terminated() const { return stopped_ || (engine_ != nullptr && engine_->IsTerminated()); }
  void ReportPiece() {
    if (engine_) engine_->DownloadPieceDone();
  }
  // Reads up to `count` bytes at `position` of File; Lock held.
  uint32_t ReadFile(int64_t position, uint8_t* buffer, uint32_t count);

  base::IEngineEvents* engine_;
  std::vector<uint8_t> digests_;
  mutable std::mutex lock_;                 // Pending, the file position and file access
  std::condition_variable blockDone_;       // after every written block and at the end
  std::vector<int32_t> pending_;
  // Blocks at the front of pending_ that are written but whose digests are
  // not yet checked; the block being fetched comes right after them.
  int32_t inFlight_ = 0;
  // Blocks readers wait for: the thread checks a group holding one at once.
  std::vector<int32_t> wanted_;
  // Progress pieces reported for each block (8 once it is done); the
  // download thread's own after construction.
  std::vector<int32_t> reported_;
  std::unique_ptr<platform::IFile> file_;
  bool ended_ = false;
  std::string failure_;  // Lock held
  std::atomic<bool> stopped_{false};
  std::thread thread_;
  // The watcher's side: the live session, which it cancels on a stop.
  std::mutex netLock_;
  std::condition_variable watchWake_;
  platform::IHttpSession* liveSession_ = nullptr;
  bool watchEnd_ = false;
  std::thread watcher_;
};

// A read-only stream over a download: the extraction module reads the
// archive through it while the file downloads. Seeking from the end counts
// from the data file's full size; writing raises "Error Message".
class TDownloadStream : public platform::IFile {
 public:
  explicit TDownloadStream(TDownloadThread& thread) : thread_(thread) {}
  platform::ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) override;
  platform::ErrorCode Write(const void* buffer, uint32_t size, uint32_t& done) override;
  platform::ErrorCode Seek(int64_t offset, platform::SeekOrigin origin, int64_t* newPosition = nullptr) override;
  platform::ErrorCode GetSize(int64_t& size) override;
  platform::ErrorCode SetEnd() override;
  platform::ErrorCode Flush() override { return platform::err::Success; }

  int64_t Position = 0;

 private:
  TDownloadThread& thread_;
};

}  // namespace vt::bundle
