// The platform a test process runs on: the build's own backend.
#pragma once
#include <string>

namespace vt::test {

// Installs the build's platform for this test process: host: a fresh machine
// directory under a temporary folder (removed at exit); win32: the real services.
void InstallTestPlatform();

// A fresh empty scratch folder as a Windows path (host: inside the machine's C: drive).
std::string ScratchDirectory();

}  // namespace vt::test
