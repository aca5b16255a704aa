#include "actions/assembly_cache.h"
#include "base/error_words.h"

#include <atomic>
#include <memory>
#include <vector>

#include "actions/ngen_queue.h"
#include "actions/product_files.h"
#include "base/file_operations.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "platform/platform.h"

namespace vt::actions {

namespace {

const char kHostLibrary[] = "mscoree.dll";
const char kCacheLibrary[] = "fusion.dll";
const char kRuntimeVersion[] = "v4.0.30319";

const char kChangeNotificationKey[] = "SOFTWARE\\Microsoft\\Fusion\\GACChangeNotification\\Default";
constexpr int32_t kNewerRuntime = static_cast<int32_t>(0x8013101B);
constexpr int32_t kNoCache = static_cast<int32_t>(0x80004003);  // E_POINTER

std::unique_ptr<platform::IAssemblyCache> g_cache;
std::atomic<bool> g_runtimeHost{false};

void CallFailed(const char* what, int32_t result) {
  base::Log(base::level::Value, Format("%s calling failed - %s", what, base::ResultWords(result).c_str()));
}

bool Export(bool found, const char* function) {
  if (!found) base::Log(base::level::Value, Format("%s address failed", function));
  return found;
}

}  // namespace

bool LoadAssemblyCache() {
  platform::INetRuntime& runtime = platform::Runtime();
  platform::ErrorCode loadError = runtime.LoadHostLibrary();
  if (loadError != platform::err::Success) {
    base::Log(base::level::Value, Format("%s loading failed - %s", kHostLibrary, base::ErrorCodeWords(loadError).c_str()));
    return false;
  }

  bool haveRuntime = false;
  if (Export(runtime.HostExport("CLRCreateInstance"), "CLRCreateInstance")) {
    int32_t hr = runtime.CreateMetaHost();
    if (hr != 0) {
      CallFailed("CLRCreateInstance", hr);
    } else if ((hr = runtime.GetRuntime(kRuntimeVersion)) != 0) {
      CallFailed("ICLRMetaHost.GetRuntime", hr);
    } else {
      haveRuntime = true;
    }
  }

  if (haveRuntime) {
    int32_t hr = runtime.RuntimeLoadLibrary(kCacheLibrary);
    if (hr != 0) {
      CallFailed("ICLRRuntimeInfo.LoadLibrary", hr);
      return false;
    }
  } else {
    if (!Export(runtime.HostExport("LoadLibraryShim"), "LoadLibraryShim")) return false;
    int32_t hr = runtime.LoadLibraryShim(kCacheLibrary);
    if (hr != 0) {
      CallFailed("LoadLibraryShim", hr);
      return false;
    }
  }

  if (!Export(runtime.LoadedLibraryExport("CreateAssemblyCache"), "CreateAssemblyCache")) return false;
  int32_t hr = runtime.CreateAssemblyCache(g_cache);
  if (hr != 0) {
    CallFailed("CreateAssemblyCache", hr);
    g_cache.reset();
    return false;
  }
  return g_cache != nullptr;
}

void ReleaseAssemblyCache() {
  g_cache.reset();
  if (platform::Get().runtime) platform::Runtime().Release();
}

platform::IAssemblyCache* AssemblyCache() { return g_cache.get(); }

void SetRuntimeHostFlag(bool value) { g_runtimeHost = value; }
bool RuntimeHostFlag() { return g_runtimeHost; }

int32_t InstallToCache(const std::string& path) {
  if (!g_cache) return kNoCache;
  int32_t result = g_cache->InstallAssembly(path);
  if (result == kNewerRuntime) {
    base::Log(base::level::Value, Format("Failed to istall %s assembly - not supported runtime", path.c_str()));
    return 0;
  }
  return result;
}

std::string ChangeNotificationValue(const std::string& name, const std::string& versionDir,
                                    const std::string& culture) {
  const std::string nameDir = base::ExcludeTrailingBackslash(base::ExtractFilePath(versionDir));
  const std::string cacheDir = base::ExcludeTrailingBackslash(base::ExtractFilePath(nameDir));
  const std::string v = base::ExtractFileName(versionDir);
  // v4.0_VERSION_CULTURE_TOKEN: the token is the last 16 characters.
  const size_t cut = culture.size() + 18;
  std::string version = v.size() > cut ? v.substr(0, v.size() - cut) : std::string();
  size_t underscore = version.find('_');
  if (underscore != std::string::npos) version = version.substr(underscore + 1);
  std::string value = name + "," + version + "," + culture + "," + (v.size() >= 16 ? v.substr(v.size() - 16) : v);
  const std::string cache = base::ExtractFileName(cacheDir);
  if (cache == "GAC_MSIL") value += ",msil";
  else if (cache == "GAC_32") value += ",x86";
  else if (cache == "GAC_64") value += ",x64";
  return value;
}

namespace {

// The folders a removal killed after it deleted the assembly file leaves in
// the cache's folder: version folders of `name` and `culture` that hold no
// file of that name any more. They go, with their change-notification value,
// so that a later removal finishes what the killed one began.
void RemoveLeftoverLayout(const std::string& name, const std::string& culture) {
  std::string windows;
  if (platform::Files().GetKnownFolder(platform::KnownFolder::Windows, windows) != platform::err::Success) return;
  const std::string root = base::IncludeTrailingBackslash(windows) + "Microsoft.NET\\assembly\\";
  const std::string tail = "_" + culture + "_";
  for (const char* cache : {"GAC_MSIL", "GAC_32", "GAC_64"}) {
    const std::string nameDir = root + cache + "\\" + name;
    std::vector<std::string> versions;
    base::ListDirectory(nameDir + "\\*", versions, base::listkind::Directories, true);
    bool removed = false;
    for (const std::string& versionDir : versions) {
      const std::string v = base::ExtractFileName(versionDir);
      // v4.0_VERSION_CULTURE_TOKEN, the token 16 characters long.
      if (v.size() < tail.size() + 16 + 5 || v.compare(0, 5, "v4.0_") != 0 ||
          !SameText(v.substr(v.size() - 16 - tail.size(), tail.size()), tail))
        continue;
      if (base::FileExists(versionDir + "\\" + name + ".dll") || base::FileExists(versionDir + "\\" + name + ".exe"))
        continue;
      base::DeleteDirectory(versionDir);
      removed = true;
      std::unique_ptr<platform::IRegKey> key;
      if (platform::Registry().OpenKey(kChangeNotificationKey, platform::RegAccess::ReadWrite,
                                       platform::RegView::Wide64, key) == platform::err::Success)
        key->DeleteValue(ChangeNotificationValue(name, versionDir, culture));
    }
    // The name's folder goes when it is empty, also when a killed removal
    // already took its version folders.
    if (removed || (versions.empty() && platform::Files().GetAttributes(nameDir) != platform::attr::Invalid)) {
      base::DeleteDirectoryIfEmpty(nameDir);
      base::Log(base::level::Value, Format("Directory %s deleted", nameDir.c_str()));
    }
  }
  // A removal killed after its folders went leaves the value alone: the
  // values of this name and culture whose assembly file is not in the cache
  // go too ("NAME,VERSION,CULTURE,TOKEN,ARCHITECTURE").
  std::unique_ptr<platform::IRegKey> key;
  if (platform::Registry().OpenKey(kChangeNotificationKey, platform::RegAccess::ReadWrite, platform::RegView::Wide64,
                                   key) != platform::err::Success)
    return;
  std::vector<std::string> values;
  if (key->EnumValues(values) != platform::err::Success) return;
  for (const std::string& value : values) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t comma; (comma = value.find(',', start)) != std::string::npos; start = comma + 1)
      fields.push_back(value.substr(start, comma - start));
    fields.push_back(value.substr(start));
    if (fields.size() != 5 || fields[0] != name || !SameText(fields[2], culture)) continue;
    const char* cache = SameText(fields[4], "msil") ? "GAC_MSIL" : SameText(fields[4], "x86") ? "GAC_32" : "GAC_64";
    const std::string file = root + cache + "\\" + name + "\\v4.0_" + fields[1] + "_" + fields[2] + "_" + fields[3] +
                             "\\" + name;
    if (base::FileExists(file + ".dll") || base::FileExists(file + ".exe")) continue;
    key->DeleteValue(value);
  }
}

}  // namespace

