#include "config/config_items.h"

#include "config/bundle_paths.h"
#include "config/xml_values.h"
#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::config {

namespace {

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
  return text;
}

// Position of the extension dot of the last path component, or npos.
size_t ExtensionDot(const std::string& path) {
  size_t dot = path.find_last_of(".\\/:");
  if (dot == std::string::npos || path[dot] != '.') return std::string::npos;
  return dot;
}

std::string TrimBlanks(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

}  // namespace

bool TPrerequisite::IsMet() const {
  static const std::string kPrefix = "HKEY_LOCAL_MACHINE\\";
  if (RegistryKey.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  std::string path = RegistryKey.substr(kPrefix.size());
  std::unique_ptr<platform::IRegKey> key;
  return platform::Registry().OpenKey(path, platform::RegAccess::Read, platform::RegView::Default,
                                      key) == platform::err::Success &&
         key != nullptr;
}

const TPrerequisite* TProductInfo::LastMissingPrerequisite() const {
  for (auto it = Prerequisites.rbegin(); it != Prerequisites.rend(); ++it)
    if (!it->IsMet()) return &*it;
  return nullptr;
}

void TProductInfo::LoadFromXML(const pugi::xml_node& element, int32_t language) {
  PublicName = ChildText(element, names::Info_PublicName);
  ShortName = ChildText(element, names::Info_ShortName);
  if (ShortName.empty()) ShortName = PublicName;
  Comments = LocalizedText(element, names::Info_Comments, language);
  Beta = IsFlag(ChildText(element, names::Info_Beta));
  DemosName = ChildText(element, names::Info_DemosName);
  RequirePlainName(DemosName, "the demos name", ValueNode(element, names::Info_DemosName));
  SetVersion(ChildText(element, names::Info_Version));
  VSRegistration = SplitList(ChildText(element, names::Info_VSRegistration));
  Dependences = SplitList(ChildText(element, names::Info_Dependences));
  Suite = IsFlag(ChildText(element, names::Info_Suite));
  DisplayVersion = ChildText(element, names::Info_DisplayVersion);
  if (DisplayVersion.empty() && !MajorMinorText.empty()) DisplayVersion = "v" + MajorMinorText;
  SuppressAsmReg = IsFlag(ChildText(element, names::Info_SuppressAsmReg));
  SingleMajor = IsFlag(ChildText(element, names::Info_SingleMajor));
  std::string sortIndex = ChildText(element, names::Info_SortIndex);
  SortIndex = sortIndex.empty() ? -1 : StrictInteger(sortIndex, "SortIndex");
  IncompatibleProducts = ChildText(element, names::Info_IncompatibleProducts);
  InstallUrl = ChildText(element, names::Info_InstallUrl);
  UninstallUrl = ChildText(element, names::Info_UninstallUrl);
  RootMenuName = ChildText(element, names::Info_RootMenuName);
  if (pugi::xml_node eula = Child(element, names::Info_Eula)) {
    if (!Eula) Eula = std::make_unique<TEulaInfo>();
    Eula->ProductName = ChildText(eula, names::InfoEula_ProductName);
    Eula->Redistributable = SplitLines(ChildText(eula, names::InfoEula_Redistributable));
  }
  for (pugi::xml_node item = Child(element, names::Info_Prerequisites).first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element) continue;
    TPrerequisite prerequisite;
    prerequisite.RegistryKey = ChildText(item, names::Prerequisite_RegistryKey);
    prerequisite.WarningText = ChildText(item, names::Prerequisite_WarningText);
    Prerequisites.push_back(std::move(prerequisite));
  }
}

void TProductInfo::SetVersion(const std::string& text) {
  if (text == Version) return;
  Version = text;
  MajorVersion = MinorVersion = BuildNumber = RevisionNumber = 0;
  MajorMinorText.clear();
  if (text.empty()) return;
  std::vector<std::string> items = SplitList(text, '.');
  if (items.size() < 2)
    throw TConfigError(Format("Invalid version '%s'", text.c_str()));
  MajorVersion = StrictInteger(items[0], "the major version");
  MinorVersion = StrictInteger(items[1], "the minor version");
  MajorMinorText = items[0] + "." + items[1];
  if (items.size() > 2) BuildNumber = StrictInteger(items[2], "the build number");
  if (items.size() > 3) RevisionNumber = StrictInteger(items[3], "the revision number");
}

int32_t TProductInfo::VersionNumber() const {
  std::string digits;
  for (char c : MajorMinorText)
    if (c != '.') digits += c;
  int32_t number = 0;
  if (digits.empty() || !ParseInt32(digits, number)) return 0;
  return number;
}

