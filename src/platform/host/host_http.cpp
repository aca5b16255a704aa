// HTTP range downloads on the host through libcurl. A request is driven by
// curl's multi interface only as far as the caller reads, so the body
// streams through a small buffer however long the range is. Redirects are
// followed here, one at a time, so that each one can be judged. Trusted
// certificate authorities come from CURL_CA_BUNDLE or SSL_CERT_FILE (and
// SSL_CERT_DIR) when they are set, else from the system; proxies from
// http_proxy, https_proxy and no_proxy (curl reads them itself).
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/http.h"

namespace vt::platform {

namespace {

ErrorCode MapCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return err::Success;
    case CURLE_UNSUPPORTED_PROTOCOL: return neterr::UnrecognizedScheme;
    case CURLE_URL_MALFORMAT: return neterr::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return neterr::NameNotResolved;
    case CURLE_COULDNT_CONNECT: return neterr::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return neterr::Timeout;
    case CURLE_PEER_FAILED_VERIFICATION: return neterr::SecInvalidCert;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return neterr::SecureFailure;
    case CURLE_ABORTED_BY_CALLBACK: return neterr::OperationCancelled;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return neterr::ConnectionReset;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return neterr::ConnectionAborted;
    default: return neterr::InvalidServerResponse;
  }
}

// "Content-Range: bytes FROM-TO/SIZE": FROM, or -1.
int64_t RangeStart(const std::string& header) {
  const char* p = header.c_str();
  while (*p == ' ') ++p;
  if (strncasecmp(p, "bytes", 5) != 0) return -1;
  p += 5;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return -1;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value > (int64_t(1) << 50)) return -1;
    value = value * 10 + (*p - '0');
  }
  return *p == '-' ? value : -1;
}

// What a session and its requests share so that Cancel, from another
// thread, can wake a request that waits for the network.
struct CancelState {
  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  CURLM* waiting = nullptr;  // the multi handle of the live request
};

const char* Environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

class CurlRequest : public IHttpRequest {
 public:
  explicit CurlRequest(std::shared_ptr<CancelState> cancel) : cancel_(std::move(cancel)) {}
  ~CurlRequest() override { Reset(); }

  int64_t BodyStart() const override { return bodyStart_; }
  bool WholeFile() const override { return whole_; }
  void SetBodyStart(int64_t start, bool whole) {
    bodyStart_ = start;
    whole_ = whole;
  }

