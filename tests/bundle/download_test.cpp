// The block download of a data file against our loopback range server: what
// a partial file keeps, how failed attempts are retried and reported to the
// server, the retry question, and reads that overtake the queue. The range
// server runs on the host only.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "bundle/archive_interfaces.h"
#include "bundle/archive_module.h"
#include "bundle/data_source.h"
#include "bundle/download.h"
#include "bundle/md5.h"
#include "container_fixture.h"
#include "support/host/range_server.h"
#include "support/recording_platform.h"
#include "support/test_platform.h"

namespace vt::bundle {
namespace {

using test::Fault;
using test::RangeServer;

constexpr int32_t kBlock = 1048576;

std::string Pattern(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t x = seed;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return data;
}

std::vector<uint8_t> Digests(const std::string& data) {
  std::vector<uint8_t> list;
  for (size_t from = 0; from < data.size(); from += kBlock) {
    const TMD5Digest d = MD5(data.data() + from, std::min<size_t>(kBlock, data.size() - from));
    list.insert(list.end(), d.begin(), d.end());
  }
  return list;
}

class Engine : public base::IEngineEvents {
 public:
  void StepWeight(const std::string&, int32_t) override {}
  void Message(uint8_t, const std::string&) override {}
  void FileEvent(const std::string&, bool) override {}
  void DownloadPieceDone() override { ++pieces; }
  int RetryQuery() override {
    std::lock_guard<std::mutex> guard(mutex);
    ++queries;
    if (answers.empty()) return 0;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool IsTerminated() const override { return terminated; }

  std::atomic<int> pieces{0};
  std::atomic<bool> terminated{false};
  std::mutex mutex;
  std::deque<int> answers;
  int queries = 0;
};

// Counts the pauses between attempts instead of sleeping.
class PauseCounter : public test::RecordingSystem {
 public:
  using RecordingSystem::RecordingSystem;
  void Sleep(uint32_t ms) override {
    std::lock_guard<std::mutex> guard(mutex_);
    pauses.push_back(ms);
  }
  // The pauses between attempts: the slices slept in a row, added up.
  std::vector<uint32_t> Pauses() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<uint32_t> joined;
    uint32_t run = 0;
    for (const uint32_t ms : pauses) {
      EXPECT_LE(ms, kDownloadPauseSliceMs);
      run += ms;
      if (run >= kDownloadRetryPauseMs) {
        joined.push_back(run);
        run = 0;
      }
    }
    if (run > 0) joined.push_back(run);
    return joined;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> pauses;
};

class DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    base::TTraceLog::Instance().ResetForTesting();
    saved_ = platform::Get();
    system_ = std::make_unique<PauseCounter>(*saved_.system);
    platform::Services services = saved_;
    services.system = system_.get();
    platform::Install(services);
    target_ = test::ScratchDirectory() + "\\data.exe";
  }
  void TearDown() override { platform::Install(saved_); }

