// The platform a test process runs on: the build's own backend.
#pragma once
#include <string>

namespace vt::test {

// Installs the build's platform for this test process: host: a fresh machine
// directory under a temporary folder (removed at exit); win32: the real services.
void InstallTestPlatform();

// A fresh empty scratch folder as a Windows path (host: inside the machine's C: drive).
std::string ScratchDirectory();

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
