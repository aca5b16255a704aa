// HTTP range downloads, shaped like the WinINet calls a download makes: a
// session (InternetOpen with the system's proxy settings and an empty user
// agent), a request that opens a URL from a byte offset to its end with a
// referer (InternetOpenUrl with "Range: bytes=FROM-"), and reads of its body
// (InternetReadFile). Certificates of https URLs are always checked.
//
// A request succeeds when the server answers with the range asked for
// (status 206 and a Content-Range that starts at FROM) or with the whole
// file (status 200: a server that does not serve parts); the request says
// which. Any other answer fails the open: its body is never data.
// Redirects are followed to any host, at most kMaxRedirects of them, but
// never from https to http.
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
constexpr ErrorCode SecCertDateInvalid = 12037;
constexpr ErrorCode SecCertCnInvalid = 12038;
constexpr ErrorCode InvalidCa = 12045;
constexpr ErrorCode SecInvalidCert = 12169;
constexpr ErrorCode SecCertRevoked = 12170;
constexpr ErrorCode SecureFailure = 12175;
constexpr ErrorCode InvalidServerResponse = 12152;  // also: not the range asked for, or an error status
constexpr ErrorCode RedirectFailed = 12156;         // a redirect that is not followed
}  // namespace neterr

constexpr int kMaxRedirects = 5;

class IHttpRequest {
 public:
  virtual ~IHttpRequest() = default;
  // Reads up to `size` bytes of the body; `done` = 0 at its end.
  virtual ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) = 0;
  // The file offset of the body's first byte: the offset asked for, or 0
  // when the server answered with the whole file.
  virtual int64_t BodyStart() const = 0;
  // Whether the server answered with the whole file (status 200) instead of
  // the range asked for, even when that range starts at byte 0: such a
  // server cannot be asked for a block further on.
  virtual bool WholeFile() const = 0;
};

class IHttpSession {
 public:
  virtual ~IHttpSession() = default;
  // GET `url` from byte `from` on, with "Referer: `referer`". Fresh from the
  // server: no cache is read or written. Characters a URL may not carry are
  // escaped first (EscapeUrl).
  virtual ErrorCode OpenRange(const std::string& url, int64_t from, const std::string& referer,
                              std::unique_ptr<IHttpRequest>& request) = 0;
  // From any thread: ends an open or a read that waits for the network at
  // once, and fails every later one, with OperationCancelled.
  virtual void Cancel() = 0;
  // In words, what the server or the connection did when the last open or
  // read failed ("the server answered 500 Internal Server Error"); empty
  // when the error number says all there is to say.
  virtual std::string Problem() const = 0;
};

class IHttp {
 public:
  virtual ~IHttp() = default;
  virtual ErrorCode OpenSession(std::unique_ptr<IHttpSession>& session) = 0;
};

// The backend's HTTP service (libcurl on the host, WinINet on Windows).
IHttp& DefaultHttp();

// `url` with the characters a URL may not carry (controls, space, bytes of
// 128 and above, and " < > \ ^ ` { | }) written as %XX, as WinINet sends
// them; everything else, "%" included, is kept.
std::string EscapeUrl(const std::string& url);

// In words, what a network error number means ("the connection was reset").
std::string NetErrorWords(ErrorCode code);

// The host of an http or https URL, lower case, without port or user; empty
// when there is none.
std::string UrlHost(const std::string& url);
// Whether the URL's scheme is https (ignoring case).
bool IsHttpsUrl(const std::string& url);

// Why a redirect from `from` to `next` (escaped), the `redirects`-th one
// already followed, is not followed: empty when it is (at most
// kMaxRedirects of them, only to http or https, never from https to http).
std::string RedirectRefusal(const std::string& from, const std::string& next, int redirects);

}  // namespace vt::platform