  // Starts one GET and drives it until its answer is known: the headers of
  // a redirect, or the first body bytes (or the end) of anything else.
  ErrorCode Start(const std::string& url, int64_t from, const std::string& referer) {
    Reset();
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return err::NotEnoughMemory;
    {
      std::lock_guard<std::mutex> guard(cancel_->mutex);
      cancel_->waiting = multi_;
    }
    if (cancel_->cancelled) return neterr::OperationCancelled;
    errorText_[0] = 0;
    const std::string range = std::to_string(from) + "-";
    headers_ = curl_slist_append(headers_, "Cache-Control: no-cache");
    headers_ = curl_slist_append(headers_, "Pragma: no-cache");
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(easy_, CURLOPT_REFERER, referer.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
    if (const char* bundle = Environment("CURL_CA_BUNDLE")) {
      curl_easy_setopt(easy_, CURLOPT_CAINFO, bundle);
    } else if (const char* file = Environment("SSL_CERT_FILE")) {
      curl_easy_setopt(easy_, CURLOPT_CAINFO, file);
    }
    if (const char* dir = Environment("SSL_CERT_DIR")) curl_easy_setopt(easy_, CURLOPT_CAPATH, dir);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, 60L);
    // The download reads 128 KiB pieces: receive in pieces of that size.
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 131072L);
    // A connection that delivers nothing for a minute is dead.
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_multi_add_handle(multi_, easy_);
    while (!bodyStarted_ && !finished_) {
      if (const ErrorCode e = Drive(); e != err::Success) return e;
    }
    return err::Success;
  }

  // The reason phrase of the last status line ("Internal Server Error").
  const std::string& Reason() const { return reason_; }
  // curl's own words for a failed transfer (a certificate problem, say).
  std::string ErrorText() const { return errorText_; }
  long Status() const {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  // Where a redirect points, resolved against `base` (curl leaves some,
  // such as one from https to http, to the caller).
  std::string RedirectUrl(const std::string& base) const {
    char* target = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target);
    if (target && *target) return target;
    if (location_.empty()) return "";
    std::string resolved;
    CURLU* u = curl_url();
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location_.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      resolved = text;
      curl_free(text);
    }
    curl_url_cleanup(u);
    return resolved;
  }
  int64_t ContentRangeStart() const { return RangeStart(contentRange_); }
  // How the transfer failed, once it has ended.
  ErrorCode TransferError() const { return finished_ ? MapCurl(result_) : err::Success; }

  ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (taken_ < body_.size()) {
      done = uint32_t(std::min<size_t>(size, body_.size() - taken_));
      std::memcpy(buffer, body_.data() + taken_, done);
      taken_ += done;
      return err::Success;
    }
    body_.clear();
    taken_ = 0;
    if (size == 0) return err::Success;
    // What arrives now goes straight into the caller's buffer; only what
    // does not fit waits in body_. A transfer paused because nothing could
    // take its data goes on now.
    direct_ = static_cast<char*>(buffer);
    directRoom_ = size;
    directDone_ = 0;
    ErrorCode e = err::Success;
    if (paused_) {
      paused_ = false;
      if (const CURLcode c = curl_easy_pause(easy_, CURLPAUSE_CONT); c != CURLE_OK) e = MapCurl(c);
    }
    while (e == err::Success && directDone_ == 0 && body_.empty()) {
      if (finished_) {
        e = MapCurl(result_);
        break;
      }
      if (e = Drive(); e != err::Success) break;
    }
    done = directDone_;
    direct_ = nullptr;
    directRoom_ = directDone_ = 0;
    return done > 0 ? err::Success : e;
  }

 private:
  // One round of the transfer: waits up to a second for the socket, then
  // lets curl read what has arrived.
  ErrorCode Drive() {
    if (cancel_->cancelled) return neterr::OperationCancelled;
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return neterr::InvalidServerResponse;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) result_ = msg->data.result;
      }
      finished_ = true;
      return err::Success;
    }
    if (!paused_ && body_.empty() && directDone_ == 0) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    return err::Success;
  }

  // Body bytes go into the waiting caller's buffer, what does not fit into
  // body_ (less than one receive). With no room at all (no Read waiting, or
  // its buffer full) the transfer pauses, keeping its data, until the next
  // Read: the socket is read no faster than the caller takes the bytes.
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    size_t n = size * count;
    if (n == 0) return 0;
    r->bodyStarted_ = true;
    const size_t room = r->direct_ && r->body_.empty() ? r->directRoom_ - r->directDone_ : 0;
    if (room == 0) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const size_t direct = std::min(n, room);
    std::memcpy(r->direct_ + r->directDone_, data, direct);
    r->directDone_ += uint32_t(direct);
    r->body_.append(data + direct, n - direct);
    return size * count;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {  // a new answer starts
      r->contentRange_.clear();
      r->location_.clear();
      const size_t code = line.find(' ');
      const size_t reason = code == std::string::npos ? code : line.find(' ', code + 1);
      r->reason_ = reason == std::string::npos ? "" : line.substr(reason + 1, 100);
    }
    if (line.size() > 14 && strncasecmp(line.c_str(), "Content-Range:", 14) == 0) {
      r->contentRange_ = line.substr(14);
    }
    if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) {
      size_t at = 9;
      while (at < line.size() && line[at] == ' ') ++at;
      r->location_ = line.substr(at);
    }
    return size * count;
  }

  void Reset() {
    if (multi_) {
      std::lock_guard<std::mutex> guard(cancel_->mutex);
      if (cancel_->waiting == multi_) cancel_->waiting = nullptr;
    }
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (headers_) curl_slist_free_all(headers_);
    multi_ = nullptr;
    easy_ = nullptr;
    headers_ = nullptr;
    body_.clear();
    taken_ = 0;
    finished_ = false;
    paused_ = bodyStarted_ = false;
    result_ = CURLE_OK;
    contentRange_.clear();
    location_.clear();
    reason_.clear();
  }

  std::shared_ptr<CancelState> cancel_;
  int64_t bodyStart_ = 0;
  bool whole_ = false;
  char errorText_[CURL_ERROR_SIZE] = {};
  std::string reason_;
  std::string location_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string body_;
  size_t taken_ = 0;
  // The caller's buffer while a Read waits for the body.
  char* direct_ = nullptr;
  uint32_t directRoom_ = 0, directDone_ = 0;
  bool finished_ = false;
  bool paused_ = false;       // OnBody paused the transfer; Read goes on with it
  bool bodyStarted_ = false;  // the first body bytes have come
  CURLcode result_ = CURLE_OK;
  std::string contentRange_;
};

