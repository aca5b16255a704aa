// The host backend: a Windows machine kept in a directory (the machine
// directory), played on POSIX. See README for its layout.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vt::host {

class Machine;

// The machine directory in use: $VTSETUP_MACHINE, else the default under the
// user's data directory ($XDG_DATA_HOME or ~/.local/share, "vtsetup/machine").
std::string DefaultMachineDirectory();

struct HostOptions {
  std::string machineDirectory;           // created with its default layout on first use
  std::string programPath;                // the setup file: a host path or a Windows path of the machine
  std::vector<std::string> arguments;     // the command line after the program
};

// Owns every host service object; Install() makes them the process's platform.
class HostPlatform {
 public:
  explicit HostPlatform(const HostOptions& options);
  ~HostPlatform();
  platform::Services Services();
  void Install();
  Machine& GetMachine();
  // How many message boxes the program has shown so far.
  int MessagesShown() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt::host
