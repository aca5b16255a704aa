// pipe_parent (host): plays the parent process of a quiet run on the host
// machine ($VTSETUP_MACHINE, else the default machine directory), with the
// options and the output of the Windows pipe_parent:
//
//   pipe_parent --report NAME --control NAME --out FILE [--answer]
//               [--cancel-after N] [--cancel-on-list N] [--cancel-on-text TEXT]
//               [--kill-on-text TEXT] [--then-progress N] [--timeout MS]
//               -- PROGRAM [ARGUMENTS...]
//
// Creates \\.\pipe\NAME for the report pipe and the control pipe in the
// machine, starts PROGRAM (for example vtsetup SETUP-FILE /Q:REPORT;CONTROL)
// and reads every message from the report pipe. Each message becomes one line
// of FILE: the type byte in decimal, a tab, and the rest of the message as
// UTF-8 in which control characters and bytes that are not UTF-8 are written
// \xHH.
//
//   --answer            answer every type 3 message (process list) with one byte
//   --cancel-after N    after the N-th message of any type, send one byte on the
//                       control pipe
//   --cancel-on-list N  on the N-th type 3 message, send one byte on the control
//                       pipe and then answer that message
//   --cancel-on-text T  after the first log line (type 1) that contains T, send
//                       one byte on the control pipe
//   --kill-on-text T    after the first log line that contains T, end the child
//                       at once (as a crash would; SIGKILL)
//   --then-download N   the same with download progress messages (type 5)
//   --then-progress N   cancel or kill on the N-th progress message (type 4)
//                       after that log line instead of at the line itself
//   --timeout MS        end the child (exit code 254) when it runs longer
//                       (default 300000)
//
// The exit code is the child's (128 + the signal when it was killed); 250 to
// 254 are failures of pipe_parent itself.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/host/machine.h"
#include "support/host/pipe_server.h"

namespace {

constexpr int kUsage = 250;
constexpr int kSystem = 251;
constexpr int kTimedOut = 254;

struct Options {
  std::string report, control, out;
  bool answer = false;
  long cancelAfter = 0;
  long cancelOnList = 0;
  std::string cancelOnText;
  std::string killOnText;
  long thenProgress = 0;
  char progressType = 4;  // 5 with --then-download
  long timeout = 300000;
  std::vector<std::string> command;
};

bool ParseNumber(const std::string& text, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && end && *end == 0 && value >= 0;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i], v;
    auto next = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--report") {
      if (!next(o.report)) return false;
    } else if (a == "--control") {
      if (!next(o.control)) return false;
    } else if (a == "--out") {
      if (!next(o.out)) return false;
    } else if (a == "--answer") {
      o.answer = true;
    } else if (a == "--cancel-after") {
      if (!next(v) || !ParseNumber(v, o.cancelAfter)) return false;
    } else if (a == "--cancel-on-list") {
      if (!next(v) || !ParseNumber(v, o.cancelOnList)) return false;
    } else if (a == "--cancel-on-text") {
      if (!next(o.cancelOnText) || o.cancelOnText.empty()) return false;
    } else if (a == "--kill-on-text") {
      if (!next(o.killOnText) || o.killOnText.empty()) return false;
    } else if (a == "--then-progress") {
      if (!next(v) || !ParseNumber(v, o.thenProgress)) return false;
    } else if (a == "--then-download") {
      if (!next(v) || !ParseNumber(v, o.thenProgress)) return false;
      o.progressType = 5;
    } else if (a == "--timeout") {
      if (!next(v) || !ParseNumber(v, o.timeout)) return false;
    } else {
      return false;
    }
  }
  for (; i < argc; ++i) o.command.push_back(argv[i]);
  return !o.report.empty() && !o.control.empty() && !o.out.empty() && !o.command.empty();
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
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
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

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: pipe_parent --report NAME --control NAME --out FILE [--answer] [--cancel-after N]\n"
                 "                   [--cancel-on-list N] [--cancel-on-text TEXT] [--kill-on-text TEXT]\n"
                 "                   [--then-progress N] [--timeout MS]\n"
                 "                   -- PROGRAM [ARGUMENTS...]\n");
    return kUsage;
  }
  std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
  if (!out) return std::fprintf(stderr, "pipe_parent: cannot create %s\n", o.out.c_str()), kSystem;
  std::string machineDirectory;
  try {
    machineDirectory = vt::host::Machine(vt::host::DefaultMachineDirectory()).Directory();
  } catch (const std::exception& e) {
    return std::fprintf(stderr, "pipe_parent: %s\n", e.what()), kSystem;
  }
  vt::test::PipeServer report(machineDirectory, o.report), control(machineDirectory, o.control);

  pid_t child = ::fork();
  if (child < 0) return std::perror("pipe_parent: fork"), kSystem;
  if (child == 0) {
    std::vector<char*> args;
    for (auto& a : o.command) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::perror("pipe_parent: cannot start the program");
    _exit(kSystem);
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout);
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(ms < 0 ? 0 : (ms > 1000 ? 1000 : ms));
  };
  int status = 0;
  bool exited = false;
  auto childEnded = [&] {
    if (!exited && ::waitpid(child, &status, WNOHANG) == child) exited = true;
    return exited;
  };
  bool connected = false;
  while (!connected && !childEnded() && left() > 0) connected = report.Accept(left());
  bool controlConnected = false;
  bool cancelled = false;
  auto cancel = [&] {
    if (cancelled) return;
    cancelled = true;
    // The program opens the control pipe right after the report pipe.
    if (!controlConnected) controlConnected = control.Accept(10000);
    if (!controlConnected || !control.WriteByte(1))
      std::fprintf(stderr, "pipe_parent: cannot send the cancel byte\n");
  };
  long messages = 0, lists = 0;
  bool killed = false;
  Trigger cancelOn(o.cancelOnText, o.thenProgress, o.progressType), killOn(o.killOnText, o.thenProgress, o.progressType);
  while (connected) {
    auto message = report.ReadMessage(left());
    if (!message) {
      if (left() == 0) break;  // ran too long
      // The program closed its end or is busy; once it has ended, what it
      // sent before is read to the end.
      if (!childEnded()) {
        ::usleep(10000);
        continue;
      }
      message = report.ReadMessage(0);
      if (!message) break;
    }
    if (message->empty()) break;
    std::string text(message->begin(), message->end());
    out << static_cast<int>(static_cast<unsigned char>(text[0])) << '\t' << Escape(text.substr(1)) << '\n';
    ++messages;
    if (text[0] == 3) {
      ++lists;
      if (o.cancelOnList && lists == o.cancelOnList) {
        cancel();
        report.WriteByte(1);
      } else if (o.answer) {
        report.WriteByte(1);
      }
    }
    if (o.cancelAfter && messages == o.cancelAfter) cancel();
    if (cancelOn.Fires(text)) cancel();
    if (!killed && killOn.Fires(text)) {
      killed = true;
      ::kill(child, SIGKILL);
    }
  }
  out.flush();
  if (!exited) {
    auto waitUntil = deadline;
    while (!childEnded() && std::chrono::steady_clock::now() < waitUntil) ::usleep(10000);
    if (!exited) {
      std::fprintf(stderr, "pipe_parent: the program ran too long and was ended\n");
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return kTimedOut;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kSystem;
}
