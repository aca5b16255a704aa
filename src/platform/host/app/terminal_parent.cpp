#include "terminal_parent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/host/host_services.h"
#include "platform/host/machine.h"
#include "setup/quiet.h"

namespace vt::host {

int QuietSwitchWithoutPipes(const std::vector<std::string>& arguments) {
  // The program's own option lookup: the first argument that begins with
  // "/Q" is the switch, and its value follows one separator character.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.size() < 2 || a[0] != '/' || (a[1] != 'Q' && a[1] != 'q')) continue;
    return a.size() > 3 ? -1 : static_cast<int>(i);
  }
  return -1;
}

namespace {

int g_signalWrite = -1;

void OnInterrupt(int) {
  char c = 1;
  ssize_t ignored = ::write(g_signalWrite, &c, 1);
  (void)ignored;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The parent's end of \\.\pipe\NAME: a listening sequenced-packet socket in
// the machine's pipes folder.
class PipeListener {
 public:
  PipeListener(const std::string& pipesDirectory, const std::string& name)
      : path_(pipesDirectory + "/" + Machine::PipeSocketName(name)) {
    ::unlink(path_.c_str());
    int dir = ::open(pipesDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw std::runtime_error("no pipes folder " + pipesDirectory);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string at = "/proc/self/fd/" + std::to_string(dir) + "/" + Machine::PipeSocketName(name);
    memcpy(address.sun_path, at.c_str(), at.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int rc = fd_ < 0 ? -1 : ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(dir);
    if (rc != 0 || ::listen(fd_, 2) != 0) {
      std::string why = strerror(errno);
      Close();
      throw std::runtime_error("cannot make the pipe " + name + ": " + why);
    }
  }
  ~PipeListener() {
    Close();
    if (connection_ >= 0) ::close(connection_);
  }

  int ListenFd() const { return fd_; }
  int Connection() const { return connection_; }
  // Takes the program's connection when it has come.
  void TryAccept() {
    if (connection_ >= 0 || fd_ < 0) return;
    // The connection blocks: a message is read once poll says it has begun.
    connection_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  void CloseListener() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool SendByte() {
    unsigned char byte = 1;
    return connection_ >= 0 && PipeWire::Send(connection_, &byte, 1) == platform::err::Success;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

  std::string path_;
  int fd_ = -1;
  int connection_ = -1;
};

// Cuts UTF-8 text to at most `columns` characters.
std::string Cut(const std::string& text, size_t columns) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == columns) return text.substr(0, i);
  }
  return text;
}

// The share `part` of `whole` (whole > 0) in parts of `scale`, as a whole
// number. The counts come from the program as text and may be anything a
// long holds, so no product of them is formed in integers.
int Share(long part, long whole, int scale) {
  if (part <= 0) return 0;
  if (part >= whole) return scale;
  // Short of the whole is short of the full scale, however close doubles round it.
  return std::min(scale - 1, static_cast<int>(static_cast<double>(part) / static_cast<double>(whole) * scale));
}

// What the terminal shows: finished lines scroll up, the bar stays on the
// last line and is redrawn in place.
class TerminalView {
 public:
  void LogLine(const std::string& line) {
    size_t at;
    if ((at = line.find(" ==[")) != std::string::npos) {
      size_t end = line.rfind("]==");
      if (end == std::string::npos || end < at) return;
      std::string text = line.substr(at + 4, end - at - 4);
      // Connections to setup files come between the steps: shown beside
      // the step, not as one.
      if (text == "restart required") {
        // Files in use were left for the next restart: said once, on a line of its own.
        Print("restart required: files in use are deleted at the next restart");
        return;
      }
      if (text.rfind("Connect to ", 0) == 0 || text.rfind("RECONNECT ", 0) == 0) {
        detail_ = text;
        Draw(false);
      } else {
        SetStep(text);
      }
    } else if ((at = line.find(" >>>>>>>>>>>>> ")) != std::string::npos) {
      std::string name = line.substr(at + 15);
      // A state dump opens like a step; its header ends with ":".
      if (!name.empty() && name.back() != ':') SetStep(name);
    } else if ((at = line.find(std::string(" ::: ") + setup::kIgnoredArguments)) != std::string::npos) {
      // Product arguments that matched nothing are ignored: said, so that a
      // mistyped name does not pass unseen.
      Print("vtsetup: " + line.substr(at + 5));
    } else if ((at = line.find(" --- ")) != std::string::npos) {
      detail_ = line.substr(at + 5);
      Draw(false);
    }
  }

  void Progress(const std::string& text) {
    size_t semicolon = text.find(';');
    if (semicolon == std::string::npos) return;
    position_ = std::strtol(text.c_str(), nullptr, 10);
    maximum_ = std::strtol(text.c_str() + semicolon + 1, nullptr, 10);
    Draw(false);
  }

  // The download's 128 KiB pieces: shown beside the step while it runs.
  void Download(const std::string& text) {
    size_t semicolon = text.find(';');
    if (semicolon == std::string::npos) return;
    long done = std::strtol(text.c_str(), nullptr, 10);
    long all = std::strtol(text.c_str() + semicolon + 1, nullptr, 10);
    if (done < 0) done = 0;
    if (all <= 0 || done >= all) {
      download_.clear();
    } else {
      char shown[96];
      snprintf(shown, sizeof shown, "download %.1f of %.1f MiB (%d%%)", done / 8.0, all / 8.0, Share(done, all, 100));
      download_ = shown;
    }
    Draw(false);
  }

  void Error(const std::string& text) { Print("error: " + Lines(text)); }

  void Note(const std::string& text) { Print(text); }

  void Finish(int exitCode) {
    Draw(true);
    std::string out = "\nvtsetup: exit code " + std::to_string(exitCode) + "\n";
    Write(out);
    drawn_ = false;
  }

 private:
  void SetStep(const std::string& step) {
    if (step == step_) return;
    step_ = step;
    detail_.clear();
    Draw(true);
  }

  // CR LF, LF CR and lone CRs as line feeds; no empty last line.
  static std::string Lines(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n') {
        if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
        out += '\n';
      } else {
        out += c;
      }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void Print(const std::string& text) {
    Write(std::string(drawn_ ? "\r\033[K" : "") + text + "\n");
    drawn_ = false;
    Draw(true);
  }

  void Draw(bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(50)) return;
    lastDraw_ = now;
    winsize ws{};
    size_t width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    const int barWidth = 30;
    int filled = 0, percent = 0;
    if (maximum_ > 0) {
      filled = Share(position_, maximum_, barWidth);
      percent = Share(position_, maximum_, 100);
    }
    char head[64];
    snprintf(head, sizeof head, "[%s%s] %3d%%", std::string(filled, '#').c_str(),
             std::string(barWidth - filled, '.').c_str(), percent);
    std::string line = std::string(head) + "  " + step_;
    if (!download_.empty()) line += " [" + download_ + "]";
    if (!detail_.empty()) line += ": " + detail_;
    for (char& c : line)
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    line = Cut(line, width > 1 ? width - 1 : width);
    Write("\r\033[K" + line);
    drawn_ = true;
  }

  static void Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  std::string step_ = "Starting";
  std::string detail_;
  std::string download_;
  long position_ = 0, maximum_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

class Parent {
 public:
  Parent(const std::string& pipesDirectory, const std::string& reportName, const std::string& controlName)
      : report_(pipesDirectory, reportName), control_(pipesDirectory, controlName) {}

  int Run(pid_t child, int outputFd, int signalFd) {
    SetNonBlocking(outputFd);
    int status = 0;
    bool exited = false;
    while (!exited) {
      std::vector<pollfd> fds;
      auto watch = [&](int fd) {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      };
      watch(report_.ListenFd());
      watch(control_.ListenFd());
      watch(report_.Connection());
      watch(outputOpen_ ? outputFd : -1);
      watch(signalFd);
      watch(waitingForEnter_ && stdinOpen_ ? STDIN_FILENO : -1);
      ::poll(fds.data(), fds.size(), 100);
      report_.TryAccept();
      control_.TryAccept();
      ReadReport();
      ReadOutput(outputFd);
      ReadInterrupts(signalFd, child);
      ReadEnter();
      pid_t done = ::waitpid(child, &status, WNOHANG);
      exited = done == child || (done < 0 && errno != EINTR);
    }
    // Whatever the program sent before it ended is still waiting.
    report_.TryAccept();
    ReadReport();
    ReadOutput(outputFd);
    FlushOutput();
    int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    view_.Finish(exitCode);
    return exitCode;
  }

 private:
  void ReadReport() {
    int fd = report_.Connection();
    std::vector<uint8_t> message;
    while (fd >= 0 && reportOpen_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
      if (PipeWire::Receive(fd, message) != platform::err::Success) {
        reportOpen_ = false;  // the program closed its end (or sent what is not a message)
        return;
      }
      if (message.empty()) continue;
      std::string text(message.begin() + 1, message.end());
      switch (message[0]) {
        case 1: view_.LogLine(text); break;
        case 2: view_.Error(text); break;
        case 3: AskToClose(text); break;
        case 4: view_.Progress(text); break;
        case 5: view_.Download(text); break;
        default: break;
      }
    }
  }

  void AskToClose(const std::string& list) {
    std::string names;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) names += (names.empty() ? "" : ", ") + list.substr(start, end - start);
      start = end + 1;
    }
    view_.Note("Close these programs to go on: " + names);
    view_.Note("Press Enter to look again, Ctrl-C to cancel.");
    waitingForEnter_ = true;
    if (!stdinOpen_) Answer(true);
  }

  // Answers the process list: the program looks again (and, when cancelled,
  // ends because the engine is terminated).
  void Answer(bool cancel) {
    waitingForEnter_ = false;
    if (cancel) Cancel();
    report_.SendByte();
  }

  void ReadEnter() {
    if (!waitingForEnter_ || !stdinOpen_) return;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    char chunk[256];
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      // No one can answer: the run is cancelled.
      stdinOpen_ = false;
      Answer(true);
    } else if (memchr(chunk, '\n', static_cast<size_t>(n))) {
      Answer(false);
    }
  }

