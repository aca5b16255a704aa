// The platform a test process runs on: the build's own backend.
#pragma once
#include <cstdint>
#include <optional>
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

// The whole content of a file of the platform (a Windows path), read
// through the platform's files; nothing when it cannot be opened.
std::optional<std::string> ReadPlatformFile(const std::string& path);

// The links a standard user can plant, as the platform makes them.
enum class LinkKind {
  Junction,          // a folder link (a host symbolic link to a folder)
  FileSymbolicLink,  // a symbolic link to a file
  HardLink,          // one more name of an existing file
};
// Makes `link` (a Windows path of the platform) a link of that kind to
// `target`; 0, or the system error when the platform cannot make one.
uint32_t MakeLink(LinkKind kind, const std::string& link, const std::string& target);

// Sets an environment variable of the test process (an empty value removes
// it); the programs it starts inherit it.
void SetEnvironment(const std::string& name, const std::string& value);

// Places the recorder test program (tests/programs/recorder) at a Windows
// path of the machine, under the file name a test needs: the host build for
// a host machine, the Windows build for Windows. False when it cannot.
bool PlaceRecorder(const std::string& windowsPath);
// The name of a machine file as the programs the recorder plays see it (for
// VT_RECORD_FILE): the host path of a host machine, the Windows path itself.
std::string PathForPrograms(const std::string& windowsPath);

}  // namespace vt::test
