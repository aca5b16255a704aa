// HTTP range downloads through WinINet: InternetOpen with the system's proxy
// configuration, InternetOpenUrl with the range and referer headers and the
// flags reload, no cache write, pragma no-cache and "ignore redirects to HTTP
// and HTTPS", then InternetReadFile. WinINet follows redirects itself; the
// answer is accepted only from the URL's own host and only as the range
// asked for. WinINet is not a Known DLL on every system: it is loaded from
// the system folder when the first session opens, never imported.
#include <windows.h>
#include <wininet.h>

#include <cwchar>
#include <string>
#include <type_traits>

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
  decltype(&::InternetCrackUrlW) InternetCrackUrlW = nullptr;
  decltype(&::InternetQueryOptionW) InternetQueryOptionW = nullptr;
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
    bind(n.InternetCrackUrlW, "InternetCrackUrlW");
    bind(n.InternetQueryOptionW, "InternetQueryOptionW");
    bind(n.HttpQueryInfoW, "HttpQueryInfoW");
    if (!all) n.error = ERROR_PROC_NOT_FOUND;
    return n;
  }();
  return net;
}

class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) Net().InternetCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  HINTERNET release() {
    HINTERNET h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HINTERNET h_;
};

std::wstring HostOf(const std::wstring& url) {
  wchar_t host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
  URL_COMPONENTSW parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = INTERNET_MAX_HOST_NAME_LENGTH;
  if (!Net().InternetCrackUrlW(url.c_str(), 0, 0, &parts)) return L"";
  std::wstring result(host, parts.dwHostNameLength);
  for (wchar_t& c : result) c = wchar_t(towlower(c));
  return result;
}

std::wstring FinalUrl(HINTERNET request) {
  DWORD size = 0;
  Net().InternetQueryOptionW(request, INTERNET_OPTION_URL, nullptr, &size);
  if (size == 0) return L"";
  std::wstring url(size / sizeof(wchar_t) + 1, L'\0');
  if (!Net().InternetQueryOptionW(request, INTERNET_OPTION_URL, url.data(), &size)) return L"";
  url.resize(wcslen(url.c_str()));
  return url;
}

class WinInetRequest : public IHttpRequest {
 public:
  explicit WinInetRequest(HINTERNET h) : h_(h) {}
  ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) override {
    DWORD got = 0;
    done = 0;
    if (!Net().InternetReadFile(h_.get(), buffer, size, &got)) return GetLastError();
    done = got;
    return err::Success;
  }

 private:
  Handle h_;
};

class WinInetSession : public IHttpSession {
 public:
  explicit WinInetSession(HINTERNET h) : h_(h) {}

  ErrorCode OpenRange(const std::string& url, int64_t from, const std::string& referer,
                      std::unique_ptr<IHttpRequest>& request) override {
    request.reset();
    const std::wstring wideUrl = win32::Widen(url);
    const std::wstring headers = win32::Widen("Range: bytes=" + std::to_string(from) + "-\n\rReferer: " + referer);
    Handle r(Net().InternetOpenUrlW(h_.get(), wideUrl.c_str(), headers.c_str(), DWORD(-1), kOpenUrlFlags, 0));
    if (!r.get()) return GetLastError();
    if (HostOf(FinalUrl(r.get())) != HostOf(wideUrl)) return neterr::RedirectFailed;
    DWORD status = 0, size = sizeof(status);
    if (!Net().HttpQueryInfoW(r.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
        status != 206) {
      return neterr::InvalidServerResponse;
    }
    wchar_t range[128] = {};
    size = sizeof(range) - sizeof(wchar_t);
    if (!Net().HttpQueryInfoW(r.get(), HTTP_QUERY_CONTENT_RANGE, range, &size, nullptr)) {
      return neterr::InvalidServerResponse;
    }
    const std::wstring expected = L"bytes " + std::to_wstring(from) + L"-";
    if (_wcsnicmp(range, expected.c_str(), expected.size()) != 0) return neterr::InvalidServerResponse;
    request = std::make_unique<WinInetRequest>(r.release());
    return err::Success;
  }

 private:
  Handle h_;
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
