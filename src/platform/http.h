// HTTP range downloads, shaped like the WinINet calls a download makes: a
// session (InternetOpen with the system's proxy settings and an empty user
// agent), a request that opens a URL from a byte offset to its end with a
// referer (InternetOpenUrl with "Range: bytes=FROM-"), and reads of its body
// (InternetReadFile). Certificates of https URLs are always checked.
//
// A request succeeds only when the server answers with the range asked for
// (status 206 and a Content-Range that starts at FROM). Any other answer, or
// a redirect to another host, fails the open: its body is never data.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors.h"

namespace vt::platform {

// The error numbers of the WinINet family that both backends report.
namespace neterr {
constexpr ErrorCode Timeout = 12002;
constexpr ErrorCode InvalidUrl = 12005;
constexpr ErrorCode UnrecognizedScheme = 12006;
constexpr ErrorCode NameNotResolved = 12007;
constexpr ErrorCode OperationCancelled = 12017;
constexpr ErrorCode CannotConnect = 12029;
constexpr ErrorCode ConnectionAborted = 12030;
constexpr ErrorCode ConnectionReset = 12031;
constexpr ErrorCode SecureFailure = 12175;
constexpr ErrorCode InvalidServerResponse = 12152;  // also: not the range asked for
constexpr ErrorCode RedirectFailed = 12156;         // redirected to another host
}  // namespace neterr

class IHttpRequest {
 public:
  virtual ~IHttpRequest() = default;
  // Reads up to `size` bytes of the body; `done` = 0 at its end.
  virtual ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) = 0;
};

class IHttpSession {
 public:
  virtual ~IHttpSession() = default;
  // GET `url` from byte `from` on, with "Referer: `referer`". Fresh from the
  // server: no cache is read or written.
  virtual ErrorCode OpenRange(const std::string& url, int64_t from, const std::string& referer,
                              std::unique_ptr<IHttpRequest>& request) = 0;
};

class IHttp {
 public:
  virtual ~IHttp() = default;
  virtual ErrorCode OpenSession(std::unique_ptr<IHttpSession>& session) = 0;
};

// The backend's HTTP service (libcurl on the host, WinINet on Windows).
IHttp& DefaultHttp();

}  // namespace vt::platform
