// Running other programs and looking at the programs that run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"

namespace vt::actions {

// Why `exe` is not started, or "" when it may be: a program is started only
// by the full path of a file that exists ("C:\...\x.exe" or
// "\\server\share\...\x.exe"), never by a bare or relative name, which
// the system would look for in the current folder or beside the setup,
// where anybody may have put a program of that name. `name` is what the
// text calls a program whose path is empty ("InstallUtil.exe").
std::string MissingProgram(const std::string& exe, const std::string& name = "the program");

// Runs `exe` with the argument text and waits for its end without a time
// limit; true when it started and ended with exit code 0. Its standard output
// and error share one pipe and reach the trace log line by line (level 8).
bool ExecuteApp(const std::string& exe, const std::string& args);

// Starts `exe` with the argument text and goes on; the caller owns the
// process. Null when it could not be started.
// Neither starts a program that MissingProgram refuses: the trace says why.
std::unique_ptr<platform::IProcess> StartApp(const std::string& exe, const std::string& args);

// The shell's "open" of a path or address as the user of the desktop,
// never with the setup's own elevated rights (ISystem::OpenAsDesktopUser).
// False when nothing was started; the trace then holds the failing call with
// its error code.
bool OpenAsDesktopUser(const std::string& target);

// How many running processes have `exePath` as a module: processes with the
// file name of `exePath` (ignoring case) whose module list holds exactly that
// path (ignoring case).
int CountProcessInstances(const std::string& exePath);

// Appends to `list` (each once) the executable paths of the interactive
// programs that have a module, or failing a module list their image, below
// `folder` (a prefix, ignoring case). An empty `folder` gives none.
void ListProcessesUsingFolder(const std::string& folder, std::vector<std::string>& list);

// Splits the captured output of a program into log lines. Text is fed in
// pieces as it is read; a line is complete at CR LF, CR or LF. A CR at the
// end of a piece waits for the next piece, so that a CR LF cut between two
// reads ends one line, not two.
class TOutputLines {
 public:
  // The lines completed by this piece.
  std::vector<std::string> Add(const std::string& text);
  // The text after the last line end (possibly empty): the last line.
  std::string Finish();

 private:
  std::string pending_;
};

}  // namespace vt::actions
