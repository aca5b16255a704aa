// HTTP range downloads through WinINet: InternetOpen with the system's proxy
// configuration, InternetOpenUrl with the range and referer headers and the
// flags reload, no cache write, pragma no-cache and "ignore redirects to HTTP
// and HTTPS", then InternetReadFile. Redirects are followed here, one at a
// time (WinINet's own following is off), so that each one can be judged.
// The calls that wait for the network (opening a URL, reading its body) run
// in a thread of the session's while the downloading thread waits for them or
// for a cancel: Cancel closes the handles from the stopping thread, which
// ends a waiting call on Windows, but not under every WinINet (Wine's goes
// on waiting for the socket); the downloading thread then returns at once
// and leaves the call behind to end by itself. WinINet is not a Known
// DLL on every system: it is loaded from the system folder when the first
// session opens, never imported.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/http.h"
#include "platform/win32/system_libraries.h"
#include "platform/win32/utf16.h"

namespace vt::platform {

namespace {

constexpr DWORD kOpenUrlFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
static_assert(kOpenUrlFlags == 0x8400C100);

// The WinINet functions the download calls.
struct WinInet {
  decltype(&::InternetOpenW) InternetOpenW = nullptr;
  decltype(&::InternetOpenUrlW) InternetOpenUrlW = nullptr;
  decltype(&::InternetReadFile) InternetReadFile = nullptr;
  decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
  decltype(&::InternetCombineUrlW) InternetCombineUrlW = nullptr;
  decltype(&::HttpQueryInfoW) HttpQueryInfoW = nullptr;
  DWORD error = 0;  // why they are missing

  bool Loaded() const { return error == 0; }
};

const WinInet& Net() {
  static const WinInet net = [] {
    WinInet n;
    HMODULE library = win32::LoadSystemLibrary(L"wininet.dll");
    if (!library) {
      const DWORD e = ::GetLastError();
      n.error = e != 0 ? e : ERROR_MOD_NOT_FOUND;
      return n;
    }
    bool all = true;
    auto bind = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
          reinterpret_cast<void*>(::GetProcAddress(library, name)));
      all = all && slot != nullptr;
    };
    bind(n.InternetOpenW, "InternetOpenW");
    bind(n.InternetOpenUrlW, "InternetOpenUrlW");
    bind(n.InternetReadFile, "InternetReadFile");
    bind(n.InternetCloseHandle, "InternetCloseHandle");
    bind(n.InternetCombineUrlW, "InternetCombineUrlW");
    bind(n.HttpQueryInfoW, "HttpQueryInfoW");
    if (!all) n.error = ERROR_PROC_NOT_FOUND;
    return n;
  }();
  return net;
}

// The handles of a session and its live request, closed by whichever of
// the downloading thread and Cancel comes first.
// The thread that makes a session's calls that wait for the network, one
// after the other and always the same one (a proxied answer read by a new
// thread for every call hung under Wine). It ends once its session and the
// session's requests are gone, or, when a cancel left it in a call, once
// that call ends.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool quit = false;
  bool started = false;
};

void WorkerLoop(std::shared_ptr<Worker> w) {
  std::unique_lock<std::mutex> guard(w->mutex);
  for (;;) {
    w->wake.wait(guard, [&] { return w->quit || !w->jobs.empty(); });
    if (w->jobs.empty()) return;
    std::function<void()> job = std::move(w->jobs.front());
    w->jobs.pop_front();
    guard.unlock();
    job();
    guard.lock();
  }
}

// Hands `job` to the worker, starting it first; false when no thread can
// be started.
bool Post(const std::shared_ptr<Worker>& w, std::function<void()> job) {
  std::lock_guard<std::mutex> guard(w->mutex);
  if (!w->started) {
    try {
      std::thread(WorkerLoop, w).detach();
    } catch (const std::system_error&) {
      return false;
    }
    w->started = true;
  }
  w->jobs.push_back(std::move(job));
  w->wake.notify_all();
  return true;
}

struct SharedHandles {
  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  HINTERNET internet = nullptr;
  HINTERNET request = nullptr;
  std::shared_ptr<Worker> worker = std::make_shared<Worker>();