void TProductInfo::LogState() const {
  using namespace vt::base;
  Log(level::StepBegin, "ProductInfo state:");
  Log(level::Value, Format("PublicName=%s FullVersion=%s DisplayVersion=%s", PublicName.c_str(),
                           Version.c_str(), DisplayVersion.c_str()));
  Log(level::Value, Format("Suite=%s VSVersions=%s SuppressAsmReg=%s", YesNo(Suite),
                           JoinList(VSRegistration, ";").c_str(), YesNo(SuppressAsmReg)));
  Log(level::StepEnd, "");
}

TRegistrationKind RegistrationKindFromText(const std::string& text) {
  static const struct {
    const char* text;
    TRegistrationKind kind;
  } kKinds[] = {
      {"Assembly", TRegistrationKind::Assembly},
      {"Installer", TRegistrationKind::Installer},
      {"WizardInstaller", TRegistrationKind::WizardInstaller},
      {"CustomAssembly", TRegistrationKind::CustomAssembly},
      {"SLAssembly", TRegistrationKind::SLAssembly},
      {"WinRTAssembly", TRegistrationKind::WinRTAssembly},
  };
  for (const auto& entry : kKinds)
    if (text == entry.text) return entry.kind;
  return TRegistrationKind::None;
}

void TRegistrationItem::LoadFromXML(const pugi::xml_node& element) {
  Kind = RegistrationKindFromText(AttributeText(element, names::Registration_RegistrationType));
  Locales = AttributeText(element, names::Registration_Locales);
  FileName = AttributeText(element, names::Registration_FileName);
  Design = AttributeFlag(element, names::Registration_Design);
  Ngen = AttributeText(element, names::Registration_Ngen);
  RequireRelativePath(FileName, "the registration file name", element);
  // The cultures are folders of the satellite assemblies; empty pieces name none.
  size_t start = 0;
  while (start <= Locales.size()) {
    size_t end = Locales.find(';', start);
    if (end == std::string::npos) end = Locales.size();
    RequirePlainName(Locales.substr(start, end - start), "the culture name", element);
    start = end + 1;
  }
}

void TMenuItemInfo::LoadFromXML(const pugi::xml_node& element) {
  MenuFolder = AttributeText(element, names::MenuItem_MenuFolder);
  Target = AttributeText(element, names::MenuItem_Target);
  Icon = AttributeText(element, names::MenuItem_Icon);
  Arguments = AttributeText(element, names::MenuItem_Arguments);
  DisplayName = TrimBlanks(AttributeText(element, names::MenuItem_DisplayName));
  if (DisplayName.empty()) {
    size_t slash = Target.find_last_of("\\/:");
    std::string name = slash == std::string::npos ? Target : Target.substr(slash + 1);
    size_t dot = ExtensionDot(name);
    DisplayName = dot == std::string::npos ? name : name.substr(0, dot);
  }
  // The menu folder may have folders of its own ("Grid\Tools"), all below the bundle's menu folder.
  RequireRelativePath(MenuFolder, "the menu folder", element);
  RequirePlainName(DisplayName, "the shortcut name", element);
}

void TCopyItem::LoadFromXML(const pugi::xml_node& element) {
  Source = AttributeText(element, names::CopyItem_Source);
  Component = AttributeText(element, names::CopyItem_Component);
  DestTemplate = AttributeText(element, names::CopyItem_DestTemplate);
  IsDirectory = AttributeFlag(element, names::CopyItem_IsDirectory);
  RequireRelativePath(Source, "the copy source", element);
  RequirePlainName(Component, "the copy component", element);
  RequireTemplateInside(DestTemplate, "the copy destination", element);
}

void TCustomTool::LoadFromXML(const pugi::xml_node& element) {
  Name = AttributeText(element, names::CustomTool_Name);
  File = AttributeText(element, names::CustomTool_File);
  RegistryKey = AttributeText(element, names::CustomTool_RegistryKey);
  Exe = AttributeText(element, names::CustomTool_Exe);
  Update = AttributeText(element, names::CustomTool_Update);
  Install = AttributeText(element, names::CustomTool_Install);
  Url = AttributeText(element, names::CustomTool_Url);
  RequireRelativePath(File, "the tool file", element);
}

std::string TCustomTool::FullPath() const { return (Paths ? Paths->ToolsDir() : std::string()) + File; }

std::string TCustomTool::ProgramPath() const { return ReplaceAll(Exe, "{File}", FullPath()); }

std::string TCustomTool::UpdateArguments() const {
  std::string path = FullPath();
  size_t dot = ExtensionDot(path);
  std::string log = (dot == std::string::npos ? path : path.substr(0, dot)) + ".log";
  return ReplaceAll(ReplaceAll(Update, "{File}", path), "{Log}", log);
}

}  // namespace vt::config
