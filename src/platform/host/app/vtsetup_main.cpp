// vtsetup SETUP-FILE [ARGUMENTS...]: runs a setup file on the host machine
// ($VTSETUP_MACHINE, else the default machine directory). SETUP-FILE is a host
// path (seen by the program as Z:\... or, inside the machine, C:\...) or a
// Windows path of the machine; ARGUMENTS form the program's command line.
//
// A quiet run (/Q without pipe names) started with standard output on a
// terminal shows its progress there: vtsetup then plays the parent process
// on the report and control pipes (terminal_parent.h).
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/host/host_platform.h"
#include "setup/entry.h"
#include "terminal_parent.h"

namespace {

int RunProgram(const vt::host::HostOptions& options) {
  vt::host::HostPlatform platform(options);
  platform.Install();
  return vt::setup::RunProcess();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: vtsetup SETUP-FILE [ARGUMENTS...]\n");
    return 2;
  }
  vt::host::HostOptions options;
  options.machineDirectory = vt::host::DefaultMachineDirectory();
  options.programPath = argv[1];
  for (int i = 2; i < argc; ++i) options.arguments.push_back(argv[i]);
  try {
    int quiet = vt::host::QuietSwitchWithoutPipes(options.arguments);
    if (quiet >= 0 && ::isatty(STDOUT_FILENO)) return vt::host::RunWithTerminalParent(options, quiet, RunProgram);
    return RunProgram(options);
  } catch (const std::exception& e) {
    fprintf(stderr, "vtsetup: %s\n", e.what());
    return 6;
  }
}
