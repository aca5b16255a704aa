/*
 * Serves byte ranges of one in-memory string over loopback HTTP and spoils each answer as its
 * fault demands. The constructor binds the socket and starts AcceptLoop on a thread, which gives
 * each connection a worker running Serve; Serve reads one request, settles its fault, logs it and
 * sends the answer. The mutex guards the fault queue, the request log and the pending corruption,
 * while stop_ and bytesSent_ are atomic. Stop raises stop_, which the loops poll, and then joins
 * the threads.
 */
#include "support/host/range_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace vt::test {

namespace {

// Deadlines use the steady clock, so a change of the system time neither shortens nor stretches a
// server's life.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
// the client into a false result; without it SIGPIPE could end the whole test process.
bool SendAll(int socket, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= size_t(sent);
  }
  return true;
}

// Reads the request head (up to the blank line); empty on failure.
std::string ReadHead(int socket) {
  std::string head;
  char c;
  // Reading single bytes stops exactly at the blank line. The 5 second limit applies to each byte,
  // not to the whole head, and a head that reaches 16384 bytes without a blank line counts as a
  // failure.
  while (head.size() < 16384) {
    pollfd p{socket, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return {};
    if (::recv(socket, &c, 1, 0) != 1) return {};
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
  }
  return {};
}

// Finds a header by name without regard to case and returns its value without leading spaces, or
// an empty string when there is none. The search starts at the first line break, so the request
// line is never taken for a header: "Range: bytes=5-" gives "bytes=5-".
std::string HeaderValue(const std::string& head, const char* name) {
  const size_t length = strlen(name);
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    if (end == std::string::npos) break;
    if (end - start > length + 1 && strncasecmp(head.c_str() + start, name, length) == 0 &&
        head[start + length] == ':') {
      size_t v = start + length + 1;
      while (v < end && head[v] == ' ') ++v;
      return head.substr(v, end - v);
    }
    at = end;
  }
  return {};
}

}  // namespace

RangeServer::RangeServer(std::string data, int maxRequests, int lifetimeMs, int port)
    : data_(std::move(data)), maxRequests_(maxRequests), deadlineMs_(NowMs() + lifetimeMs) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  socklen_t size = sizeof(address);
  // With port 0 the system picks a free port, and getsockname reads it back for Url. A constructor
  // that throws gets no destructor call, so the failure branch has to close the socket itself.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listener and the deadline as soon as it runs.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RangeServer::~RangeServer() { Stop(); }

// The acceptor is joined first because it alone adds to workers_; after that the list can be
// walked without a lock. A second call finds nothing to join or close, so a test may call Stop
// before the destructor does.
void RangeServer::Stop() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

std::string RangeServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void RangeServer::AddFaults(const std::vector<Fault>& faults) {
  std::lock_guard<std::mutex> guard(mutex_);
  faults_.insert(faults_.end(), faults.begin(), faults.end());
}

void RangeServer::SetDefaultFault(Fault fault) {
  std::lock_guard<std::mutex> guard(mutex_);
  defaultFault_ = fault;
}

void RangeServer::CorruptOnce(int64_t block) {
  std::lock_guard<std::mutex> guard(mutex_);
  corruptOnce_ = block;
}

void RangeServer::SetRedirectBase(std::string base) {
  std::lock_guard<std::mutex> guard(mutex_);
  redirectBase_ = std::move(base);
}

std::vector<ServedRequest> RangeServer::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

void RangeServer::AcceptLoop() {
  int accepted = 0;
  // The 50 ms poll bounds how long a Stop or a passed deadline goes unnoticed. The limit counts
  // accepted connections, even those that never send a request.
  while (!stop_ && NowMs() < deadlineMs_ && accepted < maxRequests_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    ++accepted;
    // The worker closes the socket after Serve returns, so a plain return anywhere in Serve ends
    // the connection.
    workers_.emplace_back([this, client] {
      Serve(client);
      ::close(client);
    });
  }
}

