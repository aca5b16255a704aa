/*
 * Checks the client end of a machine's named pipes against a test server living in the same
 * temporary directory. The directory and the pipe name are what bring the two ends together: a
 * server is created first, HostPipes opens the name, and the server then accepts before messages
 * flow. Client writes arrive at the server as whole messages, while the client reads its side byte
 * by byte. Further tests cover the server going away, a close during a blocked read, and the
 * errors of opening and access.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "platform/host/host_services.h"
#include "support/host/pipe_server.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

namespace err = platform::err;
using platform::IPipe;
using platform::PipeAccess;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(HostPipes, MessagesKeepTheirBoundaries) {
  test::TemporaryMachine temp;
  test::PipeServer server(temp.directory(), "Report.Pipe");
  HostPipes pipes(temp.machine());
  std::unique_ptr<IPipe> pipe;
  // Pipe names ignore letter case.
  ASSERT_EQ(pipes.Open("\\\\.\\PIPE\\report.pipe", PipeAccess::ReadWrite, pipe), err::Success);
  ASSERT_TRUE(server.Accept());
  // The writes below finish before the server reads, so the three messages together have to fit in
  // the socket's buffer. The literal "\x04" "5;10" is split because a hex escape would otherwise
  // take in the digit 5 as well.
  std::vector<std::string> sent = {"\x01line one", std::string(70000, 'L'), "\x04" "5;10"};
  for (const auto& m : sent) ASSERT_EQ(pipe->Write(m.data(), static_cast<uint32_t>(m.size())), err::Success);
  // A write of nothing must report success. It comes last, so the reading loop does not depend on
  // whether it puts anything on the wire.
  EXPECT_EQ(pipe->Write("", 0), err::Success);
  for (const auto& m : sent) {
    auto got = server.ReadMessage();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Bytes(m));
  }
  // Bytes from the parent arrive one by one, a longer message included.
  ASSERT_TRUE(server.WriteByte(7));
  ASSERT_TRUE(server.Write("ab", 2));
  uint8_t byte = 0;
  ASSERT_EQ(pipe->ReadByte(byte), err::Success);
  EXPECT_EQ(byte, 7);
  ASSERT_EQ(pipe->ReadByte(byte), err::Success);
  EXPECT_EQ(byte, 'a');
  ASSERT_EQ(pipe->ReadByte(byte), err::Success);
  EXPECT_EQ(byte, 'b');
}

TEST(HostPipes, MessagesLargerThanTheSocketBufferKeepTheirBoundariesBothWays) {
  test::TemporaryMachine temp;
  test::PipeServer server(temp.directory(), "large");
  HostPipes pipes(temp.machine());
  std::unique_ptr<IPipe> pipe;
  ASSERT_EQ(pipes.Open("\\\\.\\pipe\\large", PipeAccess::ReadWrite, pipe), err::Success);
  ASSERT_TRUE(server.Accept());
  // A long trace line, far past the socket's send buffer (about 208 KiB);
  // the server reads on its own thread, as the buffer cannot hold it.
  std::string long1(1 << 20, 'L'), long2(PipeWire::kPacketPayload * 3, 'x');
  // The ends differ from the fill, so a piece that is lost, doubled or out of place at either end
  // shows in the comparison.
  long1[0] = 1;
  long1.back() = '!';
  // The reader thread alone touches this until join, so it needs no lock. A failed read adds
  // nothing, and the size check then reports it.
  std::vector<std::vector<uint8_t>> received;
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i)
      if (auto m = server.ReadMessage()) received.push_back(std::move(*m));
  });
  EXPECT_EQ(pipe->Write(long1.data(), static_cast<uint32_t>(long1.size())), err::Success);
  EXPECT_EQ(pipe->Write(long2.data(), static_cast<uint32_t>(long2.size())), err::Success);
  EXPECT_EQ(pipe->Write("\x02", 1), err::Success);
  reader.join();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], Bytes(long1));
  EXPECT_EQ(received[1], Bytes(long2));
  EXPECT_EQ(received[2], Bytes("\x02"));

  // From the parent: a message longer than the reader's 64 KiB, then another.
  std::string answer(300000, 'a');
  answer.back() = 'z';
  std::thread writer([&] {
    server.Write(answer.data(), answer.size());
    server.WriteByte(9);
  });
  std::string got;
  // 300001 reads: the 300000 bytes of the answer and the single 9 written after it, with no gap or
  // mark between the messages.
  for (size_t i = 0; i < answer.size() + 1; ++i) {
    uint8_t byte = 0;
    ASSERT_EQ(pipe->ReadByte(byte), err::Success) << i;
    got.push_back(static_cast<char>(byte));
  }
  writer.join();
  EXPECT_EQ(got, answer + "\x09");
}

TEST(HostPipes, AVanishedParentIsAnErrorNotASignal) {
  // With the default action a SIGPIPE would end this test process.
  struct sigaction old {}, deflt {};
  // The old action is kept and put back at the end, as signal actions belong to the whole process
  // and later tests share it.
  deflt.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &deflt, &old);
  test::TemporaryMachine temp;
  auto server = std::make_unique<test::PipeServer>(temp.directory(), "gone");
  HostPipes pipes(temp.machine());
  std::unique_ptr<IPipe> pipe;
  ASSERT_EQ(pipes.Open("\\\\.\\pipe\\gone", PipeAccess::ReadWrite, pipe), err::Success);
  ASSERT_TRUE(server->Accept());
  server.reset();
  uint8_t byte = 0;
  EXPECT_EQ(pipe->ReadByte(byte), err::BrokenPipe);
  platform::ErrorCode e = pipe->Write("x", 1);
  // Either code passes; what matters is that the write returns an error at all.
  EXPECT_TRUE(e == err::NoData || e == err::BrokenPipe) << e;
  EXPECT_EQ(pipes.Open("\\\\.\\pipe\\gone", PipeAccess::ReadWrite, pipe), err::FileNotFound);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(HostPipes, CloseWakesABlockedReader) {
  test::TemporaryMachine temp;
  test::PipeServer server(temp.directory(), "control");
  HostPipes pipes(temp.machine());
  std::unique_ptr<IPipe> pipe;
  ASSERT_EQ(pipes.Open("\\\\.\\pipe\\control", PipeAccess::Read, pipe), err::Success);
  ASSERT_TRUE(server.Accept());
  platform::ErrorCode result = err::Success;
  std::thread reader([&] {
    uint8_t byte = 0;
    result = pipe->ReadByte(byte);
  });
  // Gives the reader time to block inside ReadByte, which is the case under test; no signal tells
  // when it is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pipe->Close();
  reader.join();
  EXPECT_NE(result, err::Success);
  // The pipe was opened for reading, yet the answer is not AccessDenied: being closed counts
  // before the access rights.
  EXPECT_EQ(pipe->Write("x", 1), err::InvalidHandle);
}

TEST(HostPipes, OpenErrorsAndLongMachinePaths) {
  test::TemporaryMachine shortMachine;
  HostPipes pipes(shortMachine.machine());
  std::unique_ptr<IPipe> pipe;
  EXPECT_EQ(pipes.Open("\\\\.\\pipe\\absent", PipeAccess::ReadWrite, pipe), err::FileNotFound);
  EXPECT_EQ(pipes.Open("C:\\not\\a\\pipe", PipeAccess::ReadWrite, pipe), err::FileNotFound);
  {
    test::PipeServer server(shortMachine.directory(), "readonly");
    // Open succeeds without an Accept, so the client does not wait for the server to take the
    // connection.
    ASSERT_EQ(pipes.Open("\\\\.\\pipe\\readonly", PipeAccess::Read, pipe), err::Success);
    EXPECT_EQ(pipe->Write("x", 1), err::AccessDenied);
  }
  // A machine directory far longer than a socket address can hold.
  std::string deep = shortMachine.directory() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  Machine machine(deep);
  test::PipeServer server(deep, "deep\\name with blanks");
  HostPipes deepPipes(machine);
  ASSERT_EQ(deepPipes.Open("\\\\.\\pipe\\Deep\\Name With Blanks", PipeAccess::ReadWrite, pipe), err::Success);
  ASSERT_TRUE(server.Accept());
  ASSERT_EQ(pipe->Write("hi", 2), err::Success);
  EXPECT_EQ(server.ReadMessage(), Bytes("hi"));
}

}  // namespace
}  // namespace vt::host
