// Range requests through the host's HTTP service against our range server on
// the loopback interface: what a request accepts as data and what it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
    const char* problem;           // the words of the failure (nullptr: any)
  };
  const Case cases[] = {
      {"500", {Fault::Status500}, platform::neterr::InvalidServerResponse, 1,
       "the server answered 500 Internal Server Error"},
      {"416", {Fault::Status416}, platform::neterr::InvalidServerResponse, 1,
       "the server answered 416 Range Not Satisfiable"},
      {"206 from elsewhere", {Fault::WrongRange}, platform::neterr::InvalidServerResponse, 1,
       "the server answered with another part of the file than the one asked for"},
      {"redirect loop", {Fault::RedirectLoop}, platform::neterr::RedirectFailed, 6,
       "the server redirected more than 5 times"},
      {"closed without answer", {Fault::Refuse}, 0, 1, nullptr},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.AddFaults(std::vector<Fault>(c.requests, c.fault));
    std::unique_ptr<platform::IHttpRequest> request;
    const platform::ErrorCode e = session->OpenRange(server.Url(), 4096, "r", request);
    if (c.expected != 0) {
      EXPECT_EQ(c.expected, e);
    } else {
      EXPECT_NE(platform::err::Success, e);
    }
    if (c.problem) {
      EXPECT_EQ(c.problem, session->Problem());
    }
    EXPECT_EQ(nullptr, request);
    seen += c.requests;
    EXPECT_EQ(seen, server.Requests().size());
  }

  // Nobody listening.
  const std::string url = server.Url();
  server.Stop();
  std::unique_ptr<platform::IHttpRequest> request;
  EXPECT_EQ(platform::neterr::CannotConnect, session->OpenRange(url, 0, "r", request));
}

// What a request takes as data besides the range asked for: the whole file
// from a server that does not serve parts, and the answer at the end of
// redirects, to the same host or another one.
TEST(HostHttp, WholeFileAnswersAndRedirects) {
  const std::string data = Pattern(300000);
  RangeServer server(data);
  std::unique_ptr<platform::IHttpSession> session;
  ASSERT_EQ(platform::err::Success, platform::Http().OpenSession(session));
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    int64_t bodyStart;
    int64_t from = 4096;
    bool whole = false;  // a 200 answer: told apart even from a range from 0
  };
  const Case cases[] = {
      {"200 with the whole file", {{Fault::WholeFile}}, 0, 4096, true},
      {"200 with the whole file, asked from 0", {{Fault::WholeFile}}, 0, 0, true},
      {"206 from 0", {{Fault::None}}, 0, 0, false},
      {"redirect on the same host", {{Fault::RedirectSameHost}}, 4096},
      {"redirect to another host", {{Fault::RedirectOtherHost}}, 4096},
      {"five redirects, then the whole file", {5, Fault{Fault::RedirectLoop}}, -1, 4096, true},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Fault> faults = c.faults;
    if (c.bodyStart < 0) faults.push_back({Fault::WholeFile});
    server.AddFaults(faults);
    std::unique_ptr<platform::IHttpRequest> request;
    ASSERT_EQ(platform::err::Success, session->OpenRange(server.Url(), c.from, "r", request));
    const int64_t start = c.bodyStart < 0 ? 0 : c.bodyStart;
    EXPECT_EQ(start, request->BodyStart());
    EXPECT_EQ(c.whole, request->WholeFile());
    platform::ErrorCode error = 1;
    EXPECT_TRUE(ReadBody(*request, error) == data.substr(size_t(start)));
    EXPECT_EQ(platform::err::Success, error);
    seen += faults.size() + (c.bodyStart > 0 ? 1 : 0);
    EXPECT_EQ(seen, server.Requests().size());
  }
}

// Characters a URL may not carry are escaped before the request is sent.
TEST(HostHttp, UrlsAreEscaped) {
  const std::string data = Pattern(5000);
  RangeServer server(data);
  std::unique_ptr<platform::IHttpSession> session;
  ASSERT_EQ(platform::err::Success, platform::Http().OpenSession(session));
  std::unique_ptr<platform::IHttpRequest> request;
  ASSERT_EQ(platform::err::Success,
            session->OpenRange(server.Url("Install 15.2.5 \"Plexora\".aspx?a=b|c&d=%41"), 0, "r", request));
  platform::ErrorCode error = 1;
  EXPECT_TRUE(ReadBody(*request, error) == data);
  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_EQ("/Install%2015.2.5%20%22Plexora%22.aspx?a=b%7Cc&d=%41", server.Requests()[0].path);
}

// Cancel, from another thread, ends an open or a read that waits for the
// network, and every later one.
TEST(HostHttp, CancelEndsAWaitingRequest) {
  const std::string data = Pattern(400000);
  for (const bool inRead : {false, true}) {
    SCOPED_TRACE(inRead ? "read after the headers" : "open without an answer");
    RangeServer server(data);
    server.AddFaults({inRead ? Fault{Fault::Stall, 1000} : Fault{Fault::Silent}});
    std::unique_ptr<platform::IHttpSession> session;
    ASSERT_EQ(platform::err::Success, platform::Http().OpenSession(session));
    std::unique_ptr<platform::IHttpRequest> request;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      session->Cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    platform::ErrorCode e = session->OpenRange(server.Url(), 0, "r", request);
    if (inRead) {
      ASSERT_EQ(platform::err::Success, e);
      ReadBody(*request, e);
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_EQ(platform::neterr::OperationCancelled, e);
    // Without the cancel the request would wait for the minute of the
    // connection's low-speed limit.
    EXPECT_LT(waited, std::chrono::seconds(20));
    request.reset();
    EXPECT_EQ(platform::neterr::OperationCancelled, session->OpenRange(server.Url(), 0, "r", request));
  }
}

TEST(HostHttp, UrlHelpers) {
  struct Case {
    const char* url;
    const char* host;
    bool https;
  };
  const Case cases[] = {
      {"https://Downloads.Example/Install-15.2.5-Plexora.aspx", "downloads.example", true},
      {"HTTP://user:pw@127.0.0.1:8080/a?b", "127.0.0.1", false},
      {"http://[::1]:99/x", "[::1]", false},
      {"ftp://downloads.example/x", "", false},
      {"downloads.example/x", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.host, platform::UrlHost(c.url)) << c.url;
    EXPECT_EQ(c.https, platform::IsHttpsUrl(c.url)) << c.url;
  }
  EXPECT_EQ("http://h/%C3%A9%09%7B%7D%5C%5E%60%3C%3E#x%25", platform::EscapeUrl("http://h/\xC3\xA9\t{}\\^`<>#x%25"));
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
