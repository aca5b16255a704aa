// Host test support: the machine of the test process and throw-away machines.
#pragma once
#include <memory>
#include <string>

#include "platform/host/machine.h"

namespace vt::test {

// The machine InstallTestPlatform made for this process.
host::Machine& TestMachine();

// A machine of its own in a fresh temporary folder, removed with the object.
class TemporaryMachine {
 public:
  // `withDotNet4`: whether the new machine has the .NET Framework 4 (as a new machine does).
  explicit TemporaryMachine(const host::Profile& profile = host::Profile(), bool withDotNet4 = true);
  ~TemporaryMachine();
  host::Machine& machine() { return *machine_; }
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  std::unique_ptr<host::Machine> machine_;
};

// A fresh temporary host folder (removed at process exit).
std::string MakeTemporaryFolder(const std::string& stem);
void RemoveHostTree(const std::string& path);

}  // namespace vt::test
