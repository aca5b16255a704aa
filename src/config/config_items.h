// The records a setup configuration is read into: the product information
// block and the item records of products and bundles.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "config/config_schema.h"

namespace vt::config {

class TBundlePaths;

// Legal name and redistributable file masks of a product.
struct TEulaInfo {
  std::string ProductName;
  std::vector<std::string> Redistributable;
};

// A registry key that must exist for a product to be installable.
struct TPrerequisite {
  std::string RegistryKey;
  std::string WarningText;
  // The key is a machine-hive path ("HKEY_LOCAL_MACHINE\...") that opens for reading.
  bool IsMet() const;
};

class TProductInfo {
 public:
  std::string PublicName;
  std::string ShortName;
  std::string Comments;
  bool Beta = false;
  std::string DemosName;
  std::string Version;
  std::vector<std::string> VSRegistration;
  std::vector<std::string> Dependences;
  bool Suite = false;
  std::string DisplayVersion;
  bool SuppressAsmReg = false;
  bool SingleMajor = false;
  int32_t SortIndex = -1;
  std::string IncompatibleProducts;
  std::string InstallUrl;
  std::string UninstallUrl;
  std::string RootMenuName;
  std::unique_ptr<TEulaInfo> Eula;  // absent when the element has no Eula
  std::vector<TPrerequisite> Prerequisites;

  // The last prerequisite whose registry key is missing, or null.
  const TPrerequisite* LastMissingPrerequisite() const;

  // Parsed from Version.
  int32_t MajorVersion = 0;
  int32_t MinorVersion = 0;
  int32_t BuildNumber = 0;
  int32_t RevisionNumber = 0;
  std::string MajorMinorText;

  // Reads a ProductInformation element; raises TConfigError on bad values.
  void LoadFromXML(const pugi::xml_node& element, int32_t language);
  // Replaces the version (when it differs) and parses its numbers.
  void SetVersion(const std::string& text);
  // The major.minor text without its dots as a number ("15.2" gives 152).
  int32_t VersionNumber() const;
  // The "ProductInfo state:" block.
  void LogState() const;
};

// How a registered file is installed; the number is its bit in kind masks.
enum class TRegistrationKind : uint8_t {
  None = 0,
  Assembly = 1,
  Installer = 2,
  WizardInstaller = 3,
  CustomAssembly = 4,
  SLAssembly = 5,
  WinRTAssembly = 6,
};
TRegistrationKind RegistrationKindFromText(const std::string& text);

struct TRegistrationItem {
  TRegistrationKind Kind = TRegistrationKind::None;
  std::string Locales;
  std::string FileName;
  bool Design = false;
  std::string Ngen;
  void LoadFromXML(const pugi::xml_node& element);
};

struct TMenuItemInfo {
  std::string MenuFolder;
  std::string Target;
  std::string Icon;
  std::string Arguments;
  std::string DisplayName;
  void LoadFromXML(const pugi::xml_node& element);
};

struct TCopyItem {
  std::string Source;
  std::string Component;
  std::string DestTemplate;
  bool IsDirectory = false;
  void LoadFromXML(const pugi::xml_node& element);
};

// A tool installer of a bundle, run after installation when its registry key exists.
class TCustomTool {
 public:
  explicit TCustomTool(const TBundlePaths* paths) : Paths(paths) {}
  const TBundlePaths* Paths;
  bool Enabled = false;  // never set: tools run with their Update arguments
  std::string Name;
  std::string File;
  std::string RegistryKey;
  std::string Exe;
  std::string Update;
  std::string Install;
  std::string Url;

  void LoadFromXML(const pugi::xml_node& element);
  // The tools folder followed by File.
  std::string FullPath() const;
  // Exe with "{File}" replaced by FullPath.
  std::string ProgramPath() const;
  // Update with "{File}" and "{Log}" (FullPath with the extension ".log") replaced.
  std::string UpdateArguments() const;
};

// Fills `items` with one record per child element of `node`'s child `listName`.
template <typename T>
void LoadItemList(const pugi::xml_node& node, const ConfigName& listName, std::vector<T>& items) {
  for (pugi::xml_node child = node.child(listName.name).first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    T item;
    item.LoadFromXML(child);
    items.push_back(std::move(item));
  }
}

}  // namespace vt::config
