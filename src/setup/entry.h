// The program's entry: start-up of the process-wide objects, the main
// sequence with its environment checks, and the exit code.
#pragma once
#include <cstdint>

namespace vt::setup {

namespace exitcode {
constexpr int Success = 0;
constexpr int QuietErrors = 1;
constexpr int EulaNotAccepted = 5;
constexpr int CheckFailed = 6;
constexpr int QuietNotSupported = 7;
}  // namespace exitcode

// Creates the process-wide objects in their order (log lists, command line,
// the /DEBUG file, the archive password buffer, the locks). Call once, after
// the platform is installed and before RunMain.
void StartProcess();

// The main sequence; returns the exit code.
int RunMain();

// Frees what StartProcess created (closes the pipes).
void EndProcess();

// The whole run as the programs start it: StartProcess, RunMain and
// EndProcess inside one guard. An exception from the start (a /DEBUG trace
// file that cannot be written, say) ends the run with exit code 6 and
// "Cannot initialize setup - " and its message, like one from the main
// sequence; when the log itself cannot take the report, the message box
// (none in quiet mode) still shows it.
int RunProcess();

}  // namespace vt::setup
