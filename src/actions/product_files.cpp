#include "actions/product_files.h"

#include <stdexcept>
#include <vector>

#include "base/file_operations.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "config/bundle_paths.h"
#include "platform/platform.h"

namespace vt::actions {

using config::TLibrary;
using config::TProduct;
namespace level = base::level;
namespace msgkind = base::msgkind;

namespace {

bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

bool InGroup(const std::string& destTemplate, TMacroGroup group) {
  switch (group) {
    case TMacroGroup::AllSources:
      return Contains(destTemplate, "[VTSRC]") || Contains(destTemplate, "[VTSHAREDSRC]");
    case TMacroGroup::SharedSources:
      return Contains(destTemplate, "[VTSHAREDSRC]");
    case TMacroGroup::Core:
      return Contains(destTemplate, "[WINSYS32]") || Contains(destTemplate, "[VTASSEMBLY]") ||
             Contains(destTemplate, "[SLASSEMBLY]") || Contains(destTemplate, "[WINRTASSEMBLY]") ||
             Contains(destTemplate, "[VTSYS]");
  }
  return false;
}

bool IsCopySource(const TLibrary& object, const std::string& path) {
  for (const config::TCopyItem& item : object.Mapping)
    if (item.Source == path) return true;
  return false;
}

void RequestFile(TFileActionScope& scope, const std::string& sourcePath, const std::string& destDir, bool removal) {
  if (removal)
    scope.Source.AddFileRemoval(sourcePath, destDir);
  else
    scope.Source.AddFile(sourcePath, destDir);
}

void RequestFolder(TFileActionScope& scope, const std::string& sourceDir, const std::string& destDir, bool removal) {
  if (removal)
    scope.Source.AddFolderRemoval(sourceDir, destDir);
  else
    scope.Source.AddFolder(sourceDir, destDir);
}

void Send(TFileActionScope& scope, uint8_t kind, const std::string& text) {
  if (scope.Events) scope.Events->Message(kind, text);
}

// A product's own demos folder: the bundle's demos folder, with the product's
// demos name in a suite.
std::string DemosFolder(const TProduct& product, TFileActionScope& scope) {
  if (scope.Suite) return scope.Paths.DemosDir() + product.Info.DemosName + "\\";
  return scope.Paths.DemosDir();
}

// The demos of the bundle named Pellbrook at version 14.1 stay where they are.
bool DemosStayForGood(const std::string& name, int32_t versionNumber) {
  return name == "Pellbrook" && versionNumber == 141;
}

int32_t ProductVersionNumber(const TProduct& product) {
  if (!product.Info.Version.empty()) return product.Info.VersionNumber();
  const config::TBundle* bundle = product.OwnerBundle();
  return bundle ? bundle->Info.VersionNumber() : 0;
}

// In a bundle that is not a suite every product shares the tools and system
// folders: they may only go as a whole once no other object of the bundle
// keeps its core files.
bool OtherKeepsCoreFiles(const TLibrary& object) {
  if (!object.Owner) return false;
  for (int i = 0; i < object.Owner->Count(); ++i) {
    const TLibrary* other = object.Owner->Item(i);
    if (other != &object && other->CoreFilesSelected()) return true;
  }
  return false;
}

// Whether another product keeps its demos in the folder `product` would
// delete: one with the same demos name, or in a bundle that is not a suite
// (where every product's demos share one folder) any product with demos.
bool OtherKeepsDemos(const TProduct& product, bool suite) {
  if (!product.Owner) return false;
  for (int i = 0; i < product.Owner->Count(); ++i) {
    const TLibrary* other = product.Owner->Item(i);
    if (other == &product || !other->IsProduct() || !other->DemosSelected()) continue;
    const auto* otherProduct = static_cast<const TProduct*>(other);
    if (otherProduct->Info.DemosName == product.Info.DemosName) return true;
    if (!suite && otherProduct->HasDemos()) return true;
  }
  return false;
}

void KeepSharedFolder(const std::string& folder) { base::Log(level::Detail, "Shared dir kept: " + folder); }

}  // namespace

std::vector<std::string> SplitCultures(const std::string& locales) {
  std::vector<std::string> cultures;
  size_t start = 0;
  while (start <= locales.size()) {
    size_t end = locales.find(';', start);
    if (end == std::string::npos) end = locales.size();
    // An empty piece ("de;" or ";;") names no culture folder.
    if (end > start) cultures.push_back(locales.substr(start, end - start));
    start = end + 1;
  }
  return cultures;
}

void AddRegistrationFiles(const TLibrary& object, TKindSet kinds, const std::string& folder, bool removal,
                          TFileActionScope& scope) {
  for (const config::TRegistrationItem& item : object.Registrations) {
    if ((kinds & KindBit(item.Kind)) == 0) continue;
    const std::string target = item.Design ? base::CombinePath(folder, "Design") : folder;
    if (!IsCopySource(object, item.FileName)) RequestFile(scope, item.FileName, target, removal);
    for (const std::string& culture : SplitCultures(item.Locales)) {
      const std::string satellite = base::ExtractFilePath(item.FileName) + culture + "\\" +
                                    base::FileNameWithoutExtension(item.FileName) + ".resources.dll";
      if (IsCopySource(object, satellite)) continue;
      RequestFile(scope, satellite, base::CombinePath(target, culture), removal);
    }
  }
}

namespace {

const char* const kSharedDllsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// The use count of a file of the system folder (the SharedDLLs value named by
// its path); `present` tells whether the value exists.
uint32_t SharedCount(const std::string& path, bool& present) {
  present = false;
  std::unique_ptr<platform::IRegKey> key;
  if (platform::Registry().OpenKey(kSharedDllsKey, platform::RegAccess::Read, platform::RegView::Default, key) !=
          platform::err::Success ||
      !key)
    return 0;
  platform::RegValue value;
  if (key->QueryValue(path, value) != platform::err::Success || value.type != platform::RegType::Dword) return 0;
  present = true;
  return value.number;
}

void SetSharedCount(const std::string& path, uint32_t count) {
  std::unique_ptr<platform::IRegKey> key;
  if (config::CreateRegistryKey(platform::Registry(), kSharedDllsKey, key) != platform::err::Success || !key) {
    base::Log(level::Value, "Cannot count the shared file " + path);
    return;
  }
  platform::ErrorCode code = count == 0 ? key->DeleteValue(path) : key->SetValue(path, platform::RegValue::Dword(count));
  if (code != platform::err::Success && count != 0) base::Log(level::Value, "Cannot count the shared file " + path);
}

// A file this object places in the system folder is shared, the Windows
// way: its use count goes up with every installation that places it (a
// repair places it again without counting) and down with every removal; only
// the removal that brings it to zero deletes the file. A file found there
// without a count was placed by someone who does not count: it has one use.
// Returns whether the file is to be removed.
bool CountSharedFile(const std::string& path, bool removal, TFileActionScope& scope) {
  bool present = false;
  uint32_t count = SharedCount(path, present);
  if (!present) count = base::FileExists(path) ? 1 : 0;
  if (removal) {
    count = count > 0 ? count - 1 : 0;
    SetSharedCount(path, count);
    if (count > 0) base::Log(level::Detail, vt::Format("Shared file kept (%u uses): %s", count, path.c_str()));
    return count == 0;
  }
  const bool repairing = scope.Events && scope.Events->IsRepairing();
  if (!repairing || count == 0) ++count;
  SetSharedCount(path, count);
  return false;
}

}  // namespace

void AddCopyItems(const TLibrary& object, TMacroGroup group, bool removal, TFileActionScope& scope) {
  for (const config::TCopyItem& item : object.Mapping) {
    if (!InGroup(item.DestTemplate, group)) continue;
    const std::string dest = scope.Paths.CopyDestination(item, object.Name, scope.Suite);
    // A template that names no folder ("[WINSYS32]\x") would make the
    // destination relative to the current directory: such an item is skipped.
    if (dest.empty()) {
      base::Log(level::Value, "No destination for " + item.Source + " - " + item.DestTemplate);
      continue;
    }
    if (item.IsDirectory) {
      RequestFolder(scope, item.Source, dest, removal);
      continue;
    }
    if (item.DestTemplate == "[WINSYS32]" && !CountSharedFile(base::CombinePath(dest, base::ExtractFileName(item.Source)), removal, scope) &&
        removal)
      continue;
    RequestFile(scope, item.Source, dest, removal);
  }
}

void RemoveDirectoryLogged(const TLibrary& object, const std::string& folder, TFileActionScope& scope) {
  (void)object;
  base::Log(level::Value, "Deleting directory - " + folder);
  Send(scope, msgkind::FileDeleted, folder);
  base::DeleteDirectory(folder);
}

void InstallFiles(TLibrary& object, TFileActionScope& scope, uint32_t mask) {
  if (mask == 0) return;
  Send(scope, msgkind::ProductInstall, object.Name);
  if (object.IsProduct()) {
    const auto& product = static_cast<const TProduct&>(object);
    if (mask & config::optflag::CoreFiles)
      scope.Source.AddFolder(object.Name + "\\Support", scope.Paths.SupportDir() + object.Name + "\\");
    if (mask & config::optflag::Demos) scope.Source.AddFolder(object.Name + "\\Demos", DemosFolder(product, scope));
  }
  const config::TBundlePaths& paths = scope.Paths;
  if (mask & config::optflag::TopCoreFiles) {
    AddRegistrationFiles(object, kindset::Assemblies, paths.FrameworkDir(), false, scope);
    AddRegistrationFiles(object, kindset::SilverlightAssemblies, paths.SilverlightDir(), false, scope);
    AddRegistrationFiles(object, kindset::WinRTAssemblies, paths.WinRTDir(), false, scope);
  }
  if (mask & config::optflag::SourceCode)
    AddCopyItems(object, object.IncludesPrivateSources() ? TMacroGroup::AllSources : TMacroGroup::SharedSources,
                 false, scope);
  if (mask & config::optflag::CoreFiles) {
    AddCopyItems(object, TMacroGroup::Core, false, scope);
    AddRegistrationFiles(object, kindset::SystemFiles, config::ProductFolder(paths.SystemDir(), object.Name, scope.Suite),
                         false, scope);
    scope.Source.AddFolder(object.Name + "\\Tools", config::ProductFolder(paths.ToolsDir(), object.Name, scope.Suite));
  }
}

void RemoveFiles(TLibrary& object, TFileActionScope& scope, uint32_t mask) {
  if (mask == 0) return;
  Send(scope, msgkind::ProductRemove, object.Name);
  if (scope.Events) scope.Events->StepWeight("Deleting " + object.Name, 2);
  const config::TBundlePaths& paths = scope.Paths;
  if (mask & config::optflag::TopCoreFiles) {
    AddRegistrationFiles(object, kindset::Assemblies, paths.FrameworkDir(), true, scope);
    AddRegistrationFiles(object, kindset::SilverlightAssemblies, paths.SilverlightDir(), true, scope);
    AddRegistrationFiles(object, kindset::WinRTAssemblies, paths.WinRTDir(), true, scope);
  }
  if (mask & config::optflag::SourceCode) AddCopyItems(object, TMacroGroup::AllSources, true, scope);
  if (mask & config::optflag::CoreFiles) {
    const std::string tools = config::ProductFolder(paths.ToolsDir(), object.Name, scope.Suite);
    const std::string system = config::ProductFolder(paths.SystemDir(), object.Name, scope.Suite);
    const bool shared = !scope.Suite && OtherKeepsCoreFiles(object);
    if (shared) {
      // The folder stays for the others; this object's own tools leave it.
      KeepSharedFolder(tools);
      scope.Source.AddFolderRemoval(object.Name + "\\Tools", tools);
    } else {
      RemoveDirectoryLogged(object, tools, scope);
    }
    AddCopyItems(object, TMacroGroup::Core, true, scope);
    AddRegistrationFiles(object, kindset::SystemFiles, system, true, scope);
    if (shared) {
      KeepSharedFolder(system);
    } else {
      base::Log(level::Detail, "Del dir: " + system);
      RemoveDirectoryLogged(object, system, scope);
    }
  }
  if (!object.IsProduct()) return;
  const auto& product = static_cast<const TProduct&>(object);
  if (mask & config::optflag::CoreFiles)
    RemoveDirectoryLogged(object, paths.SupportDir() + object.Name + "\\", scope);
  if ((mask & config::optflag::Demos) && !product.Info.DemosName.empty() &&
      !DemosStayForGood(object.Name, ProductVersionNumber(product))) {
    if (OtherKeepsDemos(product, scope.Suite)) {
      KeepSharedFolder(DemosFolder(product, scope));
      // Outside a suite every product's demos share the folder: this
      // product's own demos leave it.
      if (!scope.Suite) scope.Source.AddFolderRemoval(object.Name + "\\Demos", DemosFolder(product, scope));
    } else
      RemoveDirectoryLogged(object, DemosFolder(product, scope), scope);
  }
}

void ProcessObject(TLibrary& object, TFileActionScope& scope, int mode) {
  if (mode != config::mode::Remove) InstallFiles(object, scope, object.InstallMask(mode));
  if (mode != config::mode::Install) RemoveFiles(object, scope, object.RemoveMask(mode));
}

void Process(config::TBundle& bundle, int mode, base::IEngineEvents* events) {
  if (!bundle.DataSource) throw std::runtime_error("The bundle " + bundle.Name + " has no data source");
  TFileActionScope scope{bundle.Paths, *bundle.DataSource, events, bundle.Libraries->Suite};
  const config::TBundlePaths& paths = bundle.Paths;
  TProduct* main = bundle.MainProduct();
  if (mode != config::mode::Remove && main) {
    if (main->WillInstall(mode, config::changekind::CoreFiles)) {
      scope.Source.AddFolder("Common\\Tools", paths.ToolsDir());
      scope.Source.AddFolder("Common\\Sources", paths.SourcesDir());
    }
    if (main->WillInstall(mode, config::changekind::Demos)) scope.Source.AddFolder("Common\\SamplesData", paths.DataDir());
  }
  for (int i = 0; i < bundle.Libraries->Count(); ++i) {
    if (bundle.Libraries->Cancelled) break;
    ProcessObject(*bundle.Libraries->Item(i), scope, mode);
  }
  if (mode == config::mode::Install || !main) return;
  if (main->WillRemove(mode, config::changekind::Demos)) {
    // The bundle's demos folder holds every product's demos, in a suite too
    // (each in its own sub-folder): it stays while another product keeps its
    // demos selected.
    if (OtherKeepsDemos(*main, false)) {
      KeepSharedFolder(paths.DemosDir());
    } else {
      base::DeleteDirectory(paths.DataDir());
      if (!DemosStayForGood(bundle.Name, bundle.Info.VersionNumber())) base::DeleteDirectory(paths.DemosDir());
    }
  }
  if (main->WillRemove(mode, config::changekind::CoreFiles)) {
    for (const std::string& folder :
         {paths.SourcesDir(), paths.BinDir(), paths.ToolsDir(), paths.SystemDir(), paths.SupportDir()})
      base::DeleteDirectory(folder);
  }
}

}  // namespace vt::actions
