// pipe_parent: plays the parent process of a quiet run.
//
//   pipe_parent --report NAME --control NAME --out FILE [--answer]
//               [--cancel-after N] [--cancel-on-list N] [--cancel-on-text TEXT]
//               [--kill-on-text TEXT] [--then-progress N] [--timeout MS]
//               -- PROGRAM [ARGUMENTS...]
//
// Creates \\.\pipe\NAME for the report pipe (message mode, both ways) and for
// the control pipe (message mode, parent to child), starts PROGRAM and reads
// every message from the report pipe. Each message becomes one line of FILE:
// the type byte in decimal, a tab, and the rest of the message as UTF-8 in
// which control characters and bytes that are not UTF-8 are written \xHH.
//
//   --answer            answer every type 3 message (process list) with one byte
//   --cancel-after N    after the N-th message of any type, send one byte on the
//                       control pipe
//   --cancel-on-list N  on the N-th type 3 message, send one byte on the control
//                       pipe and then answer that message
//   --cancel-on-text T  after the first log line (type 1) that contains T, send
//                       one byte on the control pipe
//   --kill-on-text T    after the first log line that contains T, end the child
//                       at once (TerminateProcess, exit code 137, as a crash would)
//   --then-download N   the same with download progress messages (type 5)
//   --then-progress N   cancel or kill on the N-th progress message (type 4)
//                       after that log line instead of at the line itself
//   --timeout MS        end the child (exit code 254) when it runs longer
//                       (default 300000)
//
// The exit code is the child's; 250 and up are failures of pipe_parent itself.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kUsage = 250;
constexpr int kSystem = 251;
constexpr DWORD kTimedOut = 254;
constexpr UINT kKilled = 137;

struct Options {
  std::wstring report, control, out;
  bool answer = false;
  long cancelAfter = 0;
  long cancelOnList = 0;
  std::string cancelOnText;
  std::string killOnText;
  long thenProgress = 0;
  char progressType = 4;  // 5 with --then-download
  DWORD timeout = 300000;
  std::vector<std::wstring> command;
};

void Fail(const char* what) {
  std::fprintf(stderr, "pipe_parent: %s (error %lu)\n", what, static_cast<unsigned long>(::GetLastError()));
}

// One argument quoted so that the child's command-line splitting gives it back.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(c);
      backslashes = 0;
      continue;
    } else {
      backslashes = 0;
    }
    out.push_back(c);
  }
  out.append(backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = b(i);
  size_t need;
  unsigned long cp, minimum;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; cp = b0 & 0x1F; minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F; minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07; minimum = 0x10000;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size() || (b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need + 1;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t n = c >= 0x80 ? Utf8Length(text, i) : 0;
    if (n) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
    ++i;
  }
  return out;
}

std::string Utf8(const std::wstring& text) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool ParseNumber(const wchar_t* text, long& value) {
  wchar_t* end = nullptr;
  value = std::wcstol(text, &end, 10);
  return end && *end == 0 && value >= 0;
}

bool ParseOptions(int argc, wchar_t** argv, Options& o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    auto next = [&](std::wstring& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    long n = 0;
    std::wstring v;
    if (a == L"--") {
      ++i;
      break;
    } else if (a == L"--report") {
      if (!next(o.report)) return false;
    } else if (a == L"--control") {
      if (!next(o.control)) return false;
    } else if (a == L"--out") {
      if (!next(o.out)) return false;
    } else if (a == L"--answer") {
      o.answer = true;
    } else if (a == L"--cancel-after") {
      if (!next(v) || !ParseNumber(v.c_str(), n)) return false;
      o.cancelAfter = n;
    } else if (a == L"--cancel-on-list") {
      if (!next(v) || !ParseNumber(v.c_str(), n)) return false;
      o.cancelOnList = n;
    } else if (a == L"--cancel-on-text") {
      if (!next(v) || v.empty()) return false;
      o.cancelOnText = Utf8(v);
    } else if (a == L"--kill-on-text") {
      if (!next(v) || v.empty()) return false;
      o.killOnText = Utf8(v);
    } else if (a == L"--then-progress") {
      if (!next(v) || !ParseNumber(v.c_str(), n)) return false;
      o.thenProgress = n;
    } else if (a == L"--then-download") {
      if (!next(v) || !ParseNumber(v.c_str(), n)) return false;
      o.thenProgress = n;
      o.progressType = 5;
    } else if (a == L"--timeout") {
      if (!next(v) || !ParseNumber(v.c_str(), n)) return false;
      o.timeout = static_cast<DWORD>(n);
    } else {
      return false;
    }
  }
  for (; i < argc; ++i) o.command.push_back(argv[i]);
  return !o.report.empty() && !o.control.empty() && !o.out.empty() && !o.command.empty();
}