void RangeServer::Serve(int client) {
  const std::string head = ReadHead(client);
  if (head.empty()) return;
  ServedRequest request;
  const size_t space = head.find(' ');
  const size_t space2 = head.find(' ', space + 1);
  // "GET /data.bin HTTP/1.1" has spaces at 3 and 13, which gives "/data.bin"; the leading slash
  // stays in the path.
  request.path = head.substr(space + 1, space2 - space - 1);
  request.referer = HeaderValue(head, "Referer");
  const std::string range = HeaderValue(head, "Range");
  // stoll stops at the dash, so "bytes=1048576-2097151" gives 1048576. The end of the range is not
  // read.
  if (range.compare(0, 6, "bytes=") == 0) request.from = std::stoll(range.substr(6));
  const int64_t size = int64_t(data_.size());
  {
    // Choosing the fault, claiming the corruption and logging happen under one lock, so parallel
    // requests each take their own fault and the log keeps the order in which faults were handed
    // out.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!faults_.empty()) {
      request.fault = faults_.front();
      faults_.pop_front();
    } else {
      request.fault = defaultFault_;
    }
    // The block to change once: this answer must reach its end.
    const int64_t start = request.from < 0 ? 0 : request.from;
    // A cut answer may not carry the whole block: from 0 with DropAfter 500000, reach is 500000,
    // short of 1048576, so block 0 stays pending for a later answer.
    int64_t reach = size;
    if (request.fault.kind == Fault::DropAfter || request.fault.kind == Fault::ShortBody)
      reach = std::min(size, start + request.fault.bytes);
    // The last block may be short, hence the min with size. With 3000000 bytes, block 2 spans
    // 2097152 to 2999999: a start at 2097152 qualifies, one at 2097153 does not.
    if (corruptOnce_ >= 0 && request.fault.kind != Fault::WrongRange && start <= corruptOnce_ * 1048576 &&
        reach >= std::min(size, (corruptOnce_ + 1) * 1048576)) {
      request.corrupted = corruptOnce_;
      corruptOnce_ = -1;
    }
    requests_.push_back(request);
  }
  const Fault fault = request.fault;
  std::string redirectBase;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The path brings its own slash, so the base needs none at its end. "localhost" reaches this
    // same server under a host name that differs from the one in Url.
    redirectBase = redirectBase_.empty() ? "http://localhost:" + std::to_string(port_) : redirectBase_;
  }
  auto answer = [&](const std::string& status, const std::string& headers, const std::string& body) {
    const std::string text = "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
    SendAll(client, text.data(), text.size());
  };
  switch (fault.kind) {
    case Fault::Refuse: return;
    case Fault::Status500: return answer("500 Internal Server Error", "", "failure");
    case Fault::Status416:
      return answer("416 Range Not Satisfiable", "Content-Range: bytes */" + std::to_string(size) + "\r\n", "");
    case Fault::RedirectOtherHost:
      return answer("302 Found", "Location: " + redirectBase + request.path + "\r\n", "");
    case Fault::RedirectSameHost:
      return answer("302 Found", "Location: http://127.0.0.1:" + std::to_string(port_) + request.path + "\r\n", "");
    case Fault::WholeFile: {
      std::string body = data_;
      const int64_t target = request.corrupted * 1048576 + 777;
      // XOR with a nonzero value is sure to change the byte. For block 1 the target is 1048576 +
      // 777 = 1049353.
      if (request.corrupted >= 0 && target < size) body[size_t(target)] ^= 0x5A;
      return answer("200 OK", "", body);
    }
    case Fault::RedirectLoop:
      return answer("302 Found", "Location: " + request.path + "\r\n", "");
    case Fault::Silent: {
      while (!stop_ && NowMs() < deadlineMs_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    case Fault::WholeDropAfter: {
      const int64_t count = std::min(size, fault.bytes);
      // The header promises the full size while only count bytes follow, so the client sees the
      // body break off.
      const std::string text = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(size) +
                               "\r\n\r\n" + data_.substr(0, size_t(count));
      if (SendAll(client, text.data(), text.size())) bytesSent_ += count;
      return;
    }
    default: break;
  }
  int64_t from = request.from < 0 ? 0 : request.from;
  // The shift never lands on the offset asked for: 5000 becomes 3976, and 0 becomes 1024.
  // Content-Range below names the shifted offset, which lets a client notice.
  if (fault.kind == Fault::WrongRange) from = from >= 1024 ? from - 1024 : from + 1024;
  // This also covers an empty file, where even offset 0 has nothing to send.
  if (from >= size) {
    return answer("416 Range Not Satisfiable", "Content-Range: bytes */" + std::to_string(size) + "\r\n", "");
  }
  int64_t end = size;  // exclusive
  // Moving the end keeps both headers consistent with the body: 1000 bytes from 0 give length 1000
  // and range 0-999. DropAfter and Stall leave the end alone, so their headers promise more than
  // is sent.
  if (fault.kind == Fault::ShortBody) end = std::min(size, from + fault.bytes);
  const std::string head206 = "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(end - from) + "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                              std::to_string(end - 1) + "/" + std::to_string(size) + "\r\n\r\n";
  if (!SendAll(client, head206.data(), head206.size())) return;
  std::string piece;
  constexpr int64_t kPiece = 65536;
  for (int64_t at = from; at < end && !stop_; at += kPiece) {
    int64_t count = std::min(kPiece, end - at);
    // The piece that crosses the limit is trimmed: with a limit of 100000 the first piece has
    // 65536 bytes and the second 34464. A limit of 0 leaves count at 0, and the loop ends before
    // any body byte.
    if ((fault.kind == Fault::DropAfter || fault.kind == Fault::Stall) && at + count - from > fault.bytes) {
      count = from + fault.bytes - at;
    }
    if (count <= 0) break;
    piece.assign(data_, size_t(at), size_t(count));
    // The block comes from the fault or from CorruptOnce, with -1 for none. The target is a file
    // offset, so it falls into at most one piece, and only the copy in piece changes, never data_.
    for (const int64_t block : {fault.kind == Fault::CorruptBlock ? fault.bytes : -1, request.corrupted}) {
      const int64_t target = block * 1048576 + 777;
      if (block >= 0 && target >= at && target < at + count) piece[size_t(target - at)] ^= 0x5A;
    }
    if (fault.kind == Fault::Slow) std::this_thread::sleep_for(std::chrono::milliseconds(fault.bytes));
    if (!SendAll(client, piece.data(), piece.size())) return;
    bytesSent_ += count;
    if (fault.kind == Fault::DropAfter && at + count - from >= fault.bytes) return;
    if (fault.kind == Fault::Stall && at + count - from >= fault.bytes) break;
  }
  // Stalled: the connection stays open and nothing more comes.
  while (fault.kind == Fault::Stall && !stop_ && NowMs() < deadlineMs_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vt::test
