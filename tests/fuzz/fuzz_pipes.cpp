// The named pipes of a quiet run as the host machine carries them, from
// both ends: the program's end (the pipe a parent made, opened through the
// platform) and the parent's end (its listener, the packet reader and the
// view that shows the report messages).
//
// Input: records of a kind byte, a 16-bit length and that many bytes:
//   kind % 3 == 0: a raw packet the parent sends to the program (a flag byte
//                  0 "last" or 1 "more" and the payload, or anything else);
//   kind % 3 == 1: a message the program writes on its report pipe;
//   kind % 3 == 2: a raw packet that reaches the parent's packet reader.
// The program must read the bytes of exactly the whole messages it was sent,
// in order, with one error for each packet that is not of the form (its
// message is dropped), and an empty packet reads as the end; every message it writes
// arrives whole at the parent; the parent's reader gives exactly the whole
// messages of its packets. Every message the parent receives goes to its
// view as the report reader hands it on (type byte, then the text: log
// lines, errors, progress and download counts; the list of programs to
// close, which the parent asks about, is shown as a note).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_platform.h"
#include "platform/host/app/terminal_parent.cpp"
#include "platform/platform.h"

namespace {

namespace err = vt::platform::err;
using vt::host::PipeWire;

struct Record {
  uint8_t kind;
  std::vector<uint8_t> bytes;
};

// What a reader of raw packets gets: each whole message, or an error.
struct Event {
  bool error;
  vt::platform::ErrorCode code;
  std::vector<uint8_t> message;
  bool operator==(const Event&) const = default;
};

std::vector<Event> Expected(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<Event> events;
  std::vector<uint8_t> message;
  for (const auto& packet : packets) {
    if (packet.empty()) {
      // A zero-length packet cannot be told from the other end's close:
      // from here on the pipe reads as closed.
      events.push_back({true, err::BrokenPipe, {}});
      break;
    }
    if (packet[0] == PipeWire::kLastPacket || packet[0] == PipeWire::kMorePackets) {
      message.insert(message.end(), packet.begin() + 1, packet.end());
      if (packet[0] == PipeWire::kLastPacket) {
        events.push_back({false, err::Success, message});
        message.clear();
      }
    } else {
      events.push_back({true, err::InvalidData, {}});
      message.clear();
    }
  }
  return events;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Sends without waiting; false when the socket would block.
bool SendRaw(int fd, const std::vector<uint8_t>& packet) {
  return ::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(packet.size());
}

void ShowOnView(vt::host::TerminalView& view, const std::vector<uint8_t>& message) {
  if (message.empty()) return;
  const std::string text(message.begin() + 1, message.end());
  switch (message[0]) {
    case 1: view.LogLine(text); break;
    case 2: view.Error(text); break;
    case 3: view.Note(text); break;
    case 4: view.Progress(text); break;
    case 5: view.Download(text); break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    // The view draws on standard output.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    return true;
  }();
  (void)quiet;
  vt::host::Machine& machine = vt::fuzz::FuzzMachine();
  std::vector<Record> records;
  for (size_t pos = 0; pos + 3 <= size && records.size() < 256;) {
    const size_t length = std::min<size_t>(size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8, size - pos - 3);
    records.push_back({uint8_t(data[pos] % 3), std::vector<uint8_t>(data + pos + 3, data + pos + 3 + length)});
    pos += 3 + length;
  }

  vt::host::PipeListener listener(machine.PipesDirectory(), "fuzz");
  std::unique_ptr<vt::platform::IPipe> pipe;
  Check(vt::platform::Pipes().Open("\\\\.\\pipe\\fuzz", vt::platform::PipeAccess::ReadWrite, pipe) == err::Success);
  listener.TryAccept();
  const int parent = listener.Connection();
  Check(parent >= 0);

  vt::host::TerminalView view;
  // The program's writes, each read at once by the parent.
  for (const Record& r : records) {
    if (r.kind != 1) continue;
    Check(pipe->Write(r.bytes.data(), uint32_t(r.bytes.size())) == err::Success);
    if (r.bytes.empty()) continue;  // nothing is sent
    std::vector<uint8_t> message;
    Check(PipeWire::Receive(parent, message) == err::Success && message == r.bytes);
    ShowOnView(view, message);
  }

  // The parent's raw packets, as far as the socket takes them without
  // waiting, then the end: the program reads them byte by byte.
  std::vector<std::vector<uint8_t>> sent;
  for (const Record& r : records) {
    if (r.kind != 0) continue;
    if (!SendRaw(parent, r.bytes)) break;
    sent.push_back(r.bytes);
  }
  ::shutdown(parent, SHUT_WR);
  const std::vector<Event> expected = Expected(sent);
  std::vector<Event> got;
  for (const Event& e : expected) {
    if (e.error) {
      uint8_t byte = 0;
      got.push_back({true, pipe->ReadByte(byte), {}});
      continue;
    }
    Event read{false, err::Success, {}};
    for (size_t i = 0; i < e.message.size(); ++i) {
      uint8_t byte = 0;
      const vt::platform::ErrorCode code = pipe->ReadByte(byte);
      if (code != err::Success) {
        read = {true, code, {}};
        break;
      }
      read.message.push_back(byte);
    }
    got.push_back(read);
    if (read.error) break;
  }
  Check(got.size() == expected.size() && got == expected);
  uint8_t byte = 0;
  Check(pipe->ReadByte(byte) == err::BrokenPipe);
  pipe->Close();
  Check(pipe->ReadByte(byte) == err::InvalidHandle);
  Check(pipe->Write("x", 1) == err::InvalidHandle);

  // Raw packets at the parent's reader.
  int pair[2];
  Check(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0);
  sent.clear();
  for (const Record& r : records) {
    if (r.kind != 2) continue;
    if (!SendRaw(pair[0], r.bytes)) break;
    sent.push_back(r.bytes);
  }
  ::shutdown(pair[0], SHUT_WR);
  for (const Event& e : Expected(sent)) {
    std::vector<uint8_t> message;
    const vt::platform::ErrorCode code = PipeWire::Receive(pair[1], message);
    Check(e.error ? code == e.code : code == err::Success && message == e.message);
    if (!e.error) ShowOnView(view, message);
  }
  std::vector<uint8_t> message;
  Check(PipeWire::Receive(pair[1], message) == err::BrokenPipe);
  ::close(pair[0]);
  ::close(pair[1]);
  view.Finish(0);
  return 0;
}
