// The web download against any server behaviour, through a stand-in of the
// platform's HTTP service that the input scripts: each request opens with an
// error (as a status other than 206, a Content-Range from another offset or
// a redirect to another host make the open fail) or with a body that may be
// short, long, shifted, corrupted, cut by a read error or handed out in
// small reads; a script that runs out answers as a good server. A file left
// by an earlier run may lie where the download goes, and a reader reads
// through the download stream while it runs.
//
// Whatever the server does, no byte that is not the data file's reaches a
// reader or counts as done: a reader gets the data file's bytes (or nothing
// once the download failed); a download that ends without failing leaves
// exactly the data file; one that failed leaves every block it no longer
// lists as pending intact.
//
// Input: a byte for the block size (16..4111 in steps of 16) and one for the
// block count (1..8) and the last block's shortfall, a byte for the size of
// the earlier file (its bytes then follow) and then the server's script.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "bundle/download.h"
#include "bundle/md5.h"
#include "fuzz_platform.h"
#include "platform/host/host_services.h"
#include "platform/host/machine.h"
#include "platform/platform.h"

namespace {

namespace err = vt::platform::err;
namespace neterr = vt::platform::neterr;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Retries pause for no time.
class QuickSystem : public vt::host::HostSystem {
 public:
  using HostSystem::HostSystem;
  void Sleep(uint32_t) override {}
};

// Reads the script a byte at a time; zero once it has run out.
class Script {
 public:
  void Reset(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    data_ = data;
    size_ = size;
    pos_ = 0;
  }
  bool Done() {
    std::lock_guard<std::mutex> guard(mutex_);
    return pos_ >= size_;
  }
  uint8_t Next() {
    std::lock_guard<std::mutex> guard(mutex_);
    return pos_ < size_ ? data_[pos_++] : 0;
  }

 private:
  std::mutex mutex_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
};

Script g_script;
std::string g_data;  // the data file
const std::string kUrl = "https://downloads.vantrel.example/data/Suite.dat";

class Request : public vt::platform::IHttpRequest {
 public:
  Request(std::string body, uint32_t chunk, int64_t failAfter, int64_t start = -1, bool whole = false)
      : body_(std::move(body)), chunk_(chunk), failAfter_(failAfter), start_(start), whole_(whole) {}
  // Where the body says it starts: the offset asked for, or 0 for a whole-file answer.
  int64_t BodyStart() const override { return whole_ ? 0 : start_; }
  bool WholeFile() const override { return whole_; }
  vt::platform::ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (failAfter_ >= 0 && int64_t(pos_) >= failAfter_) return neterr::ConnectionReset;
    size_t n = std::min<size_t>({size, body_.size() - pos_, chunk_ == 0 ? size_t(size) : size_t(chunk_)});
    if (failAfter_ >= 0) n = std::min<size_t>(n, size_t(failAfter_) - pos_);
    std::memcpy(buffer, body_.data() + pos_, n);
    pos_ += n;
    done = uint32_t(n);
    return err::Success;
  }

 private:
  std::string body_;
  size_t pos_ = 0;
  uint32_t chunk_;
  int64_t failAfter_;
  int64_t start_;
  bool whole_;
};

int32_t g_blockSize = 0;

class Session : public vt::platform::IHttpSession {
 public:
  vt::platform::ErrorCode OpenRange(const std::string& url, int64_t from, const std::string& referer,
                                    std::unique_ptr<vt::platform::IHttpRequest>& request) override {
    Check(url == kUrl && referer.compare(0, kUrl.size() + 3, kUrl + "?e=") == 0);
    Check(from >= 0 && from % g_blockSize == 0 && from < int64_t(g_data.size()));
    request.reset();
    const uint8_t op = g_script.Next();
    static const vt::platform::ErrorCode kOpenErrors[] = {
        neterr::InvalidServerResponse, neterr::RedirectFailed, neterr::Timeout, neterr::NameNotResolved,
        neterr::SecureFailure, neterr::CannotConnect, neterr::ConnectionReset, neterr::InvalidUrl};
    switch (op % 8) {
      case 1: return kOpenErrors[(op >> 3) % 8];
      case 2: {  // a short body: ends after a number of bytes
        const size_t keep = size_t(g_script.Next()) * 16 + g_script.Next();
        request = std::make_unique<Request>(g_data.substr(size_t(from), keep), 0, -1, from);
        return err::Success;
      }
      case 3: {  // a corrupted byte
        std::string body = g_data.substr(size_t(from));
        const size_t at = size_t(g_script.Next()) * 16 + g_script.Next();
        if (!body.empty()) body[at % body.size()] ^= char(1 + (op >> 3));
        request = std::make_unique<Request>(std::move(body), 0, -1, from);
        return err::Success;
      }
      case 4: {  // a server that ignores the range: the whole file, said or unsaid
        if ((op >> 3) & 1) {
          request = std::make_unique<Request>(g_data, 0, -1, 0, true);
          return err::Success;
        }
        const int64_t shift = int64_t(int8_t(g_script.Next())) * 16 - int64_t(op >> 4);
        const int64_t start = std::max<int64_t>(0, std::min<int64_t>(from + shift, int64_t(g_data.size())));
        request = std::make_unique<Request>(g_data.substr(size_t(start)), 0, -1, from);
        return err::Success;
      }
      case 5: {  // more than the file: junk after its end
        std::string body = g_data.substr(size_t(from)) + std::string(size_t(op >> 3) + 1, 'J');
        request = std::make_unique<Request>(std::move(body), 0, -1, from);
        return err::Success;
      }
      case 6: {  // small reads, then maybe a read error
        const uint32_t chunk = 1 + g_script.Next();
        const uint8_t fail = g_script.Next();
        request = std::make_unique<Request>(g_data.substr(size_t(from)), chunk,
                                            fail == 0 ? -1 : int64_t(fail) * 8, from);
        return err::Success;
      }
      case 7: {  // an empty body
        request = std::make_unique<Request>(std::string(), 0, -1, from);
        return err::Success;
      }
      default:  // a good server
        request = std::make_unique<Request>(g_data.substr(size_t(from)), 0, -1, from);
        return err::Success;
    }
  }
  void Cancel() override {}
  std::string Problem() const override { return ""; }
};

