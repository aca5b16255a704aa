// Named pipes of the host machine: \\.\pipe\NAME is an AF_UNIX sequenced-
// packet socket in the machine's pipes folder, made and listened on by the
// parent. Sequenced packets keep message boundaries like a message-mode
// pipe. The socket is reached through /proc/self/fd/N/NAME of the opened
// folder, so a deep machine directory does not hit the 108-byte address limit.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/host/host_services.h"

namespace vt::host {

namespace err = platform::err;
using platform::IPipe;
using platform::PipeAccess;

namespace {

class HostPipe : public IPipe {
 public:
  HostPipe(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~HostPipe() override { ::close(fd_); }

  ErrorCode Write(const void* data, uint32_t size) override {
    if (closed_) return err::InvalidHandle;
    if (!writable_) return err::AccessDenied;
    // An empty message would look like the end of the connection to the
    // parent's socket; it carries nothing, so it is not sent.
    if (size == 0) return err::Success;
    while (true) {
      // MSG_NOSIGNAL: a parent that went away is an error, never SIGPIPE.
      ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (errno == EPIPE) return err::NoData;
        if (errno == ECONNRESET || errno == ENOTCONN) return err::BrokenPipe;
        if (errno == EMSGSIZE) return err::InvalidParameter;
        return err::WriteFault;
      }
      return static_cast<uint32_t>(n) == size ? err::Success : err::WriteFault;
    }
  }

  ErrorCode ReadByte(uint8_t& byte) override {
    // Messages longer than one byte are kept and handed out byte by byte.
    std::lock_guard<std::mutex> guard(readMutex_);
    if (closed_) return err::InvalidHandle;
    if (position_ < pending_.size()) {
      byte = pending_[position_++];
      return err::Success;
    }
    pending_.assign(65536, 0);
    while (true) {
      ssize_t n = ::recv(fd_, pending_.data(), pending_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (closed_) return err::InvalidHandle;
      if (n < 0) return errno == ECONNRESET ? err::BrokenPipe : err::ReadFault;
      if (n == 0) return err::BrokenPipe;  // the parent closed its end
      pending_.resize(static_cast<size_t>(n));
      position_ = 1;
      byte = pending_[0];
      return err::Success;
    }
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
  std::mutex readMutex_;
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
