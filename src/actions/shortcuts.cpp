#include "actions/shortcuts.h"
#include "base/error_words.h"

#include <vector>

#include "actions/platform_info.h"
#include "actions/product_files.h"
#include "base/file_operations.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "platform/platform.h"

namespace vt::actions {

namespace level = base::level;
using config::TLibrary;
using config::TMenuItemInfo;

namespace {

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string DisplayName(const TMenuItemInfo& item) {
  std::string name = Trim(item.DisplayName);
  return name.empty() ? base::FileNameWithoutExtension(item.Target) : name;
}

// The option a menu item belongs to: the demos for a target below "\Demos\".
int OptionKind(const TMenuItemInfo& item) {
  return item.Target.find("\\Demos\\") != std::string::npos ? config::changekind::Demos
                                                               : config::changekind::CoreFiles;
}

config::TOptionChange ItemChange(const TLibrary& product, const TMenuItemInfo& item) {
  const int kind = OptionKind(item);
  return config::ChangeOf(product.OptionInstalled(kind), product.OptionSelected(kind));
}

std::string Extension(const std::string& path) {
  size_t dot = path.find_last_of(".\\:");
  if (dot == std::string::npos || path[dot] != '.') return {};
  return path.substr(dot);
}

std::string ChangeExtension(const std::string& path, const std::string& extension) {
  size_t dot = path.find_last_of(".\\:");
  if (dot == std::string::npos || path[dot] != '.') return path + extension;
  return path.substr(0, dot) + extension;
}

// The product's part of an application identity: the root product's public
// name and its major.minor version ("Components_15.2").
std::string IdentityPrefix(TLibrary& product) {
  TLibrary* top = product.TopProduct();
  if (!top->IsProduct()) return top->Name;
  const auto& info = static_cast<const config::TProduct*>(top)->Info;
  // A product without a version of its own has its bundle's.
  std::string version = info.MajorMinorText;
  if (version.empty() && top->OwnerBundle()) version = top->OwnerBundle()->Info.MajorMinorText;
  return info.PublicName + "_" + version;
}

std::string ParentFolder(const std::string& folder) {
  std::string path = base::ExcludeTrailingBackslash(folder);
  size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether `path` lies below `folder` (not the folder itself).
bool IsBelow(const std::string& path, const std::string& folder) {
  const std::string base = base::IncludeTrailingBackslash(folder);
  const std::string full = base::IncludeTrailingBackslash(path);
  return full.size() > base.size() && StartsFoldedText(base, full);
}

}  // namespace

std::string ExpandPath(const std::string& path) {
  std::string full = path;
  for (char& c : full)
    if (c == '/') c = '\\';
  if (!(full.size() >= 2 && full[1] == ':') && full.compare(0, 2, "\\\\") != 0) {
    std::string current;
    platform::Files().GetCurrentDirectory(current);
    full = base::CombinePath(current, full);
  }
  const bool folder = !full.empty() && full.back() == '\\';
  size_t rootLength = full.compare(0, 2, "\\\\") == 0 ? 2 : 3;
  if (full.size() < rootLength) return full;
  std::string root = full.substr(0, rootLength);
  std::vector<std::string> names;
  size_t start = rootLength;
  while (start <= full.size()) {
    size_t end = full.find('\\', start);
    if (end == std::string::npos) end = full.size();
    std::string name = full.substr(start, end - start);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string out = root;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "\\" : "") + names[i];
  if (folder && !names.empty()) out += "\\";
  return out;
}

bool CreateShellLink(const std::string& linkPath, const std::string& target, const std::string& workFolder,
                     const std::string& identity, int32_t resId, const std::string& resModule,
                     const std::string& icon, const std::string& arguments) {
  base::Log(level::Detail, "create link: " + base::ExtractFileName(linkPath));
  if (SameText(Extension(target), ".url")) {
    base::CreateDirectoryChain(base::ExtractFilePath(linkPath));
    return base::CopyOneFile(target, ChangeExtension(linkPath, ".url"));
  }
  platform::ShellLink link;
  link.target = target;
  link.arguments = arguments;
  link.workingDirectory = workFolder;
  if (!icon.empty()) {
    size_t comma = icon.find(',');
    if (comma == std::string::npos) {
      link.iconFile = icon;
    } else {
      link.iconFile = icon.substr(0, comma);
      int32_t index = 0;
      link.iconIndex = ParseInt32(Trim(icon.substr(comma + 1)), index) ? index : 0;
    }
  }
  if (!identity.empty() && IsWindowsAtLeast(6, 2)) link.appUserModelId = identity;
  base::CreateDirectoryChain(base::ExtractFilePath(linkPath));
  // The shell writes the link file (and the folder's desktop.ini) itself:
  // neither may be reached through a link.
  try {
    base::GuardFileDestination(linkPath);
    if (!resModule.empty()) base::GuardFileDestination(base::ExtractFilePath(linkPath) + "desktop.ini");
  } catch (const std::exception& e) {
    base::ReportError(e.what());
    return false;
  }
  const platform::ShellLinkResult result = platform::Files().SaveShellLink(linkPath, link);
  using Stage = platform::ShellLinkResult::Stage;
  switch (result.stage) {
    case Stage::Saved: break;
    case Stage::CreateObject:
      base::Log(level::Value, "shell link object creation failed -" + base::ResultWords(result.hresult));
      return false;
    case Stage::PropertyStore:
      base::Log(level::Value, "Query IPropertyStore interface failed -" + base::ResultWords(result.hresult));
      return false;
    case Stage::PersistFile:
      base::Log(level::Value, "Query IPersistFile interface failed -" + base::ResultWords(result.hresult));
      return false;
    case Stage::Save:
      base::Log(level::Value, "save link failed -" + base::ResultWords(result.hresult));
      return false;
  }
  if (!resModule.empty()) platform::Files().SetLocalizedName(linkPath, resModule, resId);
  return true;
}

bool CreateShortcut(const std::string& linkFolder, const std::string& displayName, const std::string& targetFolder,
                    const std::string& idPrefix, int32_t resId, const std::string& resModule,
                    const std::string& icon, const std::string& arguments, const std::string& workFolder,
                    const std::string& fileName) {
  const std::string target = targetFolder.empty() ? fileName : base::IncludeTrailingBackslash(targetFolder) + fileName;
  std::string identity;
  if (SameText(Extension(fileName), ".exe")) {
    identity = idPrefix + "_" + displayName;
    for (char& c : identity)
      if (c == ' ' || c == '.') c = '_';
  }
  const std::string linkPath = base::IncludeTrailingBackslash(linkFolder) + displayName + ".lnk";
  return CreateShellLink(linkPath, target, workFolder, identity, resId, resModule, icon, arguments);
}

void CreateProductShortcuts(TLibrary& product, const config::TBundlePaths& paths, const bundle::TDataSource& source) {
  const std::string prefix = IdentityPrefix(product);
  for (const TMenuItemInfo& item : product.Menu) {
    if (ItemChange(product, item) != config::TOptionChange::Install) continue;
    const std::string linkFolder = base::CombinePath(paths.ProgramsMenuDir(), item.MenuFolder);
    const std::string displayName = DisplayName(item);
    base::CreateDirectoryChain(linkFolder);
    const std::string installed = source.TranslatePath(item.Target);
    if (installed.empty()) {
      // Nothing of the archive lands there: a link would point nowhere.
      base::Log(level::Value, "No installed location for " + item.Target);
      continue;
    }
    const std::string target = ExpandPath(installed);
    const std::string targetFolder = base::ExtractFilePath(target);
    const std::string fileName = base::ExtractFileName(target);
    const std::string icon = item.Icon.empty() ? std::string() : base::CombinePath(targetFolder, item.Icon);
    if (displayName == "Demo Source Code")
      CreateShortcut(linkFolder, displayName, targetFolder, prefix, DemoSourceCodeResource, paths.SetupFilePath(), icon,
                     item.Arguments, targetFolder, fileName);
    else
      CreateShortcut(linkFolder, displayName, targetFolder, prefix, 0, std::string(), icon, item.Arguments,
                     targetFolder, fileName);
  }
}

void DeleteProductShortcuts(TLibrary& product, const std::string& menuFolder, base::IEngineEvents* events) {
  const std::string programs = base::GetKnownFolder(platform::KnownFolder::CommonPrograms);
  for (const TMenuItemInfo& item : product.Menu) {
    if (ItemChange(product, item) != config::TOptionChange::Remove) continue;
    const std::string linkFolder = base::CombinePath(menuFolder, item.MenuFolder);
    const std::string displayName = DisplayName(item);
    // A ".url" target was copied, not linked.
    const bool copy = SameText(Extension(item.Target), ".url");
    const std::string link = base::CombinePath(linkFolder, displayName + (copy ? ".url" : ".lnk"));
    base::Log(level::Detail, "del link:" + link);
    if (displayName == "Demo Source Code") platform::Files().RemoveLocalizedName(link);
    base::DeletePathReporting(link);
    // The Start menu's own programs folder, and whatever is above it, stays.
    std::string folder = base::IncludeTrailingBackslash(linkFolder);
    while (IsBelow(folder, programs) && base::IsDirectoryEmpty(folder)) {
      base::Log(level::Detail, "del link dir:" + folder);
      base::Log(level::Value, "Deleting directory - " + folder);
      if (events) events->Message(base::msgkind::FileDeleted, folder);
      base::DeleteDirectory(folder);
      folder = ParentFolder(folder);
    }
  }
}

void UpdateShortcuts(TLibrary& product, const config::TBundlePaths& paths, const bundle::TDataSource& source,
                     base::IEngineEvents* events) {
  CreateProductShortcuts(product, paths, source);
  DeleteProductShortcuts(product, paths.ProgramsMenuDir(), events);
}

void UpdateMenu(config::TBundle& bundle, int mode, base::IEngineEvents* events) {
  config::TProduct* main = bundle.MainProduct();
  if (mode != config::mode::Install && main && main->WillRemove(mode, config::changekind::CoreFiles))
    base::DeleteDirectoryIfEmpty(bundle.Paths.ProgramsMenuDir());
  if (!bundle.DataSource) return;
  for (int i = 0; i < bundle.Libraries->Count(); ++i) {
    if (bundle.Libraries->Cancelled) break;
    UpdateShortcuts(*bundle.Libraries->Item(i), bundle.Paths, *bundle.DataSource, events);
  }
}

}  // namespace vt::actions
