// Named pipes: the client backend against a server made here, and the test
// parent program pipe_parent with its stand-in child pipe_child.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/utf16.h"
#include "support/test_platform.h"

namespace {

using namespace vt::platform;
using vt::win32::Narrow;
using vt::win32::Widen;

// Checks the pipe client in two ways. The Win32Pipes tests make the server end in the same process
// with plain Windows calls and drive IPipe against it, using a reader thread where a call would
// block the test. The PipeParent tests run pipe_parent as a process of its own, pass it the
// command line of pipe_child, and compare the exit code and the report file with what the child's
// actions should cause. Pipe names are shared by the whole machine, so each joins the process id
// and a counter to keep parallel processes and repeated calls apart.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  return "vt-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

// The server end, as a parent of a quiet run makes it.
HANDLE MakeServer(const std::string& name) {
  // Message type and message read mode keep the borders between writes, which the first test
  // counts on. One instance is allowed, so the name serves a single client at a time, and the
  // buffers hold 4096 bytes, far fewer than the long message below.
  return ::CreateNamedPipeW(Widen("\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
}

// Which of these codes a closed pipe gives depends on the operation and the moment, so the tests
// accept the whole group.
bool IsGoneError(ErrorCode e) { return e == err::BrokenPipe || e == err::NoData || e == err::HandleEof || e == err::PipeNotConnected; }

TEST(Win32Pipes, EachWriteIsOneMessageAndBytesComeBack) {
  std::string name = UniqueName();
  HANDLE server = MakeServer(name);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::unique_ptr<IPipe> pipe;
  ASSERT_EQ(Pipes().Open("\\\\.\\pipe\\" + name, PipeAccess::ReadWrite, pipe), err::Success);
  ::ConnectNamedPipe(server, nullptr);  // the client is there already

  // The server reads on its own thread: a long message does not fit the
  // pipe's buffer and completes only while being read.
  std::vector<std::string> received;
  std::thread reader([&] {
    // Large enough for the longest message in one call: in message mode a smaller buffer would
    // make ReadFile fail with ERROR_MORE_DATA and end the loop.
    std::vector<char> buffer(300000);
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) break;
      received.emplace_back(buffer.data(), n);
      if (received.size() == 3) break;
    }
  });
  std::string big(100000, 'z');
  big[0] = 4;
  EXPECT_EQ(pipe->Write("\x01hello", 6), err::Success);
  EXPECT_EQ(pipe->Write("", 0), err::Success);  // sends nothing: no empty message arrives
  EXPECT_EQ(pipe->Write("\x02", 1), err::Success);
  EXPECT_EQ(pipe->Write(big.data(), static_cast<uint32_t>(big.size())), err::Success);
  // `received` has no lock, so the join must come before the test reads it.
  reader.join();
  EXPECT_EQ(received, (std::vector<std::string>{"\x01hello", "\x02", big}));

  // Answers: single bytes, also when the server sends several in one message.
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(server, "A", 1, &written, nullptr));
  // Two bytes in one message: ReadByte has to give "x" and leave "y" for the next call.
  ASSERT_TRUE(::WriteFile(server, "xy", 2, &written, nullptr));
  std::string bytes;
  for (int i = 0; i < 3; ++i) {
    uint8_t b = 0;
    ASSERT_EQ(pipe->ReadByte(b), err::Success);
    bytes.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(bytes, "Axy");

  // The parent goes away: reads and writes fail with an error, no signal.
  ::CloseHandle(server);
  uint8_t b = 0;
  ErrorCode readError = pipe->ReadByte(b);
  EXPECT_TRUE(IsGoneError(readError)) << readError;
  ErrorCode writeError = pipe->Write("\x01late", 5);
  EXPECT_TRUE(IsGoneError(writeError)) << writeError;
}

TEST(Win32Pipes, CloseWakesABlockedReader) {
  std::string name = UniqueName();
  HANDLE server = MakeServer(name);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::unique_ptr<IPipe> pipe;
  ASSERT_EQ(Pipes().Open("\\\\.\\pipe\\" + name, PipeAccess::Read, pipe), err::Success);
  std::atomic<bool> done{false};
  ErrorCode readResult = err::Success;
  std::thread reader([&] {
    uint8_t b = 0;
    readResult = pipe->ReadByte(b);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);  // really blocked
  pipe->Close();
  // join has no time limit, so the flag is polled every 10 ms for up to 10 seconds first.
  auto start = std::chrono::steady_clock::now();
  while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done) << "the blocked read did not return after Close";
  reader.join();
  EXPECT_NE(readResult, err::Success);
  EXPECT_NE(pipe->Write("\x01x", 2), err::Success);
  pipe->Close();  // twice is harmless
  ::CloseHandle(server);
}

TEST(Win32Pipes, OpenFailuresAndReadOnlyEnds) {
  std::unique_ptr<IPipe> pipe;
  EXPECT_EQ(Pipes().Open("\\\\.\\pipe\\" + UniqueName(), PipeAccess::ReadWrite, pipe), err::FileNotFound);
  EXPECT_FALSE(pipe);
  std::string name = UniqueName();
  HANDLE server = MakeServer(name);
  ASSERT_EQ(Pipes().Open("\\\\.\\pipe\\" + name, PipeAccess::Read, pipe), err::Success);
  EXPECT_EQ(pipe->Write("\x01x", 2), err::AccessDenied);
  pipe.reset();
  ::CloseHandle(server);
}

// --- pipe_parent with pipe_child -------------------------------------------

// A test program of the build: beside this one, or in its own build folder.
std::string TestProgram(const std::string& name) {
  std::string self = System().ProgramPath();
  std::string dir = self.substr(0, self.rfind('\\'));
  std::string beside = dir + "\\" + name + ".exe";
  if (Files().GetAttributes(beside) != attr::Invalid) return beside;
  return dir + "\\programs\\pipe_parent\\" + name + ".exe";
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Runs a command line; its exit code, or -1 when it cannot start or hangs.
int RunProgram(const std::string& commandLine) {
  // CreateProcessW may write to its command line, so it gets a buffer of its own and not a
  // constant string. With no program name passed, the first quoted token names the program.
  std::wstring cmd = Widen(commandLine);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  ::CloseHandle(pi.hThread);
  DWORD code = static_cast<DWORD>(-1);
  // After two minutes the process is ended and `code` keeps its initial value, which the cast
  // turns into -1.
  if (::WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
  else ::TerminateProcess(pi.hProcess, 1);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

std::string ReadFileText(const std::string& path) {
  std::unique_ptr<IFile> file;
  if (Files().OpenFile(path, FileAccess::Read, share::All, FileDisposition::OpenExisting, file)) return "<missing>";
  int64_t size = 0;
  file->GetSize(size);
  // Sized from the file, since one case below reports 150000 characters.
  std::string text(static_cast<size_t>(size), '\0');
  uint32_t done = 0;
  file->Read(text.data(), static_cast<uint32_t>(text.size()), done);
  text.resize(done);
  return text;
}

TEST(PipeParent, RecordsMessagesAnswersCancelsAndPassesTheExitCode) {
  struct Case {
    const char* label;
    std::string options;
    std::string actions;
    int exitCode;
    // The report expected, one line per message: type, tab, text. Control characters and the byte
    // 0xff appear as \x escapes, while the two bytes of the accented letter stay as they are;
    // send:9: with no text gives "9", a tab and nothing more.
    std::string lines;
  } cases[] = {
      {"every type, escaped where needed", "",
       "send:1:log\\x0d\\x0aline send:2:caf\xC3\xA9 send:4:3;10 send:1:bad\\xff\\x01byte send:9: exit:7", 7,
       "1\tlog\\x0d\\x0aline\n2\tcaf\xC3\xA9\n4\t3;10\n1\tbad\\xff\\x01byte\n9\t\n"},
      {"process lists answered", "--answer", "ask:a.exe;b.exe ask:a.exe", 0,
       "3\ta.exe;b.exe\n1\tanswered\n3\ta.exe\n1\tanswered\n"},
      {"cancel on the second list", "--answer --cancel-on-list 2", "listen ask:x ask:x waitcancel:20000 exit:1", 1,
       "3\tx\n1\tanswered\n3\tx\n1\tanswered\n1\tcancelled\n"},
      {"cancel after two messages", "--cancel-after 2", "listen send:1:a send:1:b waitcancel:20000", 0,
       "1\ta\n1\tb\n1\tcancelled\n"},
      {"no cancel", "", "listen send:1:a waitcancel:100", 0, "1\ta\n1\tnot cancelled\n"},
      {"a message longer than the parent's read buffer", "", "long:1:150000 send:2:after", 0,
       "1\t" + std::string(150000, 'x') + "\n2\tafter\n"},
  };
  std::string dir = vt::test::ScratchDirectory();
  std::string parent = Quote(TestProgram("pipe_parent"));
  std::string child = Quote(TestProgram("pipe_child"));
  int n = 0;
  for (const auto& c : cases) {
    std::string report = UniqueName(), control = UniqueName();
    std::string out = dir + "\\out" + std::to_string(++n) + ".txt";
    // Options before the -- are for the parent, the rest is the child's command line. Both sides
    // get the same two pipe names, which is how they meet.
    std::string cmd = parent + " --report " + report + " --control " + control + " --out " + Quote(out) + " " +
                      c.options + " -- " + child + " " + report + " " + control + " " + c.actions;
    EXPECT_EQ(RunProgram(cmd), c.exitCode) << c.label;
    EXPECT_EQ(ReadFileText(out), c.lines) << c.label;
  }
}

TEST(PipeParent, AChildThatNeverConnects) {
  std::string dir = vt::test::ScratchDirectory();
  std::string out = dir + "\\out.txt";
  std::string cmd = Quote(TestProgram("pipe_parent")) + " --report " + UniqueName() +
                    " --control " + UniqueName() + " --out " + Quote(out) + " -- " +
                    Quote(TestProgram("pipe_child")) + " - - exit:3";
  // With - in place of both pipe names the child only exits, and its code must still come through.
  // The report is there but empty; "<missing>" would mean it could not be opened.
  EXPECT_EQ(RunProgram(cmd), 3);
  EXPECT_EQ(ReadFileText(out), "");
}

}  // namespace