  std::string ReadTarget() {
    std::unique_ptr<platform::IFile> file;
    int64_t size = 0;
    if (platform::Files().OpenFile(target_, platform::FileAccess::Read, platform::share::All,
                                   platform::FileDisposition::OpenExisting, file) != platform::err::Success ||
        file->GetSize(size) != platform::err::Success) {
      return "<missing>";
    }
    std::string bytes(size_t(size), '\0');
    uint32_t done = 0;
    file->Read(bytes.data(), uint32_t(size), done);
    bytes.resize(done);
    return bytes;
  }
  void WriteTarget(const std::string& bytes) {
    test::WriteBytes(target_, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  std::unique_ptr<TDownloadThread> Make(RangeServer& server, const std::string& data) {
    return std::make_unique<TDownloadThread>(&engine_, server.Url(), target_, kBlock, int32_t(data.size()),
                                             Digests(data));
  }
  static std::vector<std::string> Referers(const RangeServer& server) {
    std::vector<std::string> e;
    for (const test::ServedRequest& r : server.Requests()) e.push_back(r.referer.substr(r.referer.find("?e=")));
    return e;
  }
  static std::vector<int64_t> Froms(const RangeServer& server) {
    std::vector<int64_t> from;
    for (const test::ServedRequest& r : server.Requests()) from.push_back(r.from);
    return from;
  }

  Engine engine_;
  platform::Services saved_;
  std::unique_ptr<PauseCounter> system_;
  std::string target_;
};

TEST_F(DownloadTest, WhatTheFileHoldsIsKept) {
  const std::string data = Pattern(3 * kBlock + 1000, 1);
  struct Case {
    const char* name;
    std::string onDisk;
    std::vector<int64_t> froms;
    int piecesAtStart;
  };
  std::string damaged = data + std::string(500, 'x');  // also longer than the file
  damaged[kBlock + 10] ^= 1;
  const Case cases[] = {
      {"complete", data, {}, 4 * 8},
      {"middle block damaged, longer", damaged, {kBlock}, 3 * 8},
      {"half of the last block", data.substr(0, 3 * kBlock + 500), {3 * kBlock}, 3 * 8},
      {"nothing", "", {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RangeServer server(data);
    WriteTarget(c.onDisk);
    engine_.pieces = 0;
    auto download = Make(server, data);
    EXPECT_EQ(c.piecesAtStart, engine_.pieces.load());
    download->Start();
    download->WaitFor();
    EXPECT_FALSE(download->Failed);
    EXPECT_TRUE(download->Pending().empty());
    EXPECT_TRUE(ReadTarget() == data);
    EXPECT_EQ(c.froms, Froms(server));
    EXPECT_EQ(4 * 8, engine_.pieces.load());
    download.reset();
  }
}

TEST_F(DownloadTest, FailedAttemptsAreRetriedAndReported) {
  const std::string data = Pattern(4 * kBlock - 7, 2);
  RangeServer server(data);
  server.AddFaults({{Fault::DropAfter, 300000},
                    {Fault::CorruptBlock, 2},
                    {Fault::ShortBody, 1000},
                    {Fault::Status500},
                    {Fault::WrongRange},
                    {Fault::None}});
  auto download = Make(server, data);
  download->Start();
  download->WaitFor();
  EXPECT_FALSE(download->Failed);
  EXPECT_TRUE(ReadTarget() == data);
  // Blocks 0 and 1 come in one response before block 2 fails its digest; the
  // rest streams from the last request.
  EXPECT_EQ((std::vector<int64_t>{0, 0, 2 * kBlock, 2 * kBlock, 2 * kBlock, 2 * kBlock}), Froms(server));
  EXPECT_EQ((std::vector<std::string>{"?e=0", "?e=12030", "?e=-1", "?e=-1", "?e=12152", "?e=12152"}),
            Referers(server));
  EXPECT_EQ((std::vector<uint32_t>(5, 1500)), system_->Pauses());
  EXPECT_EQ(0, engine_.queries);
}

// Blocks that stream in one response have their digests checked a group at
// a time (as many as the processor hashes side by side): a bad block in the
// middle of a group is fetched again alone, the good ones after it are kept,
// and progress still counts every block once.
// A server that sends more than asked for: every body runs on past the end
// of the data file.
class OverlongHttp : public platform::IHttp {
 public:
  explicit OverlongHttp(std::string data) : data_(std::move(data)) {}
  platform::ErrorCode OpenSession(std::unique_ptr<platform::IHttpSession>& session) override {
    session = std::make_unique<Session>(data_);
    return platform::err::Success;
  }

 private:
  class Request : public platform::IHttpRequest {
   public:
    Request(std::string body, int64_t from) : body_(std::move(body)), from_(from) {}
    platform::ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) override {
      done = uint32_t(std::min<size_t>(size, body_.size() - pos_));
      std::memcpy(buffer, body_.data() + pos_, done);
      pos_ += done;
      return platform::err::Success;
    }
    int64_t BodyStart() const override { return from_; }
    bool WholeFile() const override { return false; }

   private:
    std::string body_;
    int64_t from_;
    size_t pos_ = 0;
  };
  class Session : public platform::IHttpSession {
   public:
    explicit Session(const std::string& data) : data_(data) {}
    platform::ErrorCode OpenRange(const std::string&, int64_t from, const std::string&,
                                  std::unique_ptr<platform::IHttpRequest>& request) override {
      request = std::make_unique<Request>(data_.substr(size_t(from)) + "JUNK AFTER THE END", from);
      return platform::err::Success;
    }
    void Cancel() override {}
    std::string Problem() const override { return ""; }

   private:
    const std::string& data_;
  };
  std::string data_;
};

TEST_F(DownloadTest, BytesPastTheEndOfTheDataFileAreNotRead) {
  const std::string data = Pattern(2 * kBlock + 300, 5);
  OverlongHttp http(data);
  platform::Services services = platform::Get();
  services.http = &http;
  platform::Install(services);
  auto download = std::make_unique<TDownloadThread>(&engine_, "https://h/data.exe", target_, kBlock,
                                                    int32_t(data.size()), Digests(data));
  download->Start();
  download->WaitFor();
  EXPECT_FALSE(download->Failed);
  EXPECT_TRUE(download->Pending().empty());
  EXPECT_TRUE(ReadTarget() == data);
  EXPECT_EQ(0, engine_.queries);
}

TEST_F(DownloadTest, BadBlockAmongGoodOnesInOneResponse) {
  const std::string data = Pattern(20 * kBlock, 6);
  RangeServer server(data);
  server.AddFaults({{Fault::CorruptBlock, 5}});
  engine_.pieces = 0;
  auto download = Make(server, data);
  download->Start();
  download->WaitFor();
  EXPECT_FALSE(download->Failed);
  EXPECT_TRUE(ReadTarget() == data);
  EXPECT_EQ(20 * 8, engine_.pieces.load());
  // Block 5 comes again with a fresh request; then, unless every block is
  // checked alone, the download goes on after the first group.
  const int64_t lanes = int64_t(MD5Lanes());
  std::vector<int64_t> froms = {0, 5 * kBlock};
  std::vector<std::string> referers = {"?e=0", "?e=-1"};
  if (lanes > 1) {
    froms.push_back(lanes * kBlock);
    referers.push_back("?e=0");
  }
  EXPECT_EQ(froms, Froms(server));
  EXPECT_EQ(referers, Referers(server));
  EXPECT_EQ((std::vector<uint32_t>{1500}), system_->Pauses());
}

// The attempt that fails after blocks of one response: when they are all
// good the next request reports that failure (e), and the retry pause
// comes before it; when one of them is bad, the digest mismatch, which
// came first, is reported.
TEST_F(DownloadTest, FailureAfterAGroupOfBlocks) {
  const std::string data = Pattern(4 * kBlock, 13);
  for (const bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "a bad block in the group" : "a good group");
    RangeServer server(data);
    server.AddFaults({{Fault::DropAfter, 2 * kBlock + 100}});
    if (corrupt) server.CorruptOnce(1);
    WriteTarget("");
    auto download = Make(server, data);
    download->Start();
    download->WaitFor();
    EXPECT_FALSE(download->Failed);
    EXPECT_TRUE(ReadTarget() == data);
    EXPECT_EQ((std::vector<int64_t>{0, (corrupt ? 1 : 2) * kBlock}), Froms(server));
    EXPECT_EQ((std::vector<std::string>{"?e=0", corrupt ? "?e=-1" : "?e=12030"}), Referers(server));
  }
  EXPECT_EQ((std::vector<uint32_t>{1500, 1500}), system_->Pauses());
}

TEST_F(DownloadTest, TenFailuresAskWhetherToGoOn) {
  const std::string data = Pattern(kBlock + 1, 3);
  for (const bool again : {true, false}) {
    SCOPED_TRACE(again ? "try again" : "abort");
    RangeServer server(data);
    server.AddFaults(std::vector<Fault>(12, Fault{Fault::Status500}));
    engine_.answers = {again ? 1 : 0};
    engine_.queries = 0;
    WriteTarget("");
    auto download = Make(server, data);
    download->Start();
    download->WaitFor();
    EXPECT_EQ(1, engine_.queries);
    EXPECT_EQ(!again, download->Failed.load());
    EXPECT_EQ(again ? 13u : 10u, server.Requests().size());
    if (again) {
      EXPECT_TRUE(ReadTarget() == data);
    } else {
      char byte = 0;
      EXPECT_EQ(0, download->ReadAt(0, &byte, 1));
    }
  }
}

TEST_F(DownloadTest, ReadOfTheLastBlockOvertakesTheQueue) {
  const std::string data = Pattern(6 * kBlock, 4);
  RangeServer server(data);
  server.AddFaults({{Fault::Slow, 40}});  // the first response crawls
  auto download = Make(server, data);
  download->Start();
  std::string tail(1000, '\0');
  EXPECT_EQ(1000, download->ReadAt(6 * kBlock - 1000, tail.data(), 1000));
  EXPECT_TRUE(tail == data.substr(6 * kBlock - 1000));
  download->WaitFor();
  EXPECT_TRUE(ReadTarget() == data);
  const std::vector<int64_t> froms = Froms(server);
  ASSERT_GE(froms.size(), 3u);
  EXPECT_EQ(0, froms[0]);
  EXPECT_EQ(5 * kBlock, froms[1]);  // a fresh range request for the wanted block
}

// A reader waiting for a block that has arrived gets it at once, while the
// blocks after it still stream in the same response.
TEST_F(DownloadTest, AReaderDoesNotWaitForTheRestOfTheGroup) {
  const std::string data = Pattern(3 * kBlock, 7);
  RangeServer server(data);
  server.AddFaults({{Fault::Slow, 20}});  // about 0.3 s a block
  auto download = Make(server, data);
  download->Start();
  std::string head(1000, '\0');
  EXPECT_EQ(1000, download->ReadAt(10, head.data(), 1000));
  EXPECT_TRUE(head == data.substr(10, 1000));
  EXPECT_FALSE(download->Pending().empty());
  download->WaitFor();
  EXPECT_TRUE(ReadTarget() == data);
  EXPECT_EQ((std::vector<int64_t>{0}), Froms(server));
}

// A server that answers a range request with 200 and the whole file: the
// answer is taken as the file, the blocks already there are read past, the
// missing ones are checked as they come, and a later attempt asks for a
// range again.
TEST_F(DownloadTest, WholeFileAnswersToRangeRequests) {
  const std::string data = Pattern(6 * kBlock + 5000, 8);
  std::string holes = data;
  holes[1 * kBlock + 3] ^= 1;
  holes[4 * kBlock + 3] ^= 1;
  struct Case {
    const char* name;
    std::string onDisk;
    std::vector<Fault> faults;
    std::vector<int64_t> froms;
  };
  const Case cases[] = {
      {"nothing on disk", "", {{Fault::WholeFile}}, {0}},
      // Block 1 is wanted first; the answer starts at 0 and carries 4 as well.
      {"two blocks missing", holes, {{Fault::WholeFile}}, {kBlock}},
      // The whole file breaks off in block 2; the next attempt gets a range
      // and tells the server how the last one ended.
      {"broken off, then a range", "", {{Fault::WholeDropAfter, 2 * kBlock + 100}, {Fault::None}}, {0, 2 * kBlock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RangeServer server(data);
    server.AddFaults(c.faults);
    WriteTarget(c.onDisk);
    engine_.pieces = 0;
    auto download = Make(server, data);
    download->Start();
    download->WaitFor();
    EXPECT_FALSE(download->Failed);
    EXPECT_TRUE(download->Pending().empty());
    EXPECT_TRUE(ReadTarget() == data);
    EXPECT_EQ(c.froms, Froms(server));
    std::vector<std::string> referers(c.froms.size(), "?e=12030");
    referers[0] = "?e=0";
    EXPECT_EQ(referers, Referers(server));
    EXPECT_EQ(7 * 8, engine_.pieces.load());
  }
  // A whole file with block 3 corrupt: the range request for it follows.
  RangeServer server(data);
  server.AddFaults({{Fault::WholeFile}});
  server.CorruptOnce(3);
  WriteTarget("");
  auto download = Make(server, data);
  download->Start();
  download->WaitFor();
  EXPECT_FALSE(download->Failed);
  EXPECT_TRUE(ReadTarget() == data);
  EXPECT_EQ((std::vector<int64_t>{0, 3 * kBlock}), Froms(server));
}

// A whole-file answer to the request for block 0 while a reader waits for a
// block further on (the archive's start, say): the answer carries the
// blocks before it, so they are taken from it instead of being asked for
// again once it breaks off. The reader is in the queue before the download
// starts, so every round meets the same order.
TEST_F(DownloadTest, WholeFileAnswerWithAReaderWaitingFurtherOn) {
  const std::string data = Pattern(5 * kBlock + 300, 12);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    RangeServer server(data);
    server.AddFaults({{Fault::WholeDropAfter, 2 * kBlock + 100}});
    WriteTarget("");
    engine_.pieces = 0;
    auto download = Make(server, data);
    std::string read(100, '\0');
    std::atomic<int32_t> got{-1};
    std::thread reader([&] { got = download->ReadAt(2 * kBlock + 50, read.data(), 100); });
    for (int i = 0; i < 500 && download->Pending() != std::vector<int32_t>{0, 2, 1, 3, 4, 5}; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ((std::vector<int32_t>{0, 2, 1, 3, 4, 5}), download->Pending());
    download->Start();
    download->WaitFor();
    reader.join();
    EXPECT_EQ(100, got.load());
    EXPECT_TRUE(read == data.substr(2 * kBlock + 50, 100));
    EXPECT_FALSE(download->Failed);
    EXPECT_TRUE(ReadTarget() == data);
    // Blocks 0 and 1 came whole in the first answer: no request asks for
    // either again.
    EXPECT_EQ((std::vector<int64_t>{0, 2 * kBlock}), Froms(server));
    EXPECT_EQ((std::vector<std::string>{"?e=0", "?e=12030"}), Referers(server));
    EXPECT_EQ((std::vector<uint32_t>{1500}), system_->Pauses());
    EXPECT_EQ(6 * 8, engine_.pieces.load());
    system_ = std::make_unique<PauseCounter>(*saved_.system);
    platform::Services services = saved_;
    services.system = system_.get();
    platform::Install(services);
  }
}

// A server that can only send the whole file and breaks off before the
// missing blocks every time: the failure says so.
TEST_F(DownloadTest, WholeFileThatNeverReachesTheMissingBlocks) {
  const std::string data = Pattern(4 * kBlock, 9);
  RangeServer server(data);
  server.SetDefaultFault({Fault::WholeDropAfter, 2 * kBlock + 100});
  WriteTarget(data.substr(0, 2 * kBlock));
  auto download = Make(server, data);
  download->Start();
  download->WaitFor();
  EXPECT_TRUE(download->Failed);
  EXPECT_EQ(10u, server.Requests().size());
  EXPECT_EQ("The download of data.exe from 127.0.0.1 failed: the server does not serve parts of the file (it "
            "answers a range request with the whole file), and its answer broke off at byte 2097252 of 4194304, "
            "before block 3 of 4 was whole (10 attempts)",
            download->FailureText());
}

// A stop ends the download at once in every state: waiting for an answer,
// waiting for the body after the headers, pausing between attempts.
TEST_F(DownloadTest, StopEndsTheDownloadAtOnce) {
  const std::string data = Pattern(3 * kBlock, 10);
  struct Case {
    const char* name;
    Fault fault;
    bool engine;  // the engine terminates (else Stop)
  };
  const Case cases[] = {
      {"no answer", {Fault::Silent}, false},
      {"headers, then nothing", {Fault::Stall, 200000}, true},
      {"between attempts", {Fault::Status500}, true},
  };
  platform::Install(saved_);  // real pauses
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RangeServer server(data);
    server.SetDefaultFault(c.fault);
    WriteTarget("");
    engine_.terminated = false;
    auto download = Make(server, data);
    download->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto stopped = std::chrono::steady_clock::now();
    c.engine ? void(engine_.terminated = true) : download->Stop();
    download->WaitFor();
    // Before, a stalled answer held the download for the minute of the
    // connection's low-speed limit.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    EXPECT_EQ("", download->FailureText());
  }
  engine_.terminated = false;
}

TEST_F(DownloadTest, Stream) {
  const std::string data = Pattern(kBlock + 100, 5);
  RangeServer server(data);
  auto download = Make(server, data);
  download->Start();
  TDownloadStream stream(*download);
  int64_t position = -1;
  ASSERT_EQ(platform::err::Success, stream.Seek(kBlock - 10, platform::SeekOrigin::Begin, &position));
  EXPECT_EQ(kBlock - 10, position);
  std::string bytes(50, '\0');
  uint32_t done = 0;
  ASSERT_EQ(platform::err::Success, stream.Read(bytes.data(), 50, done));
  EXPECT_EQ(50u, done);
  EXPECT_TRUE(bytes == data.substr(kBlock - 10, 50));
  ASSERT_EQ(platform::err::Success, stream.Seek(-20, platform::SeekOrigin::Current, &position));
  EXPECT_EQ(kBlock + 20, position);
  // The archive module seeks from the end when it opens an archive: the
  // end is the data file's full size, whatever has arrived so far.
  ASSERT_EQ(platform::err::Success, stream.Seek(-30, platform::SeekOrigin::End, &position));
  EXPECT_EQ(kBlock + 70, position);
  ASSERT_EQ(platform::err::Success, stream.Read(bytes.data(), 50, done));
  EXPECT_EQ(30u, done);
  EXPECT_TRUE(bytes.substr(0, 30) == data.substr(kBlock + 70));
  try {
    stream.Write("x", 1, done);
    ADD_FAILURE() << "write";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Error Message", e.what());
  }
  download->WaitFor();
}

// ---- the web data source over a download ----

// A stand-in for the archive module: Open notes where the stream starts and
// reads the last `tailBytes` bytes of the data file behind that start, as
// the real one reads the archive's end header first.
struct StandInModule {
  static inline int64_t openedAt = -1;
  static inline int64_t tailFrom = 0;
  static inline std::string tail;

  class Archive : public com::IInArchive {
   public:
    com::HRESULT VT_COMCALL QueryInterface(const com::GUID&, void**) override { return com::E_NOINTERFACE; }
    com::ULONG VT_COMCALL AddRef() override { return 1; }
    com::ULONG VT_COMCALL Release() override { return 1; }
    com::HRESULT VT_COMCALL Open(com::IInStream* stream, const uint64_t*, com::IUnknown*) override {
      uint64_t at = 0;
      if (stream->Seek(0, 1, &at) != com::S_OK) return com::E_FAIL;
      openedAt = int64_t(at);
      if (tailFrom <= 0) return com::S_OK;
      if (stream->Seek(tailFrom, 0, &at) != com::S_OK) return com::E_FAIL;
      tail.assign(4096, '\0');
      uint32_t done = 0;
      if (stream->Read(tail.data(), uint32_t(tail.size()), &done) != com::S_OK || done == 0) return com::S_FALSE;
      tail.resize(done);
      return com::S_OK;
    }
    com::HRESULT VT_COMCALL Close() override { return com::S_OK; }
    com::HRESULT VT_COMCALL GetNumberOfItems(uint32_t* count) override {
      *count = 0;
      return com::S_OK;
    }
    com::HRESULT VT_COMCALL GetProperty(uint32_t, uint32_t, void*) override { return com::E_NOTIMPL; }
    com::HRESULT VT_COMCALL Extract(const uint32_t*, uint32_t, int32_t, com::IArchiveExtractCallback*) override {
      return com::E_NOTIMPL;
    }
  };
  static inline Archive archive;
  static com::HRESULT VT_COMCALL CreateObject(const com::GUID*, const com::GUID*, void** object) {
    *object = &archive;
    return com::S_OK;
  }
};

class WebSourceTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    savedEntry_ = CreateObjectEntry;
    CreateObjectEntry = reinterpret_cast<void*>(&StandInModule::CreateObject);
    StandInModule::openedAt = -1;
    StandInModule::tailFrom = 0;
    StandInModule::tail.clear();
  }
  void TearDown() override {
    CreateObjectEntry = savedEntry_;
    DownloadTest::TearDown();
  }
  std::unique_ptr<TWebDataSource> MakeSource(RangeServer& server, const std::string& data, int32_t archiveAt) {
    auto source = std::make_unique<TWebDataSource>(&engine_, kBlock, Digests(data), int32_t(data.size()),
                                                   server.Url(), "data.exe", archiveAt);
    source->FilePath = target_;
    source->ArchiveOffset = 1234;  // the descriptor's place in the web setup
    return source;
  }
  static std::string Expect(std::unique_ptr<TWebDataSource>& source, bool full) {
    try {
      full ? source->Prefetch() : void(source->Open(true));
      return "no exception";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }

  void* savedEntry_ = nullptr;
};

TEST_F(WebSourceTest, FullOpenReadsThroughTheDownloadAndCloseWaitsForTheWholeFile) {
  const std::string data = Pattern(5 * kBlock + 300, 6);
  RangeServer server(data);
  server.AddFaults({{Fault::Slow, 30}});  // block 0 crawls while the end is wanted
  auto source = MakeSource(server, data, 70000);
  source->DownloadEnabled = true;
  StandInModule::tailFrom = int64_t(data.size()) - 100;
  ASSERT_TRUE(source->Open(true));
  EXPECT_EQ(70000, StandInModule::openedAt);
  EXPECT_TRUE(StandInModule::tail == data.substr(data.size() - 100));
  ASSERT_NE(nullptr, source->Downloader);
  source->Close();
  EXPECT_EQ(nullptr, source->Downloader);
  EXPECT_TRUE(ReadTarget() == data);
  const std::vector<int64_t> froms = Froms(server);
  ASSERT_GE(froms.size(), 2u);
  EXPECT_EQ(5 * kBlock, froms[1]);  // the open's read overtook the queue
  EXPECT_EQ(6 * 8, engine_.pieces.load());

  // A second full open of the complete file downloads nothing.
  const size_t served = server.Requests().size();
  source->Prefetch();
  EXPECT_EQ(served, server.Requests().size());
  EXPECT_TRUE(ReadTarget() == data);
}

// A download that gives up raises what failed and where, in words, unless
// the source was aborted.
TEST_F(WebSourceTest, DownloadThatGivesUpRaisesItsFailureUnlessTheSourceWasAborted) {
  const std::string data = Pattern(kBlock + 10, 7);
  const std::string failure =
      "The download of data.exe from 127.0.0.1 failed: the server answered 500 Internal Server Error (10 attempts)";
  for (const bool aborted : {false, true}) {
    SCOPED_TRACE(aborted ? "aborted" : "not aborted");
    RangeServer server(data);
    server.AddFaults(std::vector<Fault>(10, Fault{Fault::Status500}));
    engine_.answers.clear();  // nobody answers the retry question: a quiet run
    WriteTarget("");
    auto source = MakeSource(server, data, 0);
    source->DownloadEnabled = true;
    source->Aborted = aborted;
    EXPECT_EQ(aborted ? "no exception" : failure, Expect(source, true));
    EXPECT_EQ(10u, server.Requests().size());
    EXPECT_EQ(nullptr, source->Downloader);
  }
  // An open that needs a block of a download that already gave up.
  RangeServer server(data);
  server.AddFaults(std::vector<Fault>(10, Fault{Fault::Status500}));
  WriteTarget("");
  auto source = MakeSource(server, data, 0);
  source->DownloadEnabled = true;
  StandInModule::tailFrom = kBlock;
  EXPECT_EQ(failure, Expect(source, false));
}

TEST_F(WebSourceTest, OpensWithoutDownloadReadTheLocalFile) {
  const std::string data = Pattern(2 * kBlock, 8);
  RangeServer server(data);
  WriteTarget(data);
  struct Case {
    const char* name;
    bool enabled, full;
    int64_t at;
  } cases[] = {
      {"download not enabled, full", false, true, 1234},
      {"download not enabled, removal only", false, false, 1234},
      {"removal only from the downloaded file", true, false, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = MakeSource(server, data, 70000);
    source->DownloadEnabled = c.enabled;
    ASSERT_TRUE(source->Open(c.full));
    EXPECT_EQ(c.at, StandInModule::openedAt);
    EXPECT_EQ(nullptr, source->Downloader);
    EXPECT_EQ(1234, source->ArchiveOffset);
    source->Close();
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace vt::bundle
#endif