// Fires once: at the first log line that contains the text, or at the N-th
// progress message after it.
class Trigger {
 public:
  Trigger(std::string text, long progress, char type) : text_(std::move(text)), progress_(progress), type_(type) {}
  bool Fires(const std::string& message) {
    if (text_.empty() || fired_ || message.empty()) return false;
    if (!armed_) {
      armed_ = message[0] == 1 && message.find(text_, 1) != std::string::npos;
      if (!armed_ || progress_ > 0) return false;
    } else if (message[0] != type_ || ++seen_ < progress_) {
      return false;
    }
    fired_ = true;
    return true;
  }

 private:
  std::string text_;
  long progress_;
  char type_;
  long seen_ = 0;
  bool armed_ = false;
  bool fired_ = false;
};

// An overlapped operation on one of our pipe handles.
struct Pending {
  OVERLAPPED ov = {};
  Pending() { ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Pending() { ::CloseHandle(ov.hEvent); }
};

class Parent {
 public:
  explicit Parent(const Options& o)
      : o_(o), cancelOn_(o.cancelOnText, o.thenProgress, o.progressType), killOn_(o.killOnText, o.thenProgress, o.progressType) {}

  int Run() {
    deadline_ = ::GetTickCount64() + o_.timeout;
    out_ = ::CreateFileW(o_.out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out_ == INVALID_HANDLE_VALUE) return Fail("cannot create the output file"), kSystem;
    std::wstring reportName = L"\\\\.\\pipe\\" + o_.report;
    std::wstring controlName = L"\\\\.\\pipe\\" + o_.control;
    report_ = ::CreateNamedPipeW(reportName.c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    if (report_ == INVALID_HANDLE_VALUE) return Fail("cannot create the report pipe"), kSystem;
    control_ = ::CreateNamedPipeW(controlName.c_str(),
                                  PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (control_ == INVALID_HANDLE_VALUE) return Fail("cannot create the control pipe"), kSystem;
    bool reportConnected = StartConnect(report_, reportConnect_);
    controlConnected_ = StartConnect(control_, controlConnect_);

    std::wstring commandLine;
    for (const auto& a : o_.command) commandLine += (commandLine.empty() ? L"" : L" ") + Quote(a);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return Fail("cannot start the program"), kSystem;
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;

    if (!reportConnected) reportConnected = WaitConnect(report_, reportConnect_);
    if (reportConnected) ReadMessages();

    DWORD left = Remaining();
    if (::WaitForSingleObject(process_, left) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "pipe_parent: the program ran too long and was ended\n");
      ::TerminateProcess(process_, kTimedOut);
      ::WaitForSingleObject(process_, INFINITE);
    }
    DWORD code = kSystem;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(process_);
    ::CloseHandle(report_);
    ::CloseHandle(control_);
    ::CloseHandle(out_);
    return static_cast<int>(code);
  }

 private:
  DWORD Remaining() const {
    ULONGLONG now = ::GetTickCount64();
    return now >= deadline_ ? 0 : static_cast<DWORD>(deadline_ - now);
  }

  // Starts waiting for the client; true when it is connected already.
  static bool StartConnect(HANDLE pipe, Pending& p) {
    if (::ConnectNamedPipe(pipe, &p.ov)) return true;
    DWORD e = ::GetLastError();
    if (e == ERROR_PIPE_CONNECTED) {
      ::SetEvent(p.ov.hEvent);
      return true;
    }
    return false;  // ERROR_IO_PENDING: completes later
  }

  // Waits for a pending connection while the child lives, at most `limit` ms.
  bool WaitConnect(HANDLE pipe, Pending& p, DWORD limit = INFINITE) {
    HANDLE waits[2] = {p.ov.hEvent, process_};
    DWORD wait = Remaining() < limit ? Remaining() : limit;
    DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, wait);
    DWORD ignored = 0;
    if (which == WAIT_OBJECT_0 || ::WaitForSingleObject(p.ov.hEvent, 0) == WAIT_OBJECT_0)
      return ::GetOverlappedResult(pipe, &p.ov, &ignored, FALSE) || ::GetLastError() == ERROR_PIPE_CONNECTED;
    ::CancelIoEx(pipe, &p.ov);
    ::GetOverlappedResult(pipe, &p.ov, &ignored, TRUE);
    return false;
  }

