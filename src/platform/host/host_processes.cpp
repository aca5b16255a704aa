// Processes of the host machine: programs started for the machine are host
// processes, and the process inspection looks at the host's /proc.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/host/host_services.h"

extern char** environ;

namespace vt::host {

namespace err = platform::err;

namespace {

// Reported by ExitCode while the program runs. WEXITSTATUS gives 0 to 255, so a program's own exit
// cannot be mistaken for it.
constexpr uint32_t kStillActive = 259;

// Owns the child's pid and the read end of its output pipe, or -1 without one. Once ended_ is set
// the child has been reaped and the host may give its pid to another process, so no waitpid or
// kill may follow.
class HostProcess final : public platform::IProcess {
 public:
  HostProcess(pid_t pid, int output) : pid_(pid), output_(output) {}
  ~HostProcess() override {
    if (output_ >= 0) ::close(output_);
    // Windows forgets a process whose handles are closed; the host reaps it
    // when it ends, so that it leaves no zombie behind.
    if (!ended_) {
      // The thread outlives this object, so it gets its own copy of the pid. It is detached so
      // that destruction does not block until the program ends.
      pid_t pid = pid_;
      std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }

  // Blocks until some output arrives. False means the end of the output, a read error or no pipe.
  // The end comes only when every copy of the write end is closed, including those inherited by
  // the program's own children.
  bool ReadOutput(char* buffer, uint32_t size, uint32_t& read) override {
    read = 0;
    if (output_ < 0) return false;
    for (;;) {
      ssize_t n = ::read(output_, buffer, size);
      if (n > 0) {
        read = static_cast<uint32_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  // A limited wait polls about every 5 ms: Wait(12) looks at roughly 0, 5, 10 and 15 ms and then
  // returns false. The deadline is tested after waitpid, so Wait(0) still looks once.
  bool Wait(uint32_t milliseconds) override {
    if (ended_) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, milliseconds == platform::WaitInfinite ? 0 : WNOHANG);
      if (r == pid_) {
        ended_ = true;
        // A program killed by a signal ends as a Windows process ended from outside.
        exitCode_ = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 1;
        return true;
      }
      // Without a child to wait for there is no status to fetch, so the process counts as ended
      // with code 1 instead of being polled forever.
      if (r < 0 && errno != EINTR) {
        ended_ = true;
        exitCode_ = 1;
        return true;
      }
      if (milliseconds != platform::WaitInfinite && std::chrono::steady_clock::now() >= deadline) return false;
      if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  ErrorCode ExitCode(uint32_t& code) override {
    // Looks once without blocking, so that a program that has ended since the last call is
    // noticed.
    Wait(0);
    code = ended_ ? exitCode_ : kStillActive;
    return err::Success;
  }

  void Terminate(uint32_t exitCode) override {
    if (ended_) return;
    ::kill(pid_, SIGKILL);
    // Reaps the killed child. Wait records 1 for a death by signal, so the caller's code must be
    // stored after it.
    Wait(platform::WaitInfinite);
    exitCode_ = exitCode;
  }

 private:
  pid_t pid_;
  int output_;
  bool ended_ = false;
  uint32_t exitCode_ = 0;
};

// An inherited command line is dropped first, otherwise a program started from another one would
// find the variable twice. The name is compared with its "=", so longer names that begin the same
// way are kept.
std::vector<std::string> ChildEnvironment(const std::string& commandLine) {
  std::vector<std::string> environment;
  const std::string name = "VTSETUP_COMMAND_LINE=";
  for (char** e = environ; *e; ++e)
    if (std::string(*e).compare(0, name.size(), name) != 0) environment.push_back(*e);
  environment.push_back(name + commandLine);
  return environment;
}

// A file that cannot be opened or is shorter than two bytes counts as no Windows image.
bool StartsWithMz(const std::string& hostPath) {
  char head[2] = {};
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, head, 2);
  ::close(fd);
  return n == 2 && head[0] == 'M' && head[1] == 'Z';
}

// Empty when the link cannot be read. readlink writes no ending NUL, so the string is built from
// the returned length.
std::string ReadLink(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string FileNamePart(const std::string& windowsPath) {
  size_t slash = windowsPath.find_last_of('\\');
  return slash == std::string::npos ? windowsPath : windowsPath.substr(slash + 1);
}

std::vector<pid_t> HostProcessIds() {
  std::vector<pid_t> ids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return ids;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    // Only names that are a number to their last character are processes; "self" stops the
    // conversion at its first letter and is skipped.
    long id = std::strtol(entry->d_name, &end, 10);
    if (end && *end == '\0' && id > 0) ids.push_back(static_cast<pid_t>(id));
  }
  ::closedir(proc);
  return ids;
}

}  // namespace

// Resolves the path within the machine, checks that the host can run the file, then spawns it. The
// process is set only on success. A failed pipe does not stop the start: pipeFailed is set and the
// output goes to /dev/null.
ErrorCode HostSystem::StartProcess(const std::string& path, const std::string& arguments,
                                   platform::ProcessOutput output, bool& pipeFailed,
                                   std::unique_ptr<platform::IProcess>& process) {
  pipeFailed = false;
  process.reset();
  int pipeEnds[2] = {-1, -1};
  if (output == platform::ProcessOutput::Captured && ::pipe2(pipeEnds, O_CLOEXEC) != 0) pipeFailed = true;
  auto closePipe = [&] {
    // Closed ends become -1, so a second call does not close a descriptor number that has since
    // been reused.
    for (int& fd : pipeEnds)
      if (fd >= 0) ::close(fd), fd = -1;
  };

  char cwd[4096];
  const std::string current = machine_.ToWindowsPath(::getcwd(cwd, sizeof cwd) ? cwd : "/");
  Machine::Resolved resolved;
  ErrorCode error = machine_.Resolve(path, current, resolved);
  // One missing component means that just the file is absent, more mean that its folder is absent
  // too.
  if (error == err::Success && resolved.missing > 0)
    error = resolved.missing == 1 ? err::FileNotFound : err::PathNotFound;
  struct stat info {};
  if (error == err::Success && (::stat(resolved.hostPath.c_str(), &info) != 0 || S_ISDIR(info.st_mode)))
    error = err::AccessDenied;
  if (error == err::Success && ::access(resolved.hostPath.c_str(), X_OK) != 0)
    error = StartsWithMz(resolved.hostPath) ? err::BadExeFormat : err::AccessDenied;
  // A Windows image is not for the host, even where the host could hand it on.
  if (error == err::Success && StartsWithMz(resolved.hostPath)) error = err::BadExeFormat;
  if (error != err::Success) {
    closePipe();
    return error;
  }

  // The argv and envp arrays point into the strings of these lists, so neither list may change
  // between here and the spawn.
  std::vector<std::string> list = SplitArgumentText(arguments);
  list.insert(list.begin(), path);
  std::vector<char*> argv;
  for (std::string& a : list) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child also gets its command line as one unsplit text: path C:\a.exe with arguments /s
  // becomes "C:\a.exe" /s, quotes included.
  std::vector<std::string> environment = ChildEnvironment("\"" + path + "\" " + arguments);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (pipeEnds[1] >= 0) {
    // dup2 leaves the copies 1 and 2 open across exec, while both original pipe ends close there
    // through O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, resolved.hostPath.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end, or ReadOutput would never see the end of the output.
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]), pipeEnds[1] = -1;
  if (spawned != 0) {
    closePipe();
    return spawned == ENOENT ? err::FileNotFound : spawned == EACCES ? err::AccessDenied : err::BadExeFormat;
  }
  // The read end now belongs to the HostProcess, which closes it; it is -1 when nothing is
  // captured.
  process = std::make_unique<HostProcess>(pid, pipeEnds[0]);
  return err::Success;
}

ErrorCode HostSystem::RunProgram(const std::string& path, const std::string& arguments, uint32_t& exitCode) {
  exitCode = 0;
  bool pipeFailed = false;
  std::unique_ptr<platform::IProcess> process;
  ErrorCode error = StartProcess(path, arguments, platform::ProcessOutput::None, pipeFailed, process);
  if (error != err::Success) return error;
  // Waiting without limit ensures that ExitCode returns a final code and not kStillActive.
  process->Wait(platform::WaitInfinite);
  return process->ExitCode(exitCode);
}

// Moves the complete characters out of bytes and leaves a cut-off one there for the next piece to
// complete; with last set, everything is taken. For "a" followed by E2 82, the search passes 82
// and finds E2 two bytes back; it needs three, so "a" is returned and two bytes stay.
std::string HostSystem::DecodeConsoleOutput(std::string& bytes, bool last) {
  // Keep back the start of a UTF-8 sequence that the piece cut off.
  size_t keep = 0;
  for (size_t back = 1; !last && back <= 3 && back <= bytes.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) keep = back;
    break;
  }
  std::string text = bytes.substr(0, bytes.size() - keep);
  bytes.erase(0, bytes.size() - keep);
  return text;
}

void HostSystem::OpenWithShell(const std::string& target) {
  machine_.RecordShellOpen("shell", target);
  bool pipeFailed = false;
  std::unique_ptr<platform::IProcess> process;
  StartProcess(target, "", platform::ProcessOutput::None, pipeFailed, process);
}

platform::DesktopStart HostSystem::OpenAsDesktopUser(const std::string& target) {
  using Outcome = platform::DesktopStart::Outcome;
  const Profile profile = machine_.GetProfile();
  uint32_t major = 0, minor = 0, build = 0;
  profile.Version(major, minor, build);
  platform::DesktopStart result;
  std::string way;
  if (profile.admin == "no" || major < 6) {
    result.outcome = Outcome::NotElevated;
    way = "plain";
  } else if (profile.desktopShell == "missing") {
    // FindWindowSW answers S_FALSE when no desktop window is registered.
    result.step = "IShellWindows.FindWindowSW";
    result.error = 1;
    return result;
  } else if (profile.desktopShell == "failing") {
    result.step = "IShellDispatch2.ShellExecute";
    result.error = 0x80004005;  // E_FAIL
    return result;
  } else {
    result.outcome = Outcome::ThroughDesktop;
    way = "desktop";
  }
  machine_.RecordShellOpen(way, target);
  // The shell starts what it can and reports nothing back, as the desktop's
  // shell on Windows does.
  bool pipeFailed = false;
  std::unique_ptr<platform::IProcess> process;
  StartProcess(target, "", platform::ProcessOutput::None, pipeFailed, process);
  return result;
}

uint32_t HostSystem::CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

std::vector<platform::ProcessEntry> HostSystem::ListProcesses() {
  std::vector<platform::ProcessEntry> list;
  for (pid_t id : HostProcessIds()) {
    const std::string base = "/proc/" + std::to_string(id);
    // The link is unreadable for kernel threads and for processes this user may not inspect; their
    // short name from comm is used instead.
    std::string exe = ReadLink(base + "/exe");
    std::string name;
    if (!exe.empty()) {
      name = FileNamePart(machine_.ToWindowsPath(exe));
    } else {
      std::ifstream comm(base + "/comm");
      if (!std::getline(comm, name)) continue;  // gone meanwhile
    }
    list.push_back({static_cast<uint32_t>(id), name});
  }
  return list;
}

// Gathers the program file, the files mapped into memory and the regular files held open, each
// path once and the program first.
ErrorCode HostSystem::ListModules(uint32_t processId, std::vector<platform::ModuleEntry>& modules) {
  modules.clear();
  const std::string base = "/proc/" + std::to_string(processId);
  const std::string exe = ReadLink(base + "/exe");
  if (exe.empty()) return errno == ENOENT ? err::InvalidParameter : err::AccessDenied;
  std::set<std::string> seen;
  auto add = [&](const std::string& hostPath) {
    // Mappings without a file have no path or a name such as [heap], so anything not starting with
    // "/" is left out.
    if (hostPath.empty() || hostPath[0] != '/' || !seen.insert(hostPath).second) return;
    const std::string path = machine_.ToWindowsPath(hostPath);
    modules.push_back({FileNamePart(path), path});
  };
  add(exe);
  std::ifstream maps(base + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // address perms offset device inode path
    std::istringstream fields(line);
    std::string skip, path;
    // Skips the five leading fields and takes the rest of the line whole, so a path with blanks in
    // it stays in one piece.
    for (int i = 0; i < 5; ++i) fields >> skip;
    std::getline(fields >> std::ws, path);
    // Linux appends this to the path of a mapped file that has been unlinked, so there is no file
    // left to name.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      continue;
    add(path);
  }
  if (DIR* fds = ::opendir((base + "/fd").c_str())) {
    while (dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      std::string target = ReadLink(base + "/fd/" + entry->d_name);
      struct stat info {};
      // Sockets and pipes have link texts that are not paths, and folders and devices are no
      // regular files; none of them is listed.
      if (!target.empty() && ::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) add(target);
    }
    ::closedir(fds);
  }
  return err::Success;
}

std::vector<uint32_t> HostSystem::InteractiveProcesses() {
  std::vector<uint32_t> ids;
  const uid_t user = ::getuid();
  for (pid_t id : HostProcessIds()) {
    struct stat info {};
    // The owner of the /proc entry tells whose process it is. One that ends during the loop fails
    // stat and is left out.
    if (::stat(("/proc/" + std::to_string(id)).c_str(), &info) == 0 && info.st_uid == user)
      ids.push_back(static_cast<uint32_t>(id));
  }
  return ids;
}

ErrorCode HostSystem::ProcessImagePath(uint32_t processId, std::string& path) {
  std::string exe = ReadLink("/proc/" + std::to_string(processId) + "/exe");
  // An unreadable link gives AccessDenied whether the process is gone or closed to this user, and
  // path keeps its old value.
  if (exe.empty()) return err::AccessDenied;
  path = machine_.ToWindowsPath(exe);
  return err::Success;
}

}  // namespace vt::host