  void CloseRequest(HINTERNET h) {
    std::lock_guard<std::mutex> guard(mutex);
    if (h != nullptr && request == h) {
      Net().InternetCloseHandle(h);
      request = nullptr;
    }
  }
  ~SharedHandles() {
    if (request) Net().InternetCloseHandle(request);
    if (internet) Net().InternetCloseHandle(internet);
    std::lock_guard<std::mutex> guard(worker->mutex);
    worker->quit = true;
    worker->wake.notify_all();
  }
};

// How often a caller that waits for a call looks for a cancel.
constexpr auto kCancelCheck = std::chrono::milliseconds(50);

// One call that may wait for the network, and what it gave, shared by the
// thread that runs it and the caller, which may stop waiting for it.
struct Call {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;  // the caller went away: the thread releases what the call got
  HINTERNET handle = nullptr;
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD got = 0;
  std::vector<unsigned char> buffer;
};

// Runs `body` in the session's worker and waits until it has run or the
// session is cancelled; whether it ran. A call left behind ends by itself
// and closes the handle it opened. When no thread can be started the call
// runs in the caller's.
bool RunCall(const SharedHandles& handles, const std::shared_ptr<Call>& call, std::function<void(Call&)> body) {
  auto run = [call, body = std::move(body)] {
    body(*call);
    std::lock_guard<std::mutex> guard(call->mutex);
    call->finished = true;
    if (call->abandoned && call->handle) {
      Net().InternetCloseHandle(call->handle);
      call->handle = nullptr;
    }
    call->done.notify_all();
  };
  if (!Post(handles.worker, run)) run();
  std::unique_lock<std::mutex> guard(call->mutex);
  while (!call->finished) {
    if (handles.cancelled) {
      call->abandoned = true;
      return false;
    }
    call->done.wait_for(guard, kCancelCheck);
  }
  return true;
}

std::wstring QueryText(HINTERNET request, DWORD what) {
  wchar_t text[2048] = {};
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (!Net().HttpQueryInfoW(request, what, text, &size, nullptr)) return L"";
  return std::wstring(text, size / sizeof(wchar_t));
}

std::string Printable(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  return out;
}

class WinInetRequest : public IHttpRequest {
 public:
  WinInetRequest(std::shared_ptr<SharedHandles> handles, HINTERNET h, int64_t bodyStart)
      : handles_(std::move(handles)), h_(h), bodyStart_(bodyStart) {}
  ~WinInetRequest() override { handles_->CloseRequest(h_); }

  ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    {
      std::lock_guard<std::mutex> guard(handles_->mutex);
      if (handles_->cancelled || handles_->request != h_) return neterr::OperationCancelled;
    }
    auto call = std::make_shared<Call>();
    call->buffer.resize(size);
    HINTERNET h = h_;
    if (!RunCall(*handles_, call, [h](Call& c) {
          c.ok = Net().InternetReadFile(h, c.buffer.data(), DWORD(c.buffer.size()), &c.got);
          c.error = c.ok ? 0 : GetLastError();
        })) {
      return neterr::OperationCancelled;
    }
    if (!call->ok) return handles_->cancelled ? neterr::OperationCancelled : call->error;
    done = std::min<uint32_t>(call->got, size);
    std::memcpy(buffer, call->buffer.data(), done);
    return err::Success;
  }
  int64_t BodyStart() const override { return bodyStart_; }
  bool WholeFile() const override { return whole_; }
  void SetWholeFile() {
    bodyStart_ = 0;
    whole_ = true;
  }

 private:
  std::shared_ptr<SharedHandles> handles_;
  HINTERNET h_;
  int64_t bodyStart_;
  bool whole_ = false;
};

class WinInetSession : public IHttpSession {
 public:
  explicit WinInetSession(HINTERNET h) : handles_(std::make_shared<SharedHandles>()) { handles_->internet = h; }

