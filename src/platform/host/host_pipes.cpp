// Named pipes of the host machine: \\.\pipe\NAME is an AF_UNIX sequenced-
// packet socket in the machine's pipes folder, made and listened on by the
// parent. A message travels as one or more packets (see PipeWire in
// host_services.h), so that it keeps its boundaries whatever its size. The
// socket is reached through /proc/self/fd/N/NAME of the opened folder, so a
// deep machine directory does not hit the 108-byte address limit.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/host/host_services.h"

namespace vt::host {

namespace err = platform::err;
using platform::IPipe;
using platform::PipeAccess;

namespace {

ErrorCode SendError(int e) {
  if (e == EPIPE) return err::NoData;
  if (e == ECONNRESET || e == ENOTCONN) return err::BrokenPipe;
  if (e == EBADF) return err::InvalidHandle;
  return err::WriteFault;
}

}  // namespace

ErrorCode PipeWire::Send(int fd, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> packet;
  size_t done = 0;
  do {
    size_t part = std::min(size - done, kPacketPayload);
    bool last = done + part == size;
    packet.assign(1, last ? kLastPacket : kMorePackets);
    packet.insert(packet.end(), bytes + done, bytes + done + part);
    while (true) {
      // MSG_NOSIGNAL: a reader that went away is an error, never SIGPIPE.
      ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SendError(errno);
      if (static_cast<size_t>(n) != packet.size()) return err::WriteFault;
      break;
    }
    done += part;
  } while (done < size);
  return err::Success;
}

ErrorCode PipeWire::Receive(int fd, std::vector<uint8_t>& message) {
  message.clear();
  std::vector<uint8_t> packet;
  while (true) {
    // The packet's whole length first, so that nothing of it is cut off.
    char probe = 0;
    ssize_t length;
    do {
      length = ::recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return errno == ECONNRESET ? err::BrokenPipe : errno == EBADF ? err::InvalidHandle : err::ReadFault;
    if (length == 0) return err::BrokenPipe;  // the other end closed
    packet.resize(static_cast<size_t>(length));
    ssize_t n;
    do {
      n = ::recv(fd, packet.data(), packet.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == ECONNRESET ? err::BrokenPipe : err::ReadFault;
    if (n == 0) return err::BrokenPipe;
    if (packet[0] != kLastPacket && packet[0] != kMorePackets) return err::InvalidData;
    message.insert(message.end(), packet.begin() + 1, packet.begin() + n);
    if (packet[0] == kLastPacket) return err::Success;
  }
}

namespace {

class HostPipe : public IPipe {
 public:
  HostPipe(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~HostPipe() override { ::close(fd_); }

  ErrorCode Write(const void* data, uint32_t size) override {
    if (closed_) return err::InvalidHandle;
    if (!writable_) return err::AccessDenied;
    // A zero-length write carries nothing and sends nothing.
    if (size == 0) return err::Success;
    // The packets of one message must not mix with another writer's.
    std::lock_guard<std::mutex> guard(writeMutex_);
    return PipeWire::Send(fd_, data, size);
  }

  ErrorCode ReadByte(uint8_t& byte) override {
    // A message is kept and handed out byte by byte.
    std::lock_guard<std::mutex> guard(readMutex_);
    if (closed_) return err::InvalidHandle;
    while (position_ >= pending_.size()) {
      ErrorCode e = PipeWire::Receive(fd_, pending_);
      position_ = 0;
      if (closed_) return err::InvalidHandle;
      if (e != err::Success) {
        pending_.clear();
        return e;
      }
    }
    byte = pending_[position_++];
    return err::Success;
  }

  void Close() override {
    // shutdown wakes a recv blocked on another thread; the descriptor itself
    // stays until destruction so that its number cannot be reused meanwhile.
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  bool writable_;
  std::atomic<bool> closed_{false};
  std::mutex readMutex_, writeMutex_;
  std::vector<uint8_t> pending_;
  size_t position_ = 0;
};

}  // namespace

HostPipes::HostPipes(Machine& machine) : machine_(machine) {}

ErrorCode HostPipes::Open(const std::string& fullName, PipeAccess access, std::unique_ptr<IPipe>& pipe) {
  pipe.reset();
  const std::string prefix = "\\\\.\\pipe\\";
  if (fullName.size() <= prefix.size() || !EqualNoCase(fullName.substr(0, prefix.size()), prefix))
    return err::FileNotFound;
  std::string socketName = Machine::PipeSocketName(fullName.substr(prefix.size()));
  int dir = ::open(machine_.PipesDirectory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return err::FileNotFound;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + socketName;
  if (path.size() >= sizeof address.sun_path) {
    ::close(dir);
    return err::InvalidName;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::close(dir);
    return err::NotEnoughMemory;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  int error = errno;
  ::close(dir);
  if (rc != 0) {
    ::close(fd);
    if (error == EAGAIN) return err::PipeBusy;
    if (error == EACCES || error == EPERM) return err::AccessDenied;
    return err::FileNotFound;  // no such pipe, or nobody listens any more
  }
  pipe = std::make_unique<HostPipe>(fd, access == PipeAccess::ReadWrite);
  return err::Success;
}

}  // namespace vt::host
