#include "actions/platform_info.h"
#include "base/error_words.h"

#include <memory>

#include "actions/processes.h"
#include "base/file_operations.h"
#include "config/bundle_paths.h"
#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::actions {

using base::DirectoryExists;

namespace {

using platform::RegAccess;
using platform::RegView;

struct EditionRow {
  const char* id;
  const char* version;
  std::vector<std::pair<const char*, const char*>> express;  // registry key, executable
};

const std::vector<EditionRow>& EditionTable() {
  static const std::vector<EditionRow> table = {
      {"VS100", "10.0",
       {{"VBExpress\\10.0", "VBExpress.exe"},
        {"VCSExpress\\10.0", "VCSExpress.exe"},
        {"VJSExpress\\10.0", "VJSExpress.exe"},
        {"VWDExpress\\10.0", "VWDExpress.exe"}}},
      {"VS110", "11.0",
       {{"VWDExpress\\11.0", "VWDExpress.exe"},
        {"WDExpress\\11.0", "WDExpress.exe"},
        {"VSWinExpress\\11.0", "VSWinExpress.exe"}}},
      {"VS120", "12.0",
       {{"VWDExpress\\12.0", "VWDExpress.exe"},
        {"WDExpress\\12.0", "WDExpress.exe"},
        {"VSWinExpress\\12.0", "VSWinExpress.exe"}}},
      {"VS140", "14.0",
       {{"VWDExpress\\14.0", "VWDExpress.exe"},
        {"WDExpress\\14.0", "WDExpress.exe"},
        {"VSWinExpress\\14.0", "VSWinExpress.exe"}}},
  };
  return table;
}

std::unique_ptr<platform::IRegKey> OpenRead(const std::string& key) {
  std::unique_ptr<platform::IRegKey> handle;
  if (platform::Registry().OpenKey(config::RegistryPath(key), RegAccess::Read, RegView::Default, handle) !=
      platform::err::Success)
    return nullptr;
  return handle;
}

// A string value, empty when missing or not a string.
std::string ReadString(platform::IRegKey& key, const std::string& name) {
  platform::RegValue value;
  if (key.QueryValue(name, value) != platform::err::Success) return std::string();
  if (value.type != platform::RegType::String && value.type != platform::RegType::ExpandString)
    return std::string();
  return value.text;
}

}  // namespace

TPlatformInfo::TPlatformInfo(const std::string& ideVersionIds) : IdeVersionIds(ideVersionIds) {}

namespace {

// Whether this 32-bit program runs on 64-bit Windows; a system that cannot
// tell (no IsWow64Process, or a failing call) counts as 32-bit.
bool DetectWow64() {
  const platform::Wow64Check check = platform::System().CheckWow64();
  switch (check.outcome) {
    case platform::Wow64Check::Outcome::FunctionMissing:
      base::Log(base::level::Value, "IsWow64Process address failed");
      return false;
    case platform::Wow64Check::Outcome::CallFailed:
      base::Log(base::level::Value, "IsWow64Process call failed - " + base::ErrorCodeWords(check.error));
      return false;
    case platform::Wow64Check::Outcome::Answered:
      break;
  }
  return check.isWow64;
}

}  // namespace

TNet4PlatformInfo::TNet4PlatformInfo(const std::string& ideVersionIds) : TPlatformInfo(ideVersionIds) {
  IsWow64 = DetectWow64();
  Initialize();
}

void TNet4PlatformInfo::Initialize() {
  for (const EditionRow& row : EditionTable()) {
    if (IdeVersionIds.find(row.id) == std::string::npos) continue;
    IdeEditions.push_back({row.version, "Microsoft Visual Studio .NET", "devenv.exe"});
    for (const auto& [key, exe] : row.express) ExpressEditions.push_back({key, "", exe});
  }
  FrameworkVersions.push_back("v4.0");
  AssemblyFoldersKey = "\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\";
}

bool TNet4PlatformInfo::IsFrameworkDirectory(const std::string& directory) const {
  return DirectoryExists(directory) && directory.find("v4.0.30319") != std::string::npos;
}

void TNet4PlatformInfo::RegisterAssemblyFolder(platform::IRegistry& registry, const std::string& name,
                                               const config::TBundlePaths& paths) {
  std::unique_ptr<platform::IRegKey> folders;
  if (registry.OpenKey(config::RegistryPath(AssemblyFoldersKey), RegAccess::Read, RegView::Default, folders) ==
          platform::err::Success &&
      folders && !name.empty()) {
    folders.reset();
    std::unique_ptr<platform::IRegKey> entry;
    if (registry.CreateKey(config::RegistryPath(AssemblyFoldersKey + name), RegView::Default, entry) ==
            platform::err::Success &&
        entry)
      entry->SetValue("", platform::RegValue::String(paths.FrameworkDir()));
  }
  AfterAssemblyFolderRegistered(name, paths.FrameworkDir());
}

