// What setup knows about the machine: WOW64, the Windows version, the .NET
// Framework 4 directories and tools, and the IDE editions that are installed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace vt::config {
class TBundlePaths;
}

namespace vt::actions {

struct TIdeEdition {
  std::string RegistryKey;
  std::string DisplayName;     // empty for Express editions
  std::string ExecutableName;
};

class TPlatformInfo {
 public:
  explicit TPlatformInfo(const std::string& ideVersionIds);
  virtual ~TPlatformInfo() = default;

  bool IsWow64 = false;
  std::vector<std::string> FrameworkVersions;
  std::vector<TIdeEdition> IdeEditions;
  std::vector<TIdeEdition> ExpressEditions;
  std::string IdeVersionIds;
  std::string AssemblyFoldersKey;

  virtual void Initialize() = 0;
  virtual bool IsFrameworkDirectory(const std::string& directory) const = 0;
  virtual std::string ArchitectureText() const = 0;
  // Registers the bundle's framework folder under `name` for the IDEs' Add
  // Reference lists (only where .NET 4 keeps such folders).
  virtual void RegisterAssemblyFolder(platform::IRegistry& registry, const std::string& name,
                                      const config::TBundlePaths& paths) = 0;
  virtual void UnregisterAssemblyFolder(platform::IRegistry& registry, const std::string& name) = 0;
  virtual void AfterAssemblyFolderRegistered(const std::string& name, const std::string& frameworkDir) {}
  virtual void BeforeAssemblyFolderUnregistered(const std::string& name) {}
};

// The .NET Framework 4 platform; created with the targeted IDE versions
// ("VS100;VS110;..."), detects WOW64 and runs Initialize.
class TNet4PlatformInfo : public TPlatformInfo {
 public:
  explicit TNet4PlatformInfo(const std::string& ideVersionIds);

  void Initialize() override;
  bool IsFrameworkDirectory(const std::string& directory) const override;
  std::string ArchitectureText() const override { return "msil"; }
  void RegisterAssemblyFolder(platform::IRegistry& registry, const std::string& name,
                              const config::TBundlePaths& paths) override;
  void UnregisterAssemblyFolder(platform::IRegistry& registry, const std::string& name) override;
};

// The .NET tools found on the machine.
class TNetTools {
 public:
  const TPlatformInfo* Platform = nullptr;
  std::vector<std::string> FrameworkDirectories;  // each with a trailing backslash
  std::string NgenPath;
  std::string InstallUtilPath;
  std::vector<std::string> InstalledIdes;

  // Finds everything for the platform (logs the "Framework versions:" block).
  void Attach(const TPlatformInfo& platform);
};

bool IsNetInstalled(const TNetTools& tools);
// The framework versions joined with " or ".
std::string RequiredFrameworksText(const TPlatformInfo& platform);
// The "Paths state:" block.
void LogNetTools(const TNetTools& tools);
// Whether Windows is at least the given version.
bool IsWindowsAtLeast(uint32_t major, uint32_t minor);

}  // namespace vt::actions