int32_t RemoveFromCache(const std::string& name, const std::string& architecture, const std::string& culture) {
  if (!g_cache) return kNoCache;
  std::string displayName = name;
  if (!culture.empty()) displayName += Format(", Culture=%s", culture.c_str());
  if (!architecture.empty() && !g_runtimeHost) displayName += Format(", processorArchitecture=%s", architecture.c_str());

  bool layoutFound = false;
  std::string versionDir, nameDir;
  uint32_t flags = 0;
  std::string file;
  if (g_cache->QueryAssemblyInfo(displayName, flags, file) == 0 && (flags & 1)) {
    versionDir = base::ExcludeTrailingBackslash(base::ExtractFilePath(file));
    nameDir = base::ExcludeTrailingBackslash(base::ExtractFilePath(versionDir));
    if (base::ExtractFileName(nameDir) == name) {
      if (platform::Files().DeleteFile(file) == platform::err::Success)
        base::Log(base::level::Value, Format("Assembly %s deleted", file.c_str()));
      layoutFound = true;
    }
  }

  uint32_t disposition = 0;
  int32_t result = g_cache->UninstallAssembly(displayName, disposition);
  if (disposition != 1 && disposition != 3)
    base::Log(base::level::Value,
              Format("Failed unistall %s assembly - %d", name.c_str(), static_cast<int>(disposition)));
  if (result == 1) result = 0;

  if (layoutFound) {
    base::DeleteDirectory(versionDir);
    base::DeleteDirectoryIfEmpty(nameDir);
    base::Log(base::level::Value, Format("Directory %s deleted", nameDir.c_str()));
    std::unique_ptr<platform::IRegKey> key;
    if (platform::Registry().OpenKey(kChangeNotificationKey, platform::RegAccess::ReadWrite,
                                     platform::RegView::Wide64, key) == platform::err::Success)
      key->DeleteValue(ChangeNotificationValue(name, versionDir, culture));
  } else {
    RemoveLeftoverLayout(name, culture);
  }
  return result;
}

