#include "config/bundle_paths.h"

#include "base/file_operations.h"
#include "config/config_items.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::config {

namespace {

std::string WithBackslash(const std::string& path) {
  if (!path.empty() && path.back() == '\\') return path;
  return path + "\\";
}

std::string RemoveAll(std::string text, const std::string& what) {
  size_t pos;
  while ((pos = text.find(what)) != std::string::npos) text.erase(pos, what.size());
  return text;
}

// The folder followed by the template with every `macro` removed and one
// leading backslash of the rest dropped.
std::string JoinRest(const std::string& folder, const std::string& pathTemplate, const std::string& macro) {
  std::string rest = RemoveAll(pathTemplate, macro);
  if (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
  return WithBackslash(folder) + rest;
}

std::string Known(platform::KnownFolder folder) { return base::GetKnownFolder(folder); }

const TBundleAttributes& EmptyAttributes() {
  static const TBundleAttributes empty;
  return empty;
}

}  // namespace

TBundleAttributes::TBundleAttributes(const TProductInfo& info)
    : PublishedName(info.PublicName),
      DisplayVersion(info.DisplayVersion),
      VersionNumber(info.VersionNumber()),
      RootMenuName(info.RootMenuName),
      SingleMajor(info.SingleMajor) {}

std::string TBundleAttributes::VersionLabel() const {
  return std::to_string(VersionNumber / 10) + "." + std::to_string(VersionNumber % 10);
}

std::string TBundleAttributes::DisplayTitle() const {
  if (!RootMenuName.empty()) return RootMenuName;
  return "Vantrel " + PublishedName + " " + VersionLabel();
}

void TBundleAttributes::LogState() const {
  using namespace vt::base;
  Log(level::StepBegin, "Attributes:");
  Log(level::Value, Format("DisplayTitle=%s", DisplayTitle().c_str()));
  Log(level::Value, Format("PublishedName=%s ", PublishedName.c_str()));
  Log(level::Value, Format("DefaultFolderName=%s", DefaultFolderName().c_str()));
  Log(level::StepEnd, "");
}

const TBundleAttributes& TBundlePaths::Attr() const { return Attributes ? *Attributes : EmptyAttributes(); }

std::string TBundlePaths::RegistryRoot() const { return "\\SOFTWARE\\Vantrel\\"; }

std::string TBundlePaths::FamilyKey() const { return RegistryRoot() + Attr().PublishedName + "\\"; }

std::string TBundlePaths::BundleKey() const {
  if (Attr().SingleMajor) return FamilyKey();
  return FamilyKey() + Attr().DisplayVersion + "\\";
}

std::string TBundlePaths::UninstallKey() const {
  static const std::string kUninstall = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  if (Attr().SingleMajor) return kUninstall + "Vantrel " + Attr().PublishedName + "\\";
  return kUninstall + Attr().DisplayTitle() + "\\";
}

std::string TBundlePaths::ProgramsMenuDir() const {
  std::string programs = Known(platform::KnownFolder::CommonPrograms);
  if (!Attr().RootMenuName.empty()) return programs + "\\" + Attr().RootMenuName + "\\";
  if (Attr().SingleMajor) return programs + "\\" + Attr().PublishedName + "\\";
  return programs + "\\Vantrel " + Attr().VersionLabel() + "\\";
}

std::string TBundlePaths::DemosDir() const {
  std::string documents = Known(platform::KnownFolder::CommonDocuments);
  if (Attr().SingleMajor) return documents + "\\Vantrel Demos\\" + Attr().PublishedName + "\\";
  return documents + "\\Vantrel Demos " + Attr().VersionLabel() + "\\" + Attr().PublishedName + "\\";
}

std::string TBundlePaths::DataDir() const { return DemosDir() + "Data\\"; }

std::string TBundlePaths::DemosBinDir(const std::string& demosName) const {
  if (!demosName.empty()) return DemosDir() + demosName + "\\Bin\\";
  return DemosDir() + "Bin\\";
}

std::string TBundlePaths::DefaultInstallDir() const {
  std::string programFiles = Known(platform::KnownFolder::ProgramFiles);
  if (Attr().SingleMajor) return programFiles + "\\Vantrel\\" + Attr().PublishedName + "\\";
  return programFiles + "\\Vantrel " + Attr().VersionLabel() + "\\" + Attr().PublishedName + "\\";
}

std::string TBundlePaths::BinDir() const { return installDir_ + "Bin\\"; }
std::string TBundlePaths::FrameworkDir() const { return BinDir() + "Framework\\"; }
std::string TBundlePaths::SilverlightDir() const { return BinDir() + "Silverlight\\"; }
std::string TBundlePaths::WinRTDir() const { return BinDir() + "WinRT\\"; }
std::string TBundlePaths::SystemDir() const { return installDir_ + "System\\"; }
std::string TBundlePaths::ToolsDir() const { return installDir_ + "Tools\\"; }
std::string TBundlePaths::SourcesDir() const { return installDir_ + "Sources\\"; }
std::string TBundlePaths::SupportDir() const { return installDir_ + "Support\\"; }
std::string TBundlePaths::ToolboxCreatorPath() const { return ToolsDir() + "toolboxcreator.exe"; }
std::string TBundlePaths::ToolboxCreatorIniName() const { return "toolboxcreator.ini"; }
std::string TBundlePaths::EulaFilePath() const { return SupportDir() + "eula.txt"; }

std::string TBundlePaths::SetupFilePath() const {
  size_t slash = setupPath_.find_last_of("\\/:");
  return installDir_ + (slash == std::string::npos ? setupPath_ : setupPath_.substr(slash + 1));
}

void TBundlePaths::SetInstallDir(const std::string& dir) { installDir_ = WithBackslash(dir); }

std::string TBundlePaths::ExpandMacro(const std::string& pathTemplate) const {
  static const char* const kMacros[] = {"[VTASSEMBLY]", "[SLASSEMBLY]", "[WINRTASSEMBLY]", "[VTSRC]",
                                        "[VTSHAREDSRC]"};
  for (const char* macro : kMacros) {
    if (pathTemplate.find(macro) == std::string::npos) continue;
    std::string m = macro;
    std::string folder;
    if (m == "[VTASSEMBLY]") folder = FrameworkDir();
    else if (m == "[SLASSEMBLY]") folder = SilverlightDir();
    else if (m == "[WINRTASSEMBLY]") folder = WinRTDir();
    else folder = SourcesDir();
    return JoinRest(folder, pathTemplate, m);
  }
  if (pathTemplate == "[VTSYS]") return SystemDir();
  if (pathTemplate == "[WINSYS32]") return Known(platform::KnownFolder::System);
  return std::string();
}

std::string TBundlePaths::CopyDestination(const TCopyItem& item, const std::string& productName,
                                          bool suite) const {
  static const std::string kSys = "[VTSYS]";
  if (item.DestTemplate.find(kSys) == std::string::npos) return ExpandMacro(item.DestTemplate);
  std::string folder =
      ProductFolder(SystemDir(), item.Component.empty() ? productName : item.Component, suite);
  return JoinRest(folder, item.DestTemplate, kSys);
}

void TBundlePaths::LogState() const {
  using namespace vt::base;
  Log(level::StepBegin, "BundlePaths state:");
  Log(level::Value, "InstallDir=" + InstallDir());
  Log(level::Value, "programsmenu=" + ProgramsMenuDir());
  Log(level::Value, "DemosDir=" + DemosDir());
  Log(level::StepEnd, "");
}

std::string ProductFolder(const std::string& base, const std::string& subFolder, bool suite) {
  std::string folder = WithBackslash(base);
  if (suite) folder += subFolder + "\\";
  return folder;
}

std::string RegistryPath(const std::string& key) {
  size_t b = 0, e = key.size();
  while (b < e && key[b] == '\\') ++b;
  while (e > b && key[e - 1] == '\\') --e;
  return key.substr(b, e - b);
}

bool NamesOneKey(const std::string& key) {
  size_t b = 0, e = key.size();
  if (b < e && key[b] == '\\') ++b;
  if (e > b && key[e - 1] == '\\') --e;
  if (b == e || key[b] == '\\' || key[e - 1] == '\\') return false;
  return key.find("\\\\", b) >= e - 1;
}

platform::ErrorCode OpenRegistryKey(platform::IRegistry& registry, const std::string& key, platform::RegAccess access,
                                    std::unique_ptr<platform::IRegKey>& handle) {
  if (!NamesOneKey(key)) return platform::err::InvalidName;
  return registry.OpenKey(RegistryPath(key), access, platform::RegView::Default, handle);
}

platform::ErrorCode CreateRegistryKey(platform::IRegistry& registry, const std::string& key,
                                      std::unique_ptr<platform::IRegKey>& handle) {
  if (!NamesOneKey(key)) return platform::err::InvalidName;
  return registry.CreateKey(RegistryPath(key), platform::RegView::Default, handle);
}

platform::ErrorCode DeleteRegistryKey(platform::IRegistry& registry, const std::string& key) {
  if (!NamesOneKey(key)) return platform::err::InvalidName;
  return registry.DeleteTree(RegistryPath(key), platform::RegView::Default);
}

}  // namespace vt::config
