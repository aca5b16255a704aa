/*
 * Gives the test process a simulated machine in a temporary host folder, with helpers that
 * translate between its Windows paths and host paths. InstallTestPlatform has to run first,
 * because the scratch, recorder and path helpers all reach the machine through TestMachine.
 * Temporary folders come from MakeTemporaryFolder, which lists them for removal by an exit handler
 * in the process that made the first one.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "platform/host/host_services.h"
#include "support/host/test_machine.h"
#include "support/test_platform.h"

namespace vt::test {

namespace {

std::unique_ptr<host::HostPlatform> g_platform;
std::vector<std::string> g_cleanup;
std::mutex g_cleanupMutex;
int g_scratchCounter = 0;
// Zero until the first temporary folder is made; then the process that registered CleanUp. A
// forked child inherits both the handler and this value, and its own id does not match.
pid_t g_owner = 0;

void CleanUp() {
  // Children forked by tests leave the folders to the parent.
  if (::getpid() != g_owner) return;
  std::lock_guard<std::mutex> guard(g_cleanupMutex);
  for (const auto& path : g_cleanup) RemoveHostTree(path);
  g_cleanup.clear();
}

}  // namespace

// The error code overload reports failure without throwing and accepts a missing path, so
// destructors and the exit handler can call this, even twice for one folder.
void RemoveHostTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string MakeTemporaryFolder(const std::string& stem) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer with a closing zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot create a temporary folder");
  std::string path = buffer.data();
  std::lock_guard<std::mutex> guard(g_cleanupMutex);
  // Registers the handler once, under the same lock that guards the list.
  if (g_owner == 0) {
    g_owner = ::getpid();
    atexit(CleanUp);
  }
  g_cleanup.push_back(path);
  return path;
}

void InstallTestPlatform() {
  std::string directory = MakeTemporaryFolder("vt-test-machine");
  // Programs the tests start (vtmachine, vtsetup) find the same machine.
  setenv("VTSETUP_MACHINE", directory.c_str(), 1);
  host::HostOptions options;
  options.machineDirectory = directory;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink writes no closing zero, so the length must come from n. On failure the link itself
  // serves as the path.
  options.programPath = n > 0 ? std::string(self, static_cast<size_t>(n)) : "/proc/self/exe";
  g_platform = std::make_unique<host::HostPlatform>(options);
  g_platform->Install();
}

std::string ScratchDirectory() {
  host::Machine& machine = TestMachine();
  std::string name = "scratch" + std::to_string(++g_scratchCounter);
  std::string hostPath = machine.Directory() + "/drive_c/" + name;
  RemoveHostTree(hostPath);
  std::filesystem::create_directories(hostPath);
  return "C:\\" + name;
}

uint32_t MakeLink(LinkKind kind, const std::string& link, const std::string& target) {
  // The links are made by the host file system class, not through the platform interface, so any
  // other installed file system answers NotSupported.
  auto* files = dynamic_cast<host::HostFileSystem*>(&platform::Files());
  if (files == nullptr) return platform::err::NotSupported;
  return kind == LinkKind::HardLink ? files->CreateHardLink(link, target) : files->CreateLink(link, target);
}

void SetEnvironment(const std::string& name, const std::string& value) {
  // An empty value removes the variable, so a test cannot set one to an empty string here.
  if (value.empty())
    unsetenv(name.c_str());
  else
    setenv(name.c_str(), value.c_str(), 1);
}

bool PlaceRecorder(const std::string& windowsPath) {
  host::Machine::Resolved resolved;
  if (TestMachine().Resolve(windowsPath, "C:\\", resolved) != platform::err::Success) return false;
  std::error_code ec;
  // Overwriting lets a test place the recorder twice at one path. The target's folder must already
  // exist, as copy_file creates none.
  std::filesystem::copy_file(VT_BINARY_DIR "/bin/recorder", resolved.hostPath,
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

std::string PathForPrograms(const std::string& windowsPath) {
  host::Machine::Resolved resolved;
  if (TestMachine().Resolve(windowsPath, "C:\\", resolved) != platform::err::Success) return {};
  return resolved.hostPath;
}

host::Machine& TestMachine() {
  if (!g_platform) throw std::logic_error("InstallTestPlatform was not called");
  return g_platform->GetMachine();
}

TemporaryMachine::TemporaryMachine(const host::Profile& profile, bool withDotNet4)
    : directory_(MakeTemporaryFolder("vt-machine")),
      machine_(std::make_unique<host::Machine>(directory_, profile, withDotNet4)) {}

TemporaryMachine::~TemporaryMachine() {
  // The machine goes before its folder, so it never outlives the files it was built on.
  machine_.reset();
  RemoveHostTree(directory_);
}

}  // namespace vt::test

#include <fstream>
#include <iterator>

namespace vt::test {

// A file that cannot be opened gives an empty vector rather than an exception.
std::vector<uint8_t> TestAssembly(const std::string& name) {
  std::ifstream in(std::string(VT_BINARY_DIR) + "/bin/assemblies/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vt::test

