// Range requests through the host's HTTP service against our range server on
// the loopback interface: what a request accepts as data and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/host/range_server.h"

namespace vt {
namespace {

using test::Fault;
using test::RangeServer;

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 99;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return data;
}

// Reads the body to its end in reads of `size` bytes; `error` is the read's
// result.
std::string ReadBody(platform::IHttpRequest& request, platform::ErrorCode& error, size_t size = 131072) {
  std::string body;
  std::string buffer(size, '\0');
  for (;;) {
    uint32_t done = 0;
    error = request.Read(buffer.data(), uint32_t(buffer.size()), done);
    if (error != platform::err::Success || done == 0) return body;
    body.append(buffer, 0, done);
  }
}

TEST(HostHttp, ServesTheRangeAskedFor) {
  const std::string data = Pattern(3 * 1048576 + 123);
  RangeServer server(data);
  std::unique_ptr<platform::IHttpSession> session;
  ASSERT_EQ(platform::err::Success, platform::Http().OpenSession(session));
  for (int64_t from : {int64_t(0), int64_t(1048576 * 2 + 5), int64_t(data.size() - 1)}) {
    SCOPED_TRACE(from);
    std::unique_ptr<platform::IHttpRequest> request;
    const std::string referer = server.Url() + "?e=" + std::to_string(from % 7);
    ASSERT_EQ(platform::err::Success, session->OpenRange(server.Url(), from, referer, request));
    // Reads smaller and larger than what the network hands over at once.
    const size_t readSize = from == 0 ? 1000 : from % 2 ? 131072 : 300000;
    platform::ErrorCode error = 1;
    const std::string body = ReadBody(*request, error, readSize);
    EXPECT_EQ(platform::err::Success, error);
    EXPECT_TRUE(body == data.substr(size_t(from)));
    const auto served = server.Requests();
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(from, served.back().from);
    EXPECT_EQ(referer, served.back().referer);
    EXPECT_EQ("/data.bin", served.back().path);
  }
}

TEST(HostHttp, AnswersThatAreNotTheRangeFailTheOpen) {
  const std::string data = Pattern(200000);
  RangeServer server(data);
  std::unique_ptr<platform::IHttpSession> session;
  ASSERT_EQ(platform::err::Success, platform::Http().OpenSession(session));
  struct Case {
    const char* name;
    Fault fault;
    platform::ErrorCode expected;  // 0: any failure
    size_t requests;               // requests the server saw for this open
  };
  const Case cases[] = {
      {"500", {Fault::Status500}, platform::neterr::InvalidServerResponse, 1},
      {"416", {Fault::Status416}, platform::neterr::InvalidServerResponse, 1},
      {"200 with the whole file", {Fault::WholeFile}, platform::neterr::InvalidServerResponse, 1},
      {"206 from elsewhere", {Fault::WrongRange}, platform::neterr::InvalidServerResponse, 1},
      {"redirect to another host", {Fault::RedirectOtherHost}, platform::neterr::RedirectFailed, 1},
      {"closed without answer", {Fault::Refuse}, 0, 1},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.AddFaults({c.fault});
    std::unique_ptr<platform::IHttpRequest> request;
    const platform::ErrorCode e = session->OpenRange(server.Url(), 4096, "r", request);
    if (c.expected != 0) {
      EXPECT_EQ(c.expected, e);
    } else {
      EXPECT_NE(platform::err::Success, e);
    }
    EXPECT_EQ(nullptr, request);
    seen += c.requests;
    EXPECT_EQ(seen, server.Requests().size());
  }

  // A redirect on the same host is followed.
  server.AddFaults({{Fault::RedirectSameHost}});
  std::unique_ptr<platform::IHttpRequest> request;
  ASSERT_EQ(platform::err::Success, session->OpenRange(server.Url(), 100, "r", request));
  platform::ErrorCode error = 1;
  EXPECT_TRUE(ReadBody(*request, error) == data.substr(100));
  EXPECT_EQ(seen + 2, server.Requests().size());

  // Nobody listening.
  const std::string url = server.Url();
  server.Stop();
  EXPECT_EQ(platform::neterr::CannotConnect, session->OpenRange(url, 0, "r", request));
}

TEST(HostHttp, BrokenBodies) {
  const std::string data = Pattern(2 * 1048576);
  RangeServer server(data);
  std::unique_ptr<platform::IHttpSession> session;
  ASSERT_EQ(platform::err::Success, platform::Http().OpenSession(session));
  std::unique_ptr<platform::IHttpRequest> request;
  platform::ErrorCode error = 0;

  // Dropped after 300,000 bytes: what came is data, then the read fails.
  server.AddFaults({{Fault::DropAfter, 300000}});
  ASSERT_EQ(platform::err::Success, session->OpenRange(server.Url(), 10, "r", request));
  std::string body = ReadBody(*request, error);
  EXPECT_NE(platform::err::Success, error);
  EXPECT_EQ(300000u, body.size());
  EXPECT_TRUE(body == data.substr(10, body.size()));

  // A proper answer that is shorter than the rest of the file just ends.
  server.AddFaults({{Fault::ShortBody, 1000}});
  ASSERT_EQ(platform::err::Success, session->OpenRange(server.Url(), 1048576, "r", request));
  body = ReadBody(*request, error);
  EXPECT_EQ(platform::err::Success, error);
  EXPECT_TRUE(body == data.substr(1048576, 1000));

  // A slow body still arrives whole.
  server.AddFaults({{Fault::Slow, 20}});
  ASSERT_EQ(platform::err::Success, session->OpenRange(server.Url(), 1048576 + 600000, "r", request));
  body = ReadBody(*request, error);
  EXPECT_EQ(platform::err::Success, error);
  EXPECT_TRUE(body == data.substr(1048576 + 600000));
}

}  // namespace
}  // namespace vt