void TNet4PlatformInfo::UnregisterAssemblyFolder(platform::IRegistry& registry, const std::string& name) {
  BeforeAssemblyFolderUnregistered(name);
  // Without a name the key below would be the whole folder list of every product.
  if (name.empty()) return;
  registry.DeleteTree(config::RegistryPath(AssemblyFoldersKey + name), RegView::Default);
}

void TNetTools::Attach(const TPlatformInfo& info) {
  using namespace vt::base;
  Platform = &info;
  FrameworkDirectories.clear();
  InstalledIdes.clear();
  NgenPath.clear();
  InstallUtilPath.clear();

  Log(level::StepBegin, "Framework versions:");
  std::string installRoot;
  if (auto key = OpenRead("\\SOFTWARE\\Microsoft\\.NETFramework\\")) installRoot = ReadString(*key, "InstallRoot");
  for (const std::string& version : info.FrameworkVersions) {
    auto policy = OpenRead("\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\" + version);
    if (!policy) continue;
    std::vector<std::string> names;
    policy->EnumValues(names);
    for (const std::string& name : names) {
      std::string candidate = Format("%s%s.%s\\", installRoot.c_str(), version.c_str(), name.c_str());
      bool found = info.IsFrameworkDirectory(candidate);
      Log(level::Value, Format("%s - %s", candidate.c_str(), YesNo(found)));
      if (found) FrameworkDirectories.push_back(candidate);
    }
  }
  Log(level::StepEnd, "");

  if (auto ndp = OpenRead("\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full")) {
    platform::RegValue install;
    bool installed = ndp->QueryValue("Install", install) == platform::err::Success &&
                     install.type == platform::RegType::Dword && install.number == 1;
    platform::RegValue version;
    bool hasVersion = ndp->QueryValue("Version", version) == platform::err::Success &&
                      (version.type == platform::RegType::String || version.type == platform::RegType::ExpandString);
    if (installed && hasVersion &&
        (version.text.compare(0, 3, "4.5") == 0 || version.text.compare(0, 3, "4.6") == 0))
    {
      // Without the folder of the runtime a bare "ngen.exe" would be looked
      // for in the current folder or beside the setup: no native images then.
      const std::string folder = ReadString(*ndp, "InstallPath");
      const std::string path = folder + "ngen.exe";
      const std::string missing = folder.empty() ? "the .NET 4 key has no InstallPath" : MissingProgram(path);
      if (missing.empty())
        NgenPath = path;
      else
        Log(level::Value, "ngen.exe not found - " + missing);
    }
  }

  for (auto it = FrameworkDirectories.rbegin(); it != FrameworkDirectories.rend(); ++it) {
    std::string candidate = *it + "InstallUtil.exe";
    if (FileExists(candidate)) {
      InstallUtilPath = candidate;
      break;
    }
  }

  auto addIde = [&](const std::string& key, const std::string& executable) {
    auto handle = OpenRead(key);
    if (!handle) return;
    std::string dir = ReadString(*handle, "InstallDir");
    if (dir.empty()) return;
    std::string path = CombinePath(dir, executable);
    if (FileExists(path)) InstalledIdes.push_back(path);
  };
  for (const TIdeEdition& edition : info.IdeEditions)
    addIde("\\SOFTWARE\\Microsoft\\VisualStudio\\" + edition.RegistryKey, edition.ExecutableName);
  for (const TIdeEdition& edition : info.ExpressEditions)
    addIde("\\SOFTWARE\\Microsoft\\" + edition.RegistryKey, edition.ExecutableName);
}

bool IsNetInstalled(const TNetTools& tools) { return !tools.FrameworkDirectories.empty(); }

std::string RequiredFrameworksText(const TPlatformInfo& info) {
  std::string text;
  for (size_t i = 0; i < info.FrameworkVersions.size(); ++i) {
    if (i) text += " or ";
    text += info.FrameworkVersions[i];
  }
  return text;
}

void LogNetTools(const TNetTools& tools) {
  using namespace vt::base;
  Log(level::StepBegin, "Paths state:");
  Log(level::Value, "installutil=" + tools.InstallUtilPath);
  for (const std::string& ide : tools.InstalledIdes) Log(level::Value, "Installed VS=" + ide);
  Log(level::StepEnd, "");
}

bool IsWindowsAtLeast(uint32_t major, uint32_t minor) {
  platform::OsVersion os = platform::System().GetOsVersion();
  if (os.major != major) return os.major > major;
  return os.minor >= minor;
}

}  // namespace vt::actions