  // One overlapped transfer on a pipe, waited for until the deadline.
  bool Transfer(HANDLE pipe, bool write, void* data, DWORD size, DWORD& done, DWORD& error) {
    Pending p;
    done = 0;
    error = 0;
    BOOL ok = write ? ::WriteFile(pipe, data, size, nullptr, &p.ov) : ::ReadFile(pipe, data, size, nullptr, &p.ov);
    // A part of a longer message may arrive at once (ERROR_MORE_DATA); its
    // size comes from the overlapped result like that of any other read.
    if (!ok && ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA) {
      error = ::GetLastError();
      return false;
    }
    if (::WaitForSingleObject(p.ov.hEvent, Remaining()) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &p.ov);
      ::GetOverlappedResult(pipe, &p.ov, &done, TRUE);
      error = WAIT_TIMEOUT;
      return false;
    }
    if (!::GetOverlappedResult(pipe, &p.ov, &done, FALSE)) {
      error = ::GetLastError();
      return false;
    }
    return true;
  }

  void SendByte(HANDLE pipe, const char* what) {
    unsigned char byte = 1;
    DWORD done = 0, error = 0;
    if (!Transfer(pipe, true, &byte, 1, done, error))
      std::fprintf(stderr, "pipe_parent: cannot send the %s byte (error %lu)\n", what, static_cast<unsigned long>(error));
  }

  void Cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // A child opens the control pipe right after the report pipe.
    if (!controlConnected_) controlConnected_ = WaitConnect(control_, controlConnect_, 10000);
    if (!controlConnected_) {
      std::fprintf(stderr, "pipe_parent: the program has not opened the control pipe\n");
      return;
    }
    SendByte(control_, "cancel");
  }

  void WriteLine(const std::string& message) {
    std::string line = message.empty() ? std::string("EMPTY")
                                       : std::to_string(static_cast<unsigned char>(message[0])) + "\t" +
                                             Escape(message.substr(1));
    line += "\n";
    DWORD written = 0;
    ::WriteFile(out_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

  void ReadMessages() {
    std::vector<char> buffer(65536);
    long messages = 0, lists = 0;
    for (;;) {
      std::string message;
      for (;;) {
        DWORD done = 0, error = 0;
        bool ok = Transfer(report_, false, buffer.data(), static_cast<DWORD>(buffer.size()), done, error);
        message.append(buffer.data(), done);
        if (ok) break;
        if (error == ERROR_MORE_DATA) continue;
        if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED)
          std::fprintf(stderr, "pipe_parent: reading the report pipe failed (error %lu)\n",
                       static_cast<unsigned long>(error));
        return;
      }
      WriteLine(message);
      ++messages;
      bool isList = !message.empty() && message[0] == 3;
      if (isList) {
        ++lists;
        if (o_.cancelOnList && lists == o_.cancelOnList) {
          Cancel();
          SendByte(report_, "answer");
        } else if (o_.answer) {
          SendByte(report_, "answer");
        }
      }
      if (o_.cancelAfter && messages == o_.cancelAfter) Cancel();
      if (cancelOn_.Fires(message)) Cancel();
      if (!killed_ && killOn_.Fires(message)) {
        killed_ = true;
        ::TerminateProcess(process_, kKilled);
      }
    }
  }

  const Options& o_;
  ULONGLONG deadline_ = 0;
  HANDLE out_ = INVALID_HANDLE_VALUE;
  HANDLE report_ = INVALID_HANDLE_VALUE;
  HANDLE control_ = INVALID_HANDLE_VALUE;
  HANDLE process_ = nullptr;
  Pending reportConnect_, controlConnect_;
  bool controlConnected_ = false;
  bool cancelled_ = false;
  bool killed_ = false;
  Trigger cancelOn_, killOn_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: pipe_parent --report NAME --control NAME --out FILE [--answer] [--cancel-after N]\n"
                 "                   [--cancel-on-list N] [--cancel-on-text TEXT] [--kill-on-text TEXT]\n"
                 "                   [--then-progress N] [--timeout MS] -- PROGRAM [ARGUMENTS...]\n");
    return kUsage;
  }
  return Parent(options).Run();
}