  ErrorCode OpenRange(const std::string& url, int64_t from, const std::string& referer,
                      std::unique_ptr<IHttpRequest>& request) override {
    request.reset();
    problem_.clear();
    std::string target = EscapeUrl(url);
    if (UrlHost(target).empty()) return neterr::InvalidUrl;
    const std::wstring headers = win32::Widen("Range: bytes=" + std::to_string(from) + "-\n\rReferer: " + referer);
    for (int redirects = 0;; ++redirects) {
      HINTERNET internet;
      {
        std::lock_guard<std::mutex> guard(handles_->mutex);
        if (handles_->cancelled || !handles_->internet) return neterr::OperationCancelled;
        internet = handles_->internet;
      }
      auto call = std::make_shared<Call>();
      const std::wstring wideTarget = win32::Widen(target);
      if (!RunCall(*handles_, call, [internet, wideTarget, headers](Call& c) {
            c.handle = Net().InternetOpenUrlW(internet, wideTarget.c_str(), headers.c_str(), DWORD(-1),
                                              kOpenUrlFlags | INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
            c.error = c.handle ? 0 : GetLastError();
          })) {
        return neterr::OperationCancelled;
      }
      HINTERNET h = call->handle;
      if (!h) return handles_->cancelled ? neterr::OperationCancelled : call->error;
      {
        std::lock_guard<std::mutex> guard(handles_->mutex);
        if (handles_->cancelled) {
          Net().InternetCloseHandle(h);
          return neterr::OperationCancelled;
        }
        handles_->request = h;
      }
      auto r = std::make_unique<WinInetRequest>(handles_, h, from);
      DWORD status = 0, size = sizeof(status);
      if (!Net().HttpQueryInfoW(h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
        return neterr::InvalidServerResponse;
      }
      const std::string statusText = std::to_string(status) +
                                     [&] {
                                       const std::string reason = Printable(QueryText(h, HTTP_QUERY_STATUS_TEXT));
                                       return reason.empty() ? reason : " " + reason;
                                     }();
      if (status >= 300 && status < 400) {
        const std::wstring location = QueryText(h, HTTP_QUERY_LOCATION);
        if (location.empty()) {
          problem_ = "the server answered " + statusText + " without saying where to";
          return neterr::InvalidServerResponse;
        }
        wchar_t combined[INTERNET_MAX_URL_LENGTH + 1] = {};
        DWORD length = INTERNET_MAX_URL_LENGTH;
        const std::wstring base = win32::Widen(target);
        if (!Net().InternetCombineUrlW(base.c_str(), location.c_str(), combined, &length, ICU_NO_ENCODE)) {
          problem_ = "the server redirected to an address that is not valid";
          return neterr::RedirectFailed;
        }
        const std::string next = EscapeUrl(win32::Narrow(std::wstring(combined, length)));
        problem_ = RedirectRefusal(target, next, redirects);
        if (!problem_.empty()) return neterr::RedirectFailed;
        target = next;
        continue;
      }
      if (status == 200) {
        r->SetWholeFile();
        request = std::move(r);
        return err::Success;
      }
      if (status != 206) {
        problem_ = "the server answered " + statusText;
        return neterr::InvalidServerResponse;
      }
      const std::wstring range = QueryText(h, HTTP_QUERY_CONTENT_RANGE);
      const std::wstring expected = L"bytes " + std::to_wstring(from) + L"-";
      if (_wcsnicmp(range.c_str(), expected.c_str(), expected.size()) != 0) {
        problem_ = "the server answered with another part of the file than the one asked for";
        return neterr::InvalidServerResponse;
      }
      request = std::move(r);
      return err::Success;
    }
  }

  // The handles are closed in a thread of their own: a close can wait
  // until the call that uses the handle ends (Wine's does), and the
  // stopping thread must not.
  void Cancel() override {
    HINTERNET request, internet;
    {
      std::lock_guard<std::mutex> guard(handles_->mutex);
      handles_->cancelled = true;
      request = handles_->request;
      internet = handles_->internet;
      handles_->request = handles_->internet = nullptr;
    }
    auto close = [request, internet] {
      if (request) Net().InternetCloseHandle(request);
      if (internet) Net().InternetCloseHandle(internet);
    };
    if (!request && !internet) return;
    try {
      std::thread(close).detach();
    } catch (const std::system_error&) {
      close();
    }
  }

  std::string Problem() const override { return problem_; }

 private:
  std::shared_ptr<SharedHandles> handles_;
  std::string problem_;
};

class WinInetHttp : public IHttp {
 public:
  ErrorCode OpenSession(std::unique_ptr<IHttpSession>& session) override {
    if (!Net().Loaded()) return Net().error;
    HINTERNET h = Net().InternetOpenW(L"", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!h) return GetLastError();
    session = std::make_unique<WinInetSession>(h);
    return err::Success;
  }
};

}  // namespace

IHttp& DefaultHttp() {
  static WinInetHttp http;
  return http;
}

}  // namespace vt::platform