  void Cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    control_.TryAccept();
    if (control_.SendByte())
      view_.Note("vtsetup: cancelling (Ctrl-C again ends the program at once)");
    else
      view_.Note("vtsetup: the program cannot be cancelled (it has no control pipe)");
  }

  void ReadInterrupts(int signalFd, pid_t child) {
    char chunk[16];
    ssize_t n;
    while ((n = ::read(signalFd, chunk, sizeof chunk)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (!cancelled_) {
          if (waitingForEnter_)
            Answer(true);
          else
            Cancel();
        } else if (!killed_) {
          killed_ = true;
          ::kill(child, SIGTERM);
        }
      }
    }
  }

  // The program's own standard output and error, line by line above the bar.
  void ReadOutput(int fd) {
    char chunk[4096];
    while (outputOpen_) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        outputOpen_ = false;
        break;
      }
      output_.append(chunk, static_cast<size_t>(n));
      size_t end;
      while ((end = output_.find('\n')) != std::string::npos) {
        view_.Note(output_.substr(0, end));
        output_.erase(0, end + 1);
      }
    }
  }

  void FlushOutput() {
    if (!output_.empty()) view_.Note(output_);
    output_.clear();
  }

  PipeListener report_, control_;
  TerminalView view_;
  bool reportOpen_ = true;
  bool outputOpen_ = true;
  bool stdinOpen_ = true;
  bool waitingForEnter_ = false;
  bool cancelled_ = false;
  bool killed_ = false;
  std::string output_;
};

}  // namespace

