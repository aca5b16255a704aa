// The platform a test process runs on: the build's own backend.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vt::test {

// Installs the build's platform for this test process: host: a fresh machine
// directory under a temporary folder (removed at exit); win32: the real services.
void InstallTestPlatform();

// A fresh empty scratch folder as a Windows path (host: inside the machine's C: drive).
std::string ScratchDirectory();

// The bytes of a committed test assembly (tests/support/assemblies, copied
// beside the test programs as bin/assemblies): "Vantrel.Grid.dll",
// "de/Vantrel.Grid.resources.dll". Empty when missing.
std::vector<uint8_t> TestAssembly(const std::string& name);
// Writes a test assembly into the folder (a Windows path of the platform)
// under `fileName` (default: its own name); the file's Windows path.
std::string PutTestAssembly(const std::string& name, const std::string& folder, const std::string& fileName = "");

// Copies the recorder test program (tests/programs/recorder) to a Windows
// path of the platform, as a program the platform runs; false on failure.
bool PutRecorder(const std::string& path);
// A file a started program may name in its environment: the path, as that
// program sees it, of the Windows path `path`.
std::string ChildPath(const std::string& path);
// Sets (empty: removes) an environment variable the programs started later inherit.
void SetChildEnvironment(const std::string& name, const std::string& value);

}  // namespace vt::test
