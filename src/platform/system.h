// Process, user and machine services: the program's own path and arguments,
// message boxes, the administrator test, COM, the clock in the user's
// formats, language and ANSI code page.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace vt::platform {

enum class MessageIcon { Error, Warning, Information, Question };

// Outcome of the Administrators group membership test, which looks up
// CheckTokenMembership in advapi32.dll at run time.
struct AdminCheck {
  enum class Outcome { FunctionMissing, CallFailed, Answered } outcome = Outcome::Answered;
  ErrorCode error = 0;  // CallFailed: the system error code
  bool isMember = false;  // Answered: the answer
};

// Outcome of the WOW64 test, which looks up IsWow64Process in kernel32.dll
// at run time (Windows XP before SP2 and older systems lack it).
struct Wow64Check {
  enum class Outcome { FunctionMissing, CallFailed, Answered } outcome = Outcome::Answered;
  ErrorCode error = 0;  // CallFailed: the system error code
  bool isWow64 = false;  // Answered: whether this 32-bit process runs on 64-bit Windows
};

// Version facts of the running Windows (GetVersionEx / RtlGetVersion).
struct OsVersion {
  uint32_t major = 0, minor = 0, build = 0;
  uint32_t servicePackMajor = 0;
  uint32_t productType = 1;  // VER_NT_WORKSTATION 1, DOMAIN_CONTROLLER 2, SERVER 3
  std::string servicePack;   // szCSDVersion
};

// Wait without a time limit.
constexpr uint32_t WaitInfinite = 0xFFFFFFFF;

// A program started by StartProcess. Destroying it closes the handles the
// program was started with; the program itself goes on.
class IProcess {
 public:
  virtual ~IProcess() = default;
  // The next piece of the program's captured standard output and error, at
  // most `size` bytes; false when the read fails: the program closed its end
  // of the pipe (it ended), or its output is not captured.
  virtual bool ReadOutput(char* buffer, uint32_t size, uint32_t& read) = 0;
  // Waits up to `milliseconds` (WaitInfinite: no limit); true when it ended.
  virtual bool Wait(uint32_t milliseconds) = 0;
  // The exit code of the program once it has ended.
  virtual ErrorCode ExitCode(uint32_t& code) = 0;
  // Ends the program from outside with the given exit code (TerminateProcess).
  virtual void Terminate(uint32_t exitCode) = 0;
};

// How StartProcess hands out the standard handles.
enum class ProcessOutput {
  None,      // no standard input, output or error
  Captured,  // no standard input; output and error share one anonymous pipe
};

// Outcome of the shell's "open" of a file, folder or address with the
// rights of the user of the desktop (OpenAsDesktopUser).
struct DesktopStart {
  enum class Outcome {
    ThroughDesktop,  // handed to the desktop's shell, which starts it as its own user
    NotElevated,     // this process is not elevated: the plain "open" starts it as that same user
    Failed,          // not started: `step` failed with `error`
  } outcome = Outcome::Failed;
  std::string step;     // Failed: the call that failed (such as "IShellWindows.FindWindowSW")
  uint32_t error = 0;   // Failed: its HRESULT or system error code
};

// A running process as the process snapshot lists it.
struct ProcessEntry {
  uint32_t id = 0;
  std::string exeFile;  // the file name of its executable (no folder)
};

// A module of a process as its module snapshot lists it.
struct ModuleEntry {
  std::string name;  // file name
  std::string path;  // full path
};

// What taking the machine's setup lock gave.
enum class SetupLock {
  Taken,      // this process holds it until it ends
  Inherited,  // a setup that started this process (directly or not) holds it
  Busy,       // another setup holds it
};

class ISystem {
 public:
  virtual ~ISystem() = default;

  // One setup runs at a time on a machine: the lock is held until the process
  // ends (on Windows a named mutex; the system releases it when the process
  // dies). The programs a holder starts, and theirs, find it Inherited, so a
  // setup started by a setup does not wait for its own parent.
  virtual SetupLock TakeSetupLock() { return SetupLock::Taken; }

  // Every line of the trace log passes through here once it is formatted.
  // Nothing is done with it on Windows; the host machine's test switch may
  // end the process at a chosen line (see host/README.md).
  virtual void TraceLine(const std::string& line) { (void)line; }

  // The full path of the program's own executable (GetModuleFileName(NULL)).
  virtual std::string ProgramPath() = 0;
  // The process arguments as Windows splits the command line; element 0 is the program.
  virtual std::vector<std::string> Arguments() = 0;

