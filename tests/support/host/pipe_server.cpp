/*
 * Plays the receiving end of a named pipe by listening on a Unix seqpacket socket, whose packets
 * keep message boundaries. The constructor binds the socket in the machine's pipes folder; Accept
 * then yields the connection that ReadMessage, ReadAll and Write use, and before it they return
 * nothing or false. Close ends both descriptors and removes the socket file.
 */
#include "support/host/pipe_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/host/host_services.h"

namespace vt::test {

PipeServer::PipeServer(const std::string& machineDirectory, const std::string& name) : name_(name) {
  std::string folder = machineDirectory + "/pipes";
  socketPath_ = folder + "/" + host::Machine::PipeSocketName(name);
  ::unlink(socketPath_.c_str());
  // sun_path holds only about a hundred bytes, so the folder is opened and named through
  // /proc/self/fd, which keeps a long machine directory out of the length. The descriptor must
  // stay open until bind has resolved that path.
  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw std::runtime_error("no pipes folder in " + machineDirectory);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + host::Machine::PipeSocketName(name);
  if (path.size() >= sizeof address.sun_path) {
    ::close(dir);
    throw std::runtime_error("pipe name too long");
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  int rc = listener_ < 0 ? -1 : ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(dir);
  if (rc != 0 || ::listen(listener_, 4) != 0) {
    // Copied before the close below, which may overwrite errno.
    std::string why = strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot create pipe " + name + ": " + why);
  }
}

PipeServer::~PipeServer() { Close(); }

bool PipeServer::Accept(int timeoutMs) {
  pollfd p{listener_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return connection_ >= 0;
}

std::optional<std::vector<uint8_t>> PipeServer::ReadMessage(int timeoutMs) {
  if (connection_ < 0) return std::nullopt;
  pollfd p{connection_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
  std::vector<uint8_t> message;
  if (host::PipeWire::Receive(connection_, message) != 0) return std::nullopt;
  return message;
}

// The timeout restarts with each message, so a steady writer can keep this going longer than
// timeoutMs in total.
std::vector<std::vector<uint8_t>> PipeServer::ReadAll(int timeoutMs) {
  std::vector<std::vector<uint8_t>> messages;
  while (auto m = ReadMessage(timeoutMs)) messages.push_back(std::move(*m));
  return messages;
}

bool PipeServer::Write(const void* data, size_t size) {
  if (connection_ < 0) return false;
  return host::PipeWire::Send(connection_, data, size) == 0;
}

void PipeServer::CloseConnection() {
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
}

void PipeServer::Close() {
  CloseConnection();
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(socketPath_.c_str());
  }
  listener_ = -1;
}

}  // namespace vt::test
