// A quiet run started from a terminal without pipe names: vtsetup plays the
// parent process. It makes the report and control pipes in the machine, runs
// the program in a child process with /Q naming them, and shows on the
// terminal what arrives: one progress bar with the current step, the errors
// as they happen, the programs that must be closed, and the exit code.
// Ctrl-C cancels the run through the control pipe (a second one ends it).
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host_platform.h"

namespace vt::host {

// The index of the argument that the program takes as its quiet switch (the
// first one that begins with "/Q", ignoring case) when that switch carries no
// pipe names; -1 otherwise.
int QuietSwitchWithoutPipes(const std::vector<std::string>& arguments);

// Runs `program` with `options` in a child process whose quiet switch (the
// argument at `quietIndex`) names two pipes of the machine that this process
// serves, and shows the report on standard output, which must be a terminal.
// Returns the child's exit code (128 + the signal when it was killed).
int RunWithTerminalParent(HostOptions options, int quietIndex, const std::function<int(const HostOptions&)>& program);

}  // namespace vt::host