  // MessageBox without owner window; blocks until closed.
  virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) = 0;

  // Membership of the process token in BUILTIN\Administrators (S-1-5-32-544).
  virtual AdminCheck CheckAdministrators() = 0;

  // CoInitialize on the calling thread as a single-threaded apartment.
  virtual ErrorCode InitializeCom() = 0;
  virtual void UninitializeCom() = 0;

  // The current local date and time as the user's short date format, a blank,
  // and the long time format.
  virtual std::string LocalTimestamp() = 0;

  // GetNumberFormat: `value` with `decimals` decimals in the user's number
  // format (decimal and thousands separators, grouping, negative form).
  virtual std::string FormatNumber(double value, int decimals) = 0;

  // Language ids: GetUserDefaultUILanguage and the user's locale.
  virtual uint16_t UserUiLanguage() = 0;
  virtual uint32_t UserLocale() = 0;

  // The ANSI code page (GetACP) and conversions between it and UTF-8.
  virtual uint32_t AnsiCodePage() = 0;
  virtual std::string AnsiToUtf8(const std::string& ansi) = 0;
  virtual std::string Utf8ToAnsi(const std::string& utf8) = 0;

  // Windows version.
  virtual OsVersion GetOsVersion() = 0;
  // Whether the program runs under WOW64, with the two ways the test can
  // fail. The 64-bit build answers as the shipping 32-bit program would: on
  // 64-bit Windows it runs under WOW64.
  virtual Wow64Check CheckWow64() = 0;
  // The answer alone: false when the test could not answer.
  bool IsWow64() {
    Wow64Check check = CheckWow64();
    return check.outcome == Wow64Check::Outcome::Answered && check.isWow64;
  }

  // Milliseconds since some fixed point, for timeouts; never goes back, and
  // goes on past 49.7 days (where a 32-bit count wraps).
  virtual uint64_t TickCount() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;

  // How many processors this process may run on (its affinity), at least 1;
  // not how many the machine has online.
  virtual uint32_t UsableProcessorCount() { return 1; }

  // What a Windows error code (GetLastError) or an HRESULT means, in one
  // sentence without a line break, in English where the system has it;
  // empty when the system has no text for it. Messages append it through
  // base::ErrorCodeWords and base::ResultWords.
  virtual std::string ErrorText(ErrorCode code) = 0;

  // Runs a program and waits for its end: CreateProcess of the command line
  // made of the quoted `path`, a blank and `arguments` as they are, with no
  // window, the parent's environment and current directory and no standard
  // handles (the program's output is not kept). Success with the program's
  // exit code, or the error that kept it from starting.
  virtual ErrorCode RunProgram(const std::string& path, const std::string& arguments, uint32_t& exitCode) = 0;

  // Starts a program and goes on: CreateProcess of the command line made of
  // the quoted `path`, a blank and `arguments` as they are, with no window,
  // normal priority, the parent's environment and current directory, and the
  // standard handles `output` asks for. With ProcessOutput::Captured,
  // `pipeFailed` tells that the pipe could not be made (the program then
  // starts without it). The error that kept the program from starting, or
  // Success with `process` set.
  virtual ErrorCode StartProcess(const std::string& path, const std::string& arguments, ProcessOutput output,
                                 bool& pipeFailed, std::unique_ptr<IProcess>& process) = 0;
  // Decodes what programs write to their output: `bytes` in the console
  // output code page of this process, to UTF-8. The bytes of a character that
  // `bytes` ends in the middle of stay in `bytes` for the next piece, unless
  // this is the `last` piece: then everything is decoded.
  virtual std::string DecodeConsoleOutput(std::string& bytes, bool last) = 0;
  // The shell's "open" of a file, folder or address (normal window state);
  // whatever the shell answers is dropped.
  virtual void OpenWithShell(const std::string& target) = 0;
  // The shell's "open" of a file, folder or address (normal window state)
  // as the user of the desktop, never with this process's elevated rights:
  // an elevated process (UAC) hands it to the desktop's own shell process,
  // which starts it with the desktop user's token; a process that is not
  // elevated (Windows XP, a standard user, UAC off) opens it plainly. When
  // the desktop's shell cannot take it (none runs, a call fails), nothing
  // is started and the outcome names the failing step.
  virtual DesktopStart OpenAsDesktopUser(const std::string& target) = 0;

  // The id of this process.
  virtual uint32_t CurrentProcessId() = 0;
  // A snapshot of the running processes.
  virtual std::vector<ProcessEntry> ListProcesses() = 0;
  // A snapshot of the modules of a process; an error when it cannot be taken.
  virtual ErrorCode ListModules(uint32_t processId, std::vector<ModuleEntry>& modules) = 0;
  // The processes that own an owned top-level window, each once: the programs
  // the user works with (interactive programs).
  virtual std::vector<uint32_t> InteractiveProcesses() = 0;
  // The full image path of a process (QueryFullProcessImageNameW with the
  // limited query right); ProcNotFound when the system has no such call.
  virtual ErrorCode ProcessImagePath(uint32_t processId, std::string& path) = 0;
};

}  // namespace vt::platform
