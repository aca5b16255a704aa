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

}  // namespace vt::setup