class CurlSession : public IHttpSession {
 public:
  ErrorCode OpenRange(const std::string& url, int64_t from, const std::string& referer,
                      std::unique_ptr<IHttpRequest>& request) override {
    request.reset();
    problem_.clear();
    std::string target = EscapeUrl(url);
    if (UrlHost(target).empty()) return neterr::InvalidUrl;
    for (int redirects = 0;; ++redirects) {
      if (cancel_->cancelled) return neterr::OperationCancelled;
      auto r = std::make_unique<CurlRequest>(cancel_);
      if (const ErrorCode e = r->Start(target, from, referer); e != err::Success) {
        problem_ = Words(e, r->ErrorText());
        return e;
      }
      const long status = r->Status();
      if (status == 0) {
        const ErrorCode e = r->TransferError() != err::Success ? r->TransferError() : neterr::InvalidServerResponse;
        problem_ = Words(e, r->ErrorText());
        return e;
      }
      if (status >= 300 && status < 400) {
        const std::string next = EscapeUrl(r->RedirectUrl(target));
        if (next.empty()) {
          problem_ = "the server answered " + StatusText(*r) + " without saying where to";
          return neterr::InvalidServerResponse;
        }
        problem_ = RedirectRefusal(target, next, redirects);
        if (!problem_.empty()) return neterr::RedirectFailed;
        target = next;
        continue;
      }
      if (status == 206 && r->ContentRangeStart() == from) {
        r->SetBodyStart(from, false);
      } else if (status == 200) {
        r->SetBodyStart(0, true);  // the whole file
      } else {
        problem_ = status == 206 ? "the server answered with another part of the file than the one asked for"
                                 : "the server answered " + StatusText(*r);
        return neterr::InvalidServerResponse;
      }
      request = std::move(r);
      return err::Success;
    }
  }

  void Cancel() override {
    std::lock_guard<std::mutex> guard(cancel_->mutex);
    cancel_->cancelled = true;
    if (cancel_->waiting) curl_multi_wakeup(cancel_->waiting);
  }

  std::string Problem() const override { return problem_; }

 private:
  // The error in words, with curl's own account of it (which names, say,
  // the certificate problem) when there is one.
  static std::string Words(ErrorCode e, const std::string& detail) {
    return NetErrorWords(e) + (detail.empty() ? "" : " (" + detail + ")");
  }
  static std::string StatusText(const CurlRequest& r) {
    std::string reason;
    for (const char c : r.Reason()) reason += (c >= 0x20 && c < 0x7F) ? c : '?';
    return std::to_string(r.Status()) + (reason.empty() ? "" : " " + reason);
  }

  std::shared_ptr<CancelState> cancel_ = std::make_shared<CancelState>();
  std::string problem_;
};

class CurlHttp : public IHttp {
 public:
  ErrorCode OpenSession(std::unique_ptr<IHttpSession>& session) override {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK) return err::NotEnoughMemory;
    session = std::make_unique<CurlSession>();
    return err::Success;
  }
};

}  // namespace

IHttp& DefaultHttp() {
  static CurlHttp http;
  return http;
}

}  // namespace vt::platform