// ---- The per-product pass ----

namespace {

void Send(TCacheScope& scope, uint8_t kind, const std::string& text) {
  if (scope.Events) scope.Events->Message(kind, text);
}

}  // namespace

void UpdateCacheEntry(config::TLibrary& product, const std::string& pathOrName, const std::string& architecture,
                      bool remove, const std::string& culture, TCacheScope& scope) {
  (void)product;
  const std::string fileName = base::ExtractFileName(pathOrName);
  Send(scope, base::msgkind::AssemblyCache, fileName);
  int32_t result = remove ? RemoveFromCache(pathOrName, architecture, culture) : InstallToCache(pathOrName);
  if (result != 0)
    base::ReportError(Format("Cannot modify the Global Assembly Cache for %s", fileName.c_str()) + " - " +
                      base::ResultWords(result));
}

void RegisterAssembly(config::TLibrary& product, const std::string& path, const std::string& architecture,
                      const std::string& ngenPath, const std::string& ngenQueue, int kind, int mode,
                      const std::string& culture, TCacheScope& scope) {
  // Native images only for main assemblies, never for satellite resources.
  const bool ngen = culture.empty() && !ngenPath.empty() && !ngenQueue.empty();
  TNgenQueue* queue = TNgenQueue::Current();
  if (product.WillInstall(mode, kind)) {
    UpdateCacheEntry(product, path, architecture, false, culture, scope);
    if (ngen && queue)
      queue->Add(Format("install \"%s\" /NoDependencies /Version:v4.0.30319 /queue:%s /nologo", path.c_str(),
                        ngenQueue.c_str()));
  } else if (product.WillRemove(mode, kind)) {
    if (ngen && queue) queue->Add(Format("uninstall \"%s\" /nologo", path.c_str()));
    UpdateCacheEntry(product, base::FileNameWithoutExtension(path), architecture, true, culture, scope);
  }
}

void UpdateAssemblyCacheForKinds(config::TLibrary& product, TKindSet kinds, int kind, int mode,
                                 const std::string& architecture, const std::string& defaultDir, TCacheScope& scope) {
  if (!product.WillInstall(mode, kind) && !product.WillRemove(mode, kind)) return;
  std::vector<const config::TRegistrationItem*> items;
  for (const config::TRegistrationItem& item : product.Registrations)
    if (kinds & KindBit(item.Kind)) items.push_back(&item);
  if (items.empty()) return;
  if (scope.Events) scope.Events->StepWeight("UpdateAssemblyCache", 1);
  if (scope.Counting) return;
  for (const config::TRegistrationItem* item : items) {
    std::string dir;
    bool mapped = false;
    for (const config::TCopyItem& copy : product.Mapping) {
      if (copy.Source == item->FileName) {
        dir = scope.Paths.CopyDestination(copy, product.Name, scope.Suite);
        mapped = true;
        break;
      }
    }
    if (!mapped) dir = item->Design ? base::CombinePath(defaultDir, "Design") : defaultDir;
    const std::string path = base::CombinePath(dir, base::ExtractFileName(item->FileName));
    RegisterAssembly(product, path, architecture, scope.NgenPath, item->Ngen, kind, mode, std::string(), scope);
    for (const std::string& culture : SplitCultures(item->Locales)) {
      const std::string satellite = base::IncludeTrailingBackslash(base::ExtractFilePath(path)) + culture + "\\" +
                                    base::FileNameWithoutExtension(path) + ".resources.dll";
      RegisterAssembly(product, satellite, architecture, std::string(), std::string(), kind, mode, culture, scope);
    }
  }
}

void UpdateAssemblyCache(config::TLibrary& product, const std::string& architecture, int mode, TCacheScope& scope) {
  UpdateAssemblyCacheForKinds(product, kindset::Assemblies, config::changekind::TopCoreFiles, mode, architecture,
                              scope.Paths.FrameworkDir(), scope);
  UpdateAssemblyCacheForKinds(product, KindBit(config::TRegistrationKind::CustomAssembly),
                              config::changekind::CoreFiles, mode, architecture,
                              config::ProductFolder(scope.Paths.SystemDir(), product.Name, scope.Suite), scope);
}

}  // namespace vt::actions

namespace vt::actions {

void UpdateAssemblyCache(config::TBundle& bundle, const std::string& architecture, int mode,
                         base::IEngineEvents* events, bool counting, const std::string& ngenPath) {
  TCacheScope scope{bundle.Paths, bundle.Libraries->Suite, events, counting, ngenPath};
  for (int i = 0; i < bundle.Libraries->Count(); ++i)
    UpdateAssemblyCache(*bundle.Libraries->Item(i), architecture, mode, scope);
}

}  // namespace vt::actions
