#include "platform/host/host_platform.h"
#include "platform/host/host_runtime.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/host/host_services.h"
#include "platform/host/host_ui.h"

namespace vt::host {

std::string DefaultMachineDirectory() {
  if (const char* env = std::getenv("VTSETUP_MACHINE"); env && *env) return env;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/vtsetup/machine";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/vtsetup/machine";
}

// Members are built in the order declared here, so machine must come first and both paths before
// system and resources, which are constructed from them.
struct HostPlatform::Impl {
  Machine machine;
  std::string programWindowsPath;
  std::string programHostPath;
  HostSystem system;
  HostFileSystem files;
  HostRegistry registry;
  HostPipes pipes;
  HostResources resources;
  HostNetRuntime runtime;
  HostUserInterface ui;

  // A relative Windows path is resolved against the host's current directory as the machine sees
  // it. If it does not resolve, the text is kept as given.
  static std::string ProgramWindowsPath(Machine& m, const std::string& program) {
    if (program.empty()) return {};
    char buffer[4096];
    std::string cwd = m.ToWindowsPath(::getcwd(buffer, sizeof buffer) ? buffer : "/");
    if (LooksLikeWindowsPath(program)) {
      Machine::Resolved r;
      if (m.Resolve(program, cwd, r) == platform::err::Success) return m.ToWindowsPath(r.hostPath);
      return program;
    }
    return m.ToWindowsPath(program);
  }
  static std::string HostPathOf(Machine& m, const std::string& windowsPath) {
    Machine::Resolved r;
    if (windowsPath.empty() || m.Resolve(windowsPath, "C:\\", r) != platform::err::Success) return {};
    return r.hostPath;
  }

  explicit Impl(const HostOptions& options)
      : machine(options.machineDirectory.empty() ? DefaultMachineDirectory() : options.machineDirectory),
        programWindowsPath(ProgramWindowsPath(machine, options.programPath)),
        programHostPath(HostPathOf(machine, programWindowsPath)),
        system(machine, programWindowsPath, options.arguments),
        files(machine),
        registry(machine),
        pipes(machine),
        resources(programHostPath, machine.GetProfile().uiLanguage),
        runtime(machine) {}
};

HostPlatform::HostPlatform(const HostOptions& options) : impl_(std::make_unique<Impl>(options)) {
  // What a writer killed in an earlier run left is cleared at the start, not
  // only when someone next writes the same file.
  impl_->machine.SweepStateLeftovers();
}
HostPlatform::~HostPlatform() = default;

platform::Services HostPlatform::Services() {
  // Impl keeps these objects, so the table must not be used after the HostPlatform is destroyed.
  // CreateModules runs on each call.
  platform::Services s;
  s.system = &impl_->system;
  s.files = &impl_->files;
  s.registry = &impl_->registry;
  s.pipes = &impl_->pipes;
  s.resources = &impl_->resources;
  s.modules = platform::CreateModules();
  s.runtime = &impl_->runtime;
  s.ui = &impl_->ui;
  return s;
}

void HostPlatform::Install() { platform::Install(Services()); }

Machine& HostPlatform::GetMachine() { return impl_->machine; }

int HostPlatform::MessagesShown() const { return impl_->system.MessagesShown(); }

}  // namespace vt::host
