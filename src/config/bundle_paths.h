// The names of everything a bundle installs: folders, files, registry keys,
// the Start-menu folder and the uninstall entry, and the path macros of copy
// item destinations.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace vt::config {

class TProductInfo;
struct TCopyItem;

// The naming values of a bundle, taken from its product information.
class TBundleAttributes {
 public:
  TBundleAttributes() = default;
  explicit TBundleAttributes(const TProductInfo& info);

  std::string PublishedName;
  std::string DisplayVersion;
  int32_t VersionNumber = 0;
  std::string RootMenuName;
  bool SingleMajor = false;

  // "15.2" for the version number 152.
  std::string VersionLabel() const;
  std::string DisplayTitle() const;
  std::string DefaultFolderName() const { return PublishedName; }
  // The "Attributes:" block.
  void LogState() const;
};

class TBundlePaths {
 public:
  const TBundleAttributes* Attributes = nullptr;

  std::string RegistryRoot() const;
  std::string FamilyKey() const;
  std::string BundleKey() const;
  std::string UninstallKey() const;
  std::string ProgramsMenuDir() const;
  std::string DemosDir() const;
  std::string DataDir() const;
  std::string DemosBinDir(const std::string& demosName) const;
  std::string DefaultInstallDir() const;
  const std::string& InstallDir() const { return installDir_; }
  std::string BinDir() const;
  std::string FrameworkDir() const;
  std::string SilverlightDir() const;
  std::string WinRTDir() const;
  std::string SystemDir() const;
  std::string ToolsDir() const;
  std::string SourcesDir() const;
  std::string SupportDir() const;
  std::string ToolboxCreatorPath() const;
  std::string ToolboxCreatorIniName() const;
  std::string EulaFilePath() const;
  std::string SetupFilePath() const;
  const std::string& SetupPath() const { return setupPath_; }

  void SetInstallDir(const std::string& dir);
  void SetSetupPath(const std::string& path) { setupPath_ = path; }

  // The folder of a path macro template, with the rest of the template joined
  // to it; empty when no macro matches.
  std::string ExpandMacro(const std::string& pathTemplate) const;
  // Where a copy item of a product goes; `suite` is the bundle's suite flag.
  std::string CopyDestination(const TCopyItem& item, const std::string& productName, bool suite) const;

  // The "BundlePaths state:" block.
  void LogState() const;

 private:
  const TBundleAttributes& Attr() const;
  std::string installDir_;
  std::string setupPath_;
};

// A base folder with a trailing backslash and, in a suite bundle, the
// sub-folder `subFolder` and a backslash.
std::string ProductFolder(const std::string& base, const std::string& subFolder, bool suite);

// A key name of the table above ("\\SOFTWARE\\Vantrel\\") in the form the
// registry service takes: without the leading and the trailing backslash.
std::string RegistryPath(const std::string& key);

// Whether a key name of the table above names one key: no component of it
// is empty. "\\SOFTWARE\\Vantrel\\Tools\\\\" (a bundle key without a display
// version) names none; stripped of its backslashes it would be the family key.
bool NamesOneKey(const std::string& key);

// Registry calls on key names of the table above, in the view a 32-bit
// process gets by default. A name that names no key (NamesOneKey) is never
// passed on: opening and creating fail with InvalidName, deleting deletes
// nothing, so that such a name cannot stand for a key above the one it means.
platform::ErrorCode OpenRegistryKey(platform::IRegistry& registry, const std::string& key, platform::RegAccess access,
                                    std::unique_ptr<platform::IRegKey>& handle);
platform::ErrorCode CreateRegistryKey(platform::IRegistry& registry, const std::string& key,
                                      std::unique_ptr<platform::IRegKey>& handle);
platform::ErrorCode DeleteRegistryKey(platform::IRegistry& registry, const std::string& key);

}  // namespace vt::config