int RunWithTerminalParent(HostOptions options, int quietIndex, const std::function<int(const HostOptions&)>& program) {
  std::string pipesDirectory;
  {
    Machine machine(options.machineDirectory);  // made on first use, as the program would
    pipesDirectory = machine.PipesDirectory();
  }
  std::string base = "vtsetup-" + std::to_string(::getpid());
  std::string reportName = base + "-report", controlName = base + "-control";
  Parent parent(pipesDirectory, reportName, controlName);
  options.arguments[static_cast<size_t>(quietIndex)] = "/Q:" + reportName + ";" + controlName;

  int output[2], signals[2];
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(signals, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + strerror(errno));
  fflush(stdout);
  fflush(stderr);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("cannot start the program: ") + strerror(errno));
  if (child == 0) {
    // The program itself: Ctrl-C is the parent's to turn into a cancellation.
    ::signal(SIGINT, SIG_IGN);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    ::close(signals[0]);
    ::close(signals[1]);
    int rc = 6;
    try {
      rc = program(options);
    } catch (const std::exception& e) {
      fprintf(stderr, "vtsetup: %s\n", e.what());
    }
    fflush(stdout);
    fflush(stderr);
    std::exit(rc);
  }
  ::close(output[1]);
  g_signalWrite = signals[1];
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGINT, &action, &previous);
  int rc = parent.Run(child, output[0], signals[0]);
  ::sigaction(SIGINT, &previous, nullptr);
  ::close(output[0]);
  ::close(signals[0]);
  ::close(signals[1]);
  g_signalWrite = -1;
  return rc;
}

}  // namespace vt::host
