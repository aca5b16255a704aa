// An HTTP server for download tests: serves one file's byte ranges on
// 127.0.0.1 (a port of the system's choosing unless one is given), one
// request per connection,
// with a fault chosen for each request in turn. It answers at most
// `maxRequests` requests and nothing after `lifetimeMs`; the test that
// starts it stops it (the destructor does).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

struct Fault {
  enum Kind {
    None,
    DropAfter,      // close the connection after `bytes` body bytes
    CorruptBlock,   // change one byte of 1 MiB block `bytes` (file index)
    ShortBody,      // a proper 206 answer that carries only `bytes` bytes
    Status500,
    Status416,
    Slow,           // pause `bytes` milliseconds before every 64 KiB
    Refuse,         // close the connection without an answer
    RedirectOtherHost,  // 302 to the same path on "localhost" (or below the redirect base)
    RedirectSameHost,   // 302 to the same path on 127.0.0.1 (then served normally)
    WrongRange,     // 206 from another offset than asked
    WholeFile,      // 200 with the whole file, ignoring the range
    WholeDropAfter, // 200 with the whole file, connection closed after `bytes` body bytes
    Stall,          // a proper 206 answer that stops after `bytes` body bytes and keeps the connection
    Silent,         // reads the request, then sends nothing and keeps the connection
    RedirectLoop,   // 302 to the same URL, for ever
  } kind = None;
  int64_t bytes = 0;
};

struct ServedRequest {
  std::string path;
  int64_t from = -1;      // -1: no range header
  std::string referer;
  Fault fault;
  int64_t corrupted = -1;  // the block CorruptOnce changed in this answer
};

class RangeServer {
 public:
  RangeServer(std::string data, int maxRequests = 200, int lifetimeMs = 120000, int port = 0);
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  // "http://127.0.0.1:PORT/PATH".
  std::string Url(const std::string& path = "data.bin") const;
  int Port() const { return port_; }
  // Faults for the next requests, in order; requests without one get the
  // default fault (none unless set).
  void AddFaults(const std::vector<Fault>& faults);
  void SetDefaultFault(Fault fault);
  // The first answer that carries all of 1 MiB block `block` changes one of
  // its bytes; later answers carry it intact.
  void CorruptOnce(int64_t block);
  // Where RedirectOtherHost sends the client: this URL followed by the
  // request's path ("http://localhost:PORT" unless set).
  void SetRedirectBase(std::string base);
  // Body bytes sent so far, over all answers.
  int64_t BytesSent() const { return bytesSent_; }
  std::vector<ServedRequest> Requests() const;
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int client);

  std::string data_;
  int listener_ = -1;
  int port_ = 0;
  int maxRequests_;
  int64_t deadlineMs_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::deque<Fault> faults_;
  Fault defaultFault_;
  int64_t corruptOnce_ = -1;
  std::string redirectBase_;
  std::atomic<int64_t> bytesSent_{0};
  std::vector<ServedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vt::test