class Http : public vt::platform::IHttp {
 public:
  vt::platform::ErrorCode OpenSession(std::unique_ptr<vt::platform::IHttpSession>& session) override {
    // A session that cannot be opened, now and then.
    if (!g_script.Done() && g_script.Next() == 0xEE) return neterr::CannotConnect;
    session = std::make_unique<Session>();
    return err::Success;
  }
};

class Engine : public vt::base::IEngineEvents {
 public:
  void StepWeight(const std::string&, int32_t) override {}
  void Message(uint8_t, const std::string&) override {}
  void FileEvent(const std::string&, bool) override {}
  void DownloadPieceDone() override {}
  // Goes on while the script lasts; a script that ran out gives up.
  int RetryQuery() override { return g_script.Done() ? 0 : (g_script.Next() & 1); }
  bool IsTerminated() const override { return false; }
};

void Install() {
  static bool done = [] {
    vt::host::Machine& machine = vt::fuzz::FuzzMachine();
    static QuickSystem system(machine, "C:\\setup.exe", {});
    static Http http;
    vt::platform::Services services = vt::platform::Get();
    services.system = &system;
    services.http = &http;
    vt::platform::Install(services);
    return true;
  }();
  (void)done;
}

std::string ReadHostFile(const std::string& path) {
  std::string text;
  if (!vt::host::ReadWholeFile(path, text)) text.clear();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Install();
  vt::base::TTraceLog::Instance().ResetForTesting();
  vt::host::Machine& machine = vt::fuzz::FuzzMachine();

  g_blockSize = 16 * (1 + data[0]);
  const int32_t blocks = 1 + (data[1] & 7);
  const int32_t shortfall = std::min<int32_t>(g_blockSize - 1, (data[1] >> 3) * 7);
  const int32_t total = blocks * g_blockSize - shortfall;
  g_data.resize(size_t(total));
  for (int32_t i = 0; i < total; ++i) g_data[size_t(i)] = char((i * 131 + i / 251) & 0xFF);
  std::vector<uint8_t> digests;
  for (int32_t b = 0; b < blocks; ++b) {
    const size_t start = size_t(b) * size_t(g_blockSize);
    const auto digest = vt::bundle::MD5(g_data.data() + start, std::min<size_t>(g_blockSize, g_data.size() - start));
    digests.insert(digests.end(), digest.begin(), digest.end());
  }

  // The file an earlier run left: a prefix of the data with the input's
  // bytes over its start, or nothing.
  const std::string hostPath = machine.Directory() + "/drive_c/Suite.dat";
  std::filesystem::remove(hostPath);
  size_t pos = 2;
  const size_t earlier = data[pos++];
  if (earlier > 0) {
    const size_t length = std::min<size_t>(size_t(earlier) * 37, g_data.size() + 40);
    std::string file = g_data.substr(0, std::min(length, g_data.size()));
    file.resize(length, 'T');
    const size_t over = std::min<size_t>(size - pos, std::min<size_t>(8, length));
    for (size_t i = 0; i < over; ++i) file[(i * 53) % length] ^= char(data[pos + i]);
    pos += over;
    Check(vt::host::WriteFileAtomically(hostPath, file, false));
  }
  g_script.Reset(data + pos, size - pos);

  Engine engine;
  bool failed = false;
  std::vector<int32_t> pending;
  {
    vt::bundle::TDownloadThread download(&engine, kUrl, "C:\\Suite.dat", g_blockSize, total, digests);
    vt::bundle::TDownloadStream stream(download);
    download.Start();
    // A reader reads the file from its end backwards, as the archive
    // module does when it opens the archive, in pieces of a block and a half.
    const int32_t piece = g_blockSize + g_blockSize / 2;
    for (int64_t at = total; at > 0;) {
      const int64_t from = std::max<int64_t>(0, at - piece);
      std::string got(size_t(at - from), '\0');
      Check(stream.Seek(from, vt::platform::SeekOrigin::Begin) == err::Success);
      uint32_t done = 0;
      Check(stream.Read(got.data(), uint32_t(got.size()), done) == err::Success);
      if (done == 0) {
        Check(download.Failed);
        break;
      }
      Check(done == got.size() && got == g_data.substr(size_t(from), got.size()));
      at = from;
    }
    download.WaitFor();
    failed = download.Failed;
    pending = download.Pending();
  }
  const std::string file = ReadHostFile(hostPath);
  if (!failed) {
    Check(pending.empty());
    Check(file == g_data);
  } else {
    for (int32_t b = 0; b < blocks; ++b) {
      if (std::find(pending.begin(), pending.end(), b) != pending.end()) continue;
      const size_t start = size_t(b) * size_t(g_blockSize);
      const size_t length = std::min<size_t>(g_blockSize, g_data.size() - start);
      Check(file.size() >= start + length && file.compare(start, length, g_data, start, length) == 0);
    }
  }
  return 0;
}
