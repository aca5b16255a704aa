// vtsetup SETUP-FILE [ARGUMENTS...]: runs a setup file on the host machine
// ($VTSETUP_MACHINE, else the default machine directory). SETUP-FILE is a host
// path (seen by the program as Z:\... or, inside the machine, C:\...) or a
// Windows path of the machine; ARGUMENTS form the program's command line.
//
// A quiet run (/Q without pipe names) started with standard output on a
// terminal shows its progress there: vtsetup then plays the parent process
// on the report and control pipes (terminal_parent.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "bundle/data_file.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_platform.h"
#include "platform/host/machine.h"
#include "setup/entry.h"
#include "setup/engine_access.h"
#include "setup/quiet.h"
#include "uibridge/wizard_run.h"
#include "terminal_parent.h"

namespace {

// The launcher's own failures (usage, a file that is no setup file) end with
// this code, which the program itself never returns.
constexpr int kLauncherError = 2;

const char* kUsage =
    "usage: vtsetup [--no-check] SETUP-FILE [ARGUMENTS...]\n"
    "       vtsetup --help\n"
    "Runs a setup file on the host machine $VTSETUP_MACHINE (default\n"
    "${XDG_DATA_HOME:-~/.local/share}/vtsetup/machine, created on first use).\n"
    "SETUP-FILE is a host path (the program sees it below Z:\\) or a Windows path of the machine.\n"
    "\n"
    "  --no-check        run the file even when it holds no bundle container (the program then\n"
    "                    reports that itself); without it such a file is refused\n"
    "  --                ends vtsetup's own options\n"
    "\n"
    "ARGUMENTS, the setup program's command line (options ignore letter case):\n"
    "  /Q[:REPORT;CONTROL]  quiet run without the wizard; on a terminal, without pipe names,\n"
    "                       vtsetup shows its progress and errors\n"
    "  /EULA:Accept         accept the licence agreement (a quiet install needs it)\n"
    "  -R                   quiet repair\n"
    "  -U                   quiet uninstall\n"
    "  PRODUCT[:yes|no]     products (and their options, such as Demos:no) of a quiet install\n"
    "  /INSTALLPATH:FOLDER  installation folder instead of the default\n"
    "  /LOCALE:NUMBER       language of the texts (a Windows language number, such as 1031)\n"
    "  /DEBUG               write the trace to setup_trace.log in the current folder from the start\n"
    "  /CONFIGFILE          save each bundle's configuration beside the setup file\n"
    "  /SKIPTOOLBOX         do not register or unregister toolbox items\n"
    "  /SKIPVERIFY          skip the self check of the setup file\n"
    "\n"
    "Exit codes:\n"
    "  0  the wizard was closed, or a quiet run recorded no error\n"
    "  1  a quiet run recorded errors\n"
    "  2  vtsetup refused its arguments or the setup file (the program did not start)\n"
    "  5  a quiet install was not given /EULA:Accept\n"
    "  6  a start-up check failed or the run stopped with an error\n"
    "  7  quiet mode was asked for, but the setup file holds more than one bundle\n";

std::string SilentExitReason(int exitCode, vt::host::Machine& machine);

// The program under the terminal parent, which shows the errors the run
// records; a failure without one gets its reason on the output the parent
// shows.
int RunProgram(const vt::host::HostOptions& options) {
  vt::host::HostPlatform platform(options);
  platform.Install();
  vt::setup::SetWizardRun(vt::uibridge::RunWizard);
  const int exitCode = vt::setup::RunProcess();
  if (exitCode != 0 && vt::base::TTraceLog::Instance().ErrorList().empty())
    fprintf(stderr, "%s\n", SilentExitReason(exitCode, platform.GetMachine()).c_str());
  return exitCode;
}

int Refuse(const std::string& path, const std::string& why) {
  fprintf(stderr, "vtsetup: %s: %s\n", path.c_str(), why.c_str());
  return kLauncherError;
}

// Empty when `hostPath` is a regular file that holds a program image with a
// bundle container behind it; else why it is not a setup file.
std::string CheckSetupFile(const std::string& hostPath) {
  struct stat st{};
  if (::stat(hostPath.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::string("cannot be read: ") + strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a folder, not a setup file";
  // A FIFO or a device would block or never end: only regular files are read.
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be read: ") + strerror(errno);
  uint8_t header[vt::bundle::kHeaderReadSize];
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  int64_t end = got == ssize_t(sizeof header) ? vt::bundle::ImageEndFromHeader(header, sizeof header) : -1;
  uint8_t record[vt::bundle::kRecordHeaderSize] = {};
  const bool hasRecord =
      end >= 0 && end + vt::bundle::kContainerDigestSize + vt::bundle::kRecordHeaderSize <= st.st_size &&
      ::pread(fd, record, sizeof record, end + vt::bundle::kContainerDigestSize) == ssize_t(sizeof record);
  ::close(fd);
  if (end < 0) return "is not a setup file: it holds no Windows program image";
  // Record headers: a type byte, three zero bytes and a size.
  if (!hasRecord || record[1] != 0 || record[2] != 0 || record[3] != 0)
    return "is not a setup file: no bundle container follows its program image";
  return {};
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// One line that says why a run that showed nothing ended with `exitCode`:
// the recorded errors, else where the trace stopped and where it is.
std::string SilentExitReason(int exitCode, vt::host::Machine& machine) {
  const auto& log = vt::base::TTraceLog::Instance();
  std::string why;
  for (const std::string& error : log.ErrorList()) why += (why.empty() ? "" : "; ") + Trim(error);
  if (why.empty() && exitCode == vt::setup::exitcode::EulaNotAccepted)
    why = "the licence agreement was not accepted (add /EULA:Accept)";
  if (why.empty() && exitCode == vt::setup::exitcode::QuietNotSupported)
    why = "the setup file holds more than one bundle, which a quiet run cannot install";
  if (why.empty()) {
    // The last operation line names where the run stopped ("Terminate" only
    // closes the trace).
    std::string phase;
    for (const std::string& line : log.LogLines()) {
      const size_t at = line.find("==[");
      const size_t close = at == std::string::npos ? at : line.find(']', at + 3);
      if (close == std::string::npos) continue;
      const std::string name = line.substr(at + 3, close - at - 3);
      if (name != "Terminate") phase = name;
    }
    why = phase.empty() ? "no error was recorded" : "stopped at \"" + phase + "\"";
    const std::string file = log.FilePath();
    if (file.empty()) {
      why += "; the trace was kept in memory (run again with /DEBUG to write setup_trace.log)";
    } else {
      // A relative trace path is below the program's current folder, this one's.
      char buffer[4096];
      const std::string cwd = machine.ToWindowsPath(::getcwd(buffer, sizeof buffer) ? buffer : "/");
      vt::host::Machine::Resolved r;
      const bool found = machine.Resolve(file, cwd, r) == 0;
      why += "; trace: " + (found ? r.hostPath : file);
    }
  }
  return "vtsetup: exit code " + std::to_string(exitCode) + ": " + why;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = true;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--no-check") {
      check = false;
    } else if (arg == "--") {
      ++first;
      break;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      fprintf(stderr, "vtsetup: unknown option %s\n\n%s", arg.c_str(), kUsage);
      return kLauncherError;
    } else {
      break;
    }
  }
  if (first >= argc) {
    fputs(kUsage, stderr);
    return kLauncherError;
  }
  vt::host::HostOptions options;
  options.machineDirectory = vt::host::DefaultMachineDirectory();
  options.programPath = argv[first];
  for (int i = first + 1; i < argc; ++i) options.arguments.push_back(argv[i]);
  try {
    if (check) {
      std::string hostPath = options.programPath;
      if (vt::host::LooksLikeWindowsPath(hostPath)) {
        // A Windows path names a file of the machine.
        vt::host::Machine machine(options.machineDirectory);
        char buffer[4096];
        vt::host::Machine::Resolved r;
        const std::string cwd = machine.ToWindowsPath(::getcwd(buffer, sizeof buffer) ? buffer : "/");
        hostPath = machine.Resolve(hostPath, cwd, r) == 0 ? r.hostPath : std::string();
      }
      std::string why = hostPath.empty() ? "no such file" : CheckSetupFile(hostPath);
      if (!why.empty()) return Refuse(options.programPath, why);
    }
    int quiet = vt::host::QuietSwitchWithoutPipes(options.arguments);
    if (quiet >= 0 && ::isatty(STDOUT_FILENO)) return vt::host::RunWithTerminalParent(options, quiet, RunProgram);
    vt::host::HostPlatform platform(options);
    platform.Install();
    vt::setup::SetWizardRun(vt::uibridge::RunWizard);
    const int exitCode = vt::setup::RunProcess();
    if (::isatty(STDERR_FILENO)) {
      // Product arguments that matched nothing are ignored; a person is told.
      for (const std::string& line : vt::base::TTraceLog::Instance().LogLines()) {
        const size_t at = line.find(vt::setup::kIgnoredArguments);
        if (at != std::string::npos) fprintf(stderr, "vtsetup: %s\n", line.substr(at).c_str());
      }
    }
    // On a terminal a run that ends in failure without a word says why.
    if (exitCode != 0 && platform.MessagesShown() == 0 && ::isatty(STDERR_FILENO))
      fprintf(stderr, "%s\n", SilentExitReason(exitCode, platform.GetMachine()).c_str());
    return exitCode;
  } catch (const std::exception& e) {
    fprintf(stderr, "vtsetup: %s\n", e.what());
    return 6;
  }
}
