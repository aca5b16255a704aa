// The host platform for fuzz targets: one throw-away machine directory per
// process, removed at exit.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host/host_platform.h"

namespace vt::fuzz {

inline std::unique_ptr<host::HostPlatform>& FuzzPlatform() {
  static std::unique_ptr<host::HostPlatform> platform;
  return platform;
}

inline void InstallFuzzPlatform() {
  auto& platform = FuzzPlatform();
  if (platform) return;
  static std::string dir;
  char templ[] = "/tmp/vtfuzz-machine-XXXXXX";
  const char* made = ::mkdtemp(templ);
  if (!made) std::abort();
  dir = made;
  host::HostOptions options;
  options.machineDirectory = dir;
  platform = std::make_unique<host::HostPlatform>(options);
  platform->Install();
  std::atexit([] { std::system(("rm -rf '" + dir + "'").c_str()); });
}

// The machine of the fuzz platform (installed on first use).
inline host::Machine& FuzzMachine() {
  InstallFuzzPlatform();
  return FuzzPlatform()->GetMachine();
}

}  // namespace vt::fuzz
