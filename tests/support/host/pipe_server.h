// The parent's end of a named pipe on the host machine, for tests: creates
// \\.\pipe\NAME in a machine directory, accepts the program's connection and
// reads its messages with their boundaries, or writes bytes to it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

class PipeServer {
 public:
  // NAME without the "\\.\pipe\" prefix. Throws when the pipe cannot be made.
  PipeServer(const std::string& machineDirectory, const std::string& name);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // "\\.\pipe\NAME", what the program opens.
  std::string FullName() const { return "\\\\.\\pipe\\" + name_; }

  // Waits for the program to connect; false at the timeout.
  bool Accept(int timeoutMs = 5000);
  // The next message; nothing at the timeout or when the program closed its end.
  std::optional<std::vector<uint8_t>> ReadMessage(int timeoutMs = 5000);
  // Every message until the program closes its end (or the timeout passes).
  std::vector<std::vector<uint8_t>> ReadAll(int timeoutMs = 5000);
  // Sends one message.
  bool Write(const void* data, size_t size);
  bool WriteByte(uint8_t byte) { return Write(&byte, 1); }
  // Closes the connection (the program's reads and writes then fail).
  void CloseConnection();
  // Stops listening and removes the pipe.
  void Close();

 private:
  std::string name_;
  std::string socketPath_;
  int listener_ = -1;
  int connection_ = -1;
};

}  // namespace vt::test
