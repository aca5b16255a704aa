/*
 * Answers a setup program's .NET hosting calls from the files and folders of a host machine,
 * without running any managed code. HostNetRuntime keeps a chain of state under one mutex: the
 * host library leads to the meta host and a runtime folder, the folder to the hosting flags, and
 * those to the kept wizard bytes that CreateUi hands to the factory. HostAssemblyCache works apart
 * from that state: it installs, finds and deletes assemblies directly in the cache folder tree,
 * whose folder names are its only index.
 */
#include "platform/host/host_runtime.h"

#include <algorithm>
#include <vector>

#include "platform/common/cli_metadata.h"
#include "platform/host/host_platform.h"

namespace vt::host {

namespace {

using platform::FindData;
namespace attr = platform::attr;

// Used by LoadLibraryShim, which has no version argument; GetRuntime takes its version from the
// caller.
const char kRuntimeVersion[] = "v4.0.30319";
const char kCacheLibrary[] = "fusion.dll";
const char kChangeNotificationKey[] = "SOFTWARE\\Microsoft\\Fusion\\GACChangeNotification\\Default";

// Strips spaces and tabs only; text made of nothing else gives an empty string.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Keeps empty parts, so "a__b" split at '_' gives "a", "" and "b". There is at least one part even
// for empty text, which lets ParseDisplayName read parts[0] unchecked.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool IsFile(platform::IFileSystem& files, const std::string& path) {
  uint32_t a = files.GetAttributes(path);
  return a != attr::Invalid && !(a & attr::Directory);
}

// The test for Invalid is needed as well: Windows marks a missing path with all bits set, which
// would pass the directory test by itself.
bool IsFolder(platform::IFileSystem& files, const std::string& path) {
  uint32_t a = files.GetAttributes(path);
  return a != attr::Invalid && (a & attr::Directory);
}

// The sub-folders of `folder` (without "." and "..") whose names match `mask`.
std::vector<std::string> SubFolders(platform::IFileSystem& files, const std::string& folder, const std::string& mask) {
  std::vector<FindData> entries;
  std::vector<std::string> names;
  // The mask is appended as it is, so `folder` must end with a backslash. A failed search counts
  // as no sub-folders.
  if (files.FindFiles(folder + mask, entries) != platform::err::Success) return names;
  for (const auto& e : entries) {
    if ((e.attributes & attr::Directory) && e.name != "." && e.name != "..") names.push_back(e.name);
  }
  return names;
}

// "1.10.0.0" above "1.9.0.0": numbers compared part by part.
bool VersionLess(const std::string& a, const std::string& b) {
  auto pa = Split(a, '.'), pb = Split(b, '.');
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    unsigned long x = i < pa.size() ? std::strtoul(pa[i].c_str(), nullptr, 10) : 0;
    unsigned long y = i < pb.size() ? std::strtoul(pb[i].c_str(), nullptr, 10) : 0;
    if (x != y) return x < y;
  }
  return false;
}

// An assembly's display name: "Name, Version=1.0.0.0, Culture=neutral,
// PublicKeyToken=0123456789abcdef, processorArchitecture=MSIL"; every part
// after the name is optional.
struct DisplayName {
  std::string name;
  // These flags tell a part that was left out, which matches anything, from one given as "neutral"
  // or "null", which is stored empty and matches only an empty field.
  bool hasVersion = false, hasCulture = false, hasToken = false;
  std::string version, culture, token;
  std::vector<std::string> caches;  // the GAC_* folders to look in
};

// False for an empty name or a part without '=', which includes the empty part after a trailing
// comma. Unknown keys are ignored, and when a key is repeated the last one counts.
bool ParseDisplayName(const std::string& text, DisplayName& out) {
  auto parts = Split(text, ',');
  out.name = Trim(parts[0]);
  if (out.name.empty()) return false;
  // Without an architecture all three caches are searched, in this order; QueryAssemblyInfo keeps
  // the earlier one when versions tie.
  out.caches = {"GAC_MSIL", "GAC_32", "GAC_64"};
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string part = Trim(parts[i]);
    size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    std::string key = Trim(part.substr(0, eq)), value = Trim(part.substr(eq + 1));
    if (EqualNoCase(key, "Version")) {
      out.hasVersion = true, out.version = value;
    } else if (EqualNoCase(key, "Culture")) {
      out.hasCulture = true, out.culture = EqualNoCase(value, "neutral") ? "" : value;
    } else if (EqualNoCase(key, "PublicKeyToken")) {
      out.hasToken = true, out.token = EqualNoCase(value, "null") ? "" : value;
    } else if (EqualNoCase(key, "processorArchitecture")) {
      if (EqualNoCase(value, "msil")) out.caches = {"GAC_MSIL"};
      else if (EqualNoCase(value, "x86")) out.caches = {"GAC_32"};
      else if (EqualNoCase(value, "amd64") || EqualNoCase(value, "x64")) out.caches = {"GAC_64"};
      else out.caches.clear();  // no cache of that architecture: nothing matches
    }
  }
  return true;
}

class HostAssemblyCache : public platform::IAssemblyCache {
 public:
  explicit HostAssemblyCache(Machine& machine) : files_(machine, "C:\\"), registry_(machine) {}

  // All checks on the assembly come before the first folder is created, so a refused file leaves
  // nothing in the cache.
  int32_t InstallAssembly(const std::string& path) override {
    std::vector<uint8_t> bytes;
    if (platform::ErrorCode e = ReadWhole(path, bytes)) return hresult::FromWin32(e);
    auto id = cli::ReadAssemblyIdentity(bytes.data(), bytes.size());
    if (!id) return hresult::BadImageFormat;
    // For "v4.0.30319" the number is read from after the 'v' up to the first dot, giving 4. Text
    // without the 'v' gives 0 and is refused below as an older runtime.
    unsigned long major = id->runtimeVersion.size() > 1 && id->runtimeVersion[0] == 'v'
                              ? std::strtoul(id->runtimeVersion.c_str() + 1, nullptr, 10)
                              : 0;
    if (major > 4) return hresult::NewerRuntime;
    if (major < 4) return hresult::NotImplemented;  // the older runtimes' cache is not kept
    if (id->publicKeyToken.empty()) return hresult::PrivateAssembly;
    size_t slash = path.find_last_of("\\/:");
    std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    // The last dot splits the name, so "My.Lib.dll" becomes "My.Lib" and ".dll" and the dots
    // inside an assembly name survive.
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || !EqualNoCase(fileName.substr(0, dot), id->name)) return hresult::InvalidName;
    std::string extension = fileName.substr(dot);
    if (!EqualNoCase(extension, ".dll") && !EqualNoCase(extension, ".exe")) return hresult::InvalidName;

    std::string cache = CacheOf(id->architecture);
    std::string nameFolder = std::string(HostNetRuntime::kCacheFolder) + cache + "\\" + id->name;
    std::string versionFolder =
        nameFolder + "\\v4.0_" + id->VersionText() + "_" + id->culture + "_" + id->publicKeyToken;
    // Parents come before children. A folder that exists is accepted, so several versions can
    // share a name folder and an assembly can be installed again.
    for (const std::string& folder : {std::string(HostNetRuntime::kCacheFolder) + cache, nameFolder, versionFolder}) {
      platform::ErrorCode e = files_.CreateDirectory(folder);
      if (e != platform::err::Success && e != platform::err::AlreadyExists) return hresult::FromWin32(e);
    }
    if (platform::ErrorCode e = files_.CopyFile(path, versionFolder + "\\" + id->name + extension))
      return hresult::FromWin32(e);

    // The change notification the runtime's native image service reads.
    std::unique_ptr<platform::IRegKey> key;
    // The file is in place by now, so a key that can't be created doesn't fail the installation.
    if (registry_.CreateKey(kChangeNotificationKey, platform::RegView::Wide64, key) == platform::err::Success) {
      std::string value = id->name + "," + id->VersionText() + "," + id->culture + "," + id->publicKeyToken + "," +
                          ChangeSuffix(cache);
      key->SetValue(value, platform::RegValue::Binary(std::vector<uint8_t>(8, 0)));
    }
    return hresult::Ok;
  }

  // Takes the highest version among the matches. The first match is accepted as it is, since there
  // is no version to compare with yet; later ones must be strictly higher.
  int32_t QueryAssemblyInfo(const std::string& displayName, uint32_t& flags, std::string& path) override {
    flags = 0;
    path.clear();
    DisplayName wanted;
    if (!ParseDisplayName(displayName, wanted)) return hresult::InvalidArg;
    std::string bestVersion;
    for (const auto& entry : Find(wanted)) {
      if (path.empty() || VersionLess(bestVersion, entry.version)) path = entry.file, bestVersion = entry.version;
    }
    if (path.empty()) return hresult::FileNotFound;
    flags = 1;  // installed
    return hresult::Ok;
  }

  // Removes all matches, so a display name without a version takes every version in every cache
  // searched. The first error ends the loop, and entries deleted before it stay deleted.
  int32_t UninstallAssembly(const std::string& displayName, uint32_t& disposition) override {
    disposition = 0;
    DisplayName wanted;
    if (!ParseDisplayName(displayName, wanted)) return hresult::InvalidArg;
    auto found = Find(wanted);
    if (found.empty()) {
      disposition = 3;  // already uninstalled
      return hresult::False;
    }
    for (const auto& entry : found) {
      platform::ErrorCode e = DeleteFolder(entry.versionFolder);
      if (e != platform::err::Success) {
        disposition = 2;  // still in use
        return hresult::FromWin32(e);
      }
      // The result is ignored on purpose of the loop: another version may still be in the name
      // folder, and that is no failure.
      files_.RemoveDirectory(entry.nameFolder);  // only when empty
    }
    disposition = 1;  // uninstalled
    return hresult::Ok;
  }

 private:
  // Both folders are stored without a trailing backslash; `version` is the text from the folder
  // name.
  struct Entry {
    std::string nameFolder, versionFolder, file, version;
  };

  // The installed entries (the version folder holds NAME.dll or NAME.exe) the display name matches.
  std::vector<Entry> Find(const DisplayName& wanted) {
    std::vector<Entry> found;
    for (const auto& cache : wanted.caches) {
      std::string cacheFolder = std::string(HostNetRuntime::kCacheFolder) + cache + "\\";
      // Listing the folders and comparing names, instead of building the path, ignores letter case
      // and gives `name` the spelling used on disk.
      for (const auto& name : SubFolders(files_, cacheFolder, "*")) {
        if (!EqualNoCase(name, wanted.name)) continue;
        std::string nameFolder = cacheFolder + name;
        for (const auto& folder : SubFolders(files_, nameFolder + "\\", "v4.0_*")) {
          auto fields = Split(folder, '_');  // v4.0, version, culture, token
          // An underscore inside a field would give more than four parts; such a folder is passed
          // over.
          if (fields.size() != 4) continue;
          if (wanted.hasVersion && !EqualNoCase(fields[1], wanted.version)) continue;
          if (wanted.hasCulture && !EqualNoCase(fields[2], wanted.culture)) continue;
          if (wanted.hasToken && !EqualNoCase(fields[3], wanted.token)) continue;
          std::string versionFolder = nameFolder + "\\" + folder;
          for (const char* extension : {".dll", ".exe"}) {
            std::string file = versionFolder + "\\" + name + extension;
            if (IsFile(files_, file)) {
              found.push_back({nameFolder, versionFolder, file, fields[1]});
              // One entry per version folder, even if it holds both files; a second would make
              // UninstallAssembly delete the same folder twice.
              break;
            }
          }
        }
      }
    }
    return found;
  }

  // Empties the folder depth first, because Windows removes only empty directories. Stops at the
  // first error, leaving the rest in place.
  platform::ErrorCode DeleteFolder(const std::string& folder) {
    std::vector<FindData> entries;
    files_.FindFiles(folder + "\\*", entries);
    for (const auto& e : entries) {
      // Following ".." would carry the deletion up into the parent folder.
      if (e.name == "." || e.name == "..") continue;
      std::string path = folder + "\\" + e.name;
      platform::ErrorCode error = (e.attributes & attr::Directory) ? DeleteFolder(path) : files_.DeleteFile(path);
      if (error != platform::err::Success) return error;
    }
    return files_.RemoveDirectory(folder);
  }

  // Anything but these two exact spellings, an empty architecture included, goes to GAC_MSIL.
  static std::string CacheOf(const std::string& architecture) {
    if (architecture == "x86") return "GAC_32";
    if (architecture == "amd64") return "GAC_64";
    return "GAC_MSIL";
  }
  // Works from the cache folder, not the architecture: an "amd64" assembly is recorded as "x64".
  static std::string ChangeSuffix(const std::string& cache) {
    if (cache == "GAC_32") return "x86";
    if (cache == "GAC_64") return "x64";
    return "msil";
  }

  platform::ErrorCode ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    std::unique_ptr<platform::IFile> file;
    platform::ErrorCode e = files_.OpenFile(path, platform::FileAccess::Read, platform::share::Read,
                                            platform::FileDisposition::OpenExisting, file);
    if (e != platform::err::Success) return e;
    int64_t size = 0;
    if ((e = file->GetSize(size)) != platform::err::Success) return e;
    // Files above 1 GiB are refused before the buffer is allocated.
    if (size > (int64_t(1) << 30)) return platform::err::NotEnoughMemory;
    bytes.resize(size_t(size));
    size_t at = 0;
    while (at < bytes.size()) {
      uint32_t done = 0;
      // Reads at most 1 MiB at a time, so the count fits in 32 bits; a file of 2.5 MiB takes at
      // least three reads.
      uint32_t want = uint32_t(std::min<size_t>(bytes.size() - at, 1u << 20));
      if ((e = file->Read(bytes.data() + at, want, done)) != platform::err::Success) return e;
      if (done == 0) break;
      at += done;
    }
    // Drops the unread tail when the file ended before the size reported.
    bytes.resize(at);
    return platform::err::Success;
  }

  HostFileSystem files_;
  HostRegistry registry_;
};

}  // namespace

HostNetRuntime::HostNetRuntime(Machine& machine) : machine_(machine), files_(machine, "C:\\") {}

// Only checks that the file exists; nothing is loaded. Once set, hostLoaded_ stays set until
// Release, even if a later call fails.
platform::ErrorCode HostNetRuntime::LoadHostLibrary() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string system;
  if (files_.GetKnownFolder(platform::KnownFolder::System, system) != platform::err::Success ||
      !IsFile(files_, system + "\\mscoree.dll"))
    return platform::err::ModNotFound;
  hostLoaded_ = true;
  return platform::err::Success;
}

bool HostNetRuntime::HostExport(const std::string& function) {
  std::lock_guard<std::mutex> guard(mutex_);
  return hostLoaded_ && (function == "CLRCreateInstance" || function == "LoadLibraryShim");
}

int32_t HostNetRuntime::CreateMetaHost() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!hostLoaded_) return hresult::ProcNotFound;
  metaHost_ = true;
  return hresult::Ok;
}

int32_t HostNetRuntime::GetRuntime(const std::string& version) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Cleared before the checks, so after a failed call the folder of an earlier runtime can't be
  // used by mistake.
  runtimeFolder_.clear();
  if (!metaHost_) return hresult::Pointer;
  std::string folder = std::string(kFrameworkFolder) + version + "\\";
  // An empty version would name the Framework folder itself, so it is refused separately.
  if (version.empty() || version.find_first_of("\\/") != std::string::npos || !IsFolder(files_, folder))
    return hresult::ShimRuntime;
  runtimeFolder_ = folder;
  return hresult::Ok;
}

// The caller must hold mutex_, and `folder` must end with a backslash. On failure loaded_ keeps
// the library loaded before.
int32_t HostNetRuntime::LoadFrom(const std::string& folder, const std::string& name) {
  if (!IsFolder(files_, folder)) return hresult::ShimRuntime;
  if (name.empty() || name.find_first_of("\\/") != std::string::npos || !IsFile(files_, folder + name))
    return hresult::ModNotFound;
  loaded_ = folder + name;
  return hresult::Ok;
}

int32_t HostNetRuntime::RuntimeLoadLibrary(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (runtimeFolder_.empty()) return hresult::Pointer;
  return LoadFrom(runtimeFolder_, name);
}

// Needs only the host library, not a runtime from GetRuntime.
int32_t HostNetRuntime::LoadLibraryShim(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!hostLoaded_) return hresult::ProcNotFound;
  return LoadFrom(std::string(kFrameworkFolder) + kRuntimeVersion + "\\", name);
}

// Only the library loaded last counts: loading another one after fusion.dll makes this false
// again.
bool HostNetRuntime::LoadedLibraryExport(const std::string& function) {
  std::lock_guard<std::mutex> guard(mutex_);
  size_t slash = loaded_.rfind('\\');
  return !loaded_.empty() && EqualNoCase(loaded_.substr(slash + 1), kCacheLibrary) &&
         function == "CreateAssemblyCache";
}

int32_t HostNetRuntime::CreateAssemblyCache(std::unique_ptr<platform::IAssemblyCache>& cache) {
  cache.reset();
  // mutex_ must not be held here, because LoadedLibraryExport locks it and a std::mutex can't be
  // locked twice by one thread.
  if (!LoadedLibraryExport("CreateAssemblyCache")) return hresult::ProcNotFound;
  cache = MakeHostAssemblyCache(machine_);
  return hresult::Ok;
}

namespace {
// Built on first use, so SetUiFactory also works during static initialisation. All runtimes in the
// process share this one factory.
UiFactory& TheUiFactory() {
  static UiFactory factory;
  return factory;
}
}  // namespace

void SetUiFactory(UiFactory factory) { TheUiFactory() = std::move(factory); }

// GetRuntime must have succeeded first. The flag is not cleared by Release, so the hosting steps
// after it keep working.
int32_t HostNetRuntime::GetCorRuntimeHost() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (runtimeFolder_.empty()) return hresult::Pointer;
  corHost_ = true;
  return hresult::Ok;
}

int32_t HostNetRuntime::StartHost() {
  std::lock_guard<std::mutex> guard(mutex_);
  return corHost_ ? hresult::Ok : hresult::Pointer;
}

int32_t HostNetRuntime::GetDefaultDomain() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!corHost_) return hresult::Pointer;
  domain_ = true;
  return hresult::Ok;
}

int32_t HostNetRuntime::LoadAssembly(const std::vector<uint8_t>& image) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!domain_) return hresult::Pointer;
  if (!TheUiFactory()) return hresult::BadImageFormat;
  assembly_ = image;
  // A flag of its own, since an empty image also counts as loaded. A later image replaces the
  // earlier one.
  assemblyLoaded_ = true;
  return hresult::Ok;
}

int32_t HostNetRuntime::CreateUi(const std::string& typeName, std::unique_ptr<platform::ITransferToUI>& ui) {
  ui.reset();
  std::vector<uint8_t> assembly;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!assemblyLoaded_) return hresult::Pointer;
    // Copied under the lock so the factory can run without it; a factory that calls back into this
    // runtime would otherwise deadlock.
    assembly = assembly_;
  }
  // Calling an empty std::function throws, so a factory that isn't set gives null and ends as
  // TypeLoad.
  ui = TheUiFactory() ? TheUiFactory()(assembly) : nullptr;
  return ui ? hresult::Ok : hresult::TypeLoad;
}

// Takes back the loading steps, so LoadHostLibrary, CreateMetaHost and GetRuntime are needed again
// before the next runtime load. The kept wizard bytes stay, and CreateUi still works.
void HostNetRuntime::Release() {
  std::lock_guard<std::mutex> guard(mutex_);
  hostLoaded_ = metaHost_ = false;
  runtimeFolder_.clear();
  loaded_.clear();
}

std::unique_ptr<platform::IAssemblyCache> MakeHostAssemblyCache(Machine& machine) {
  return std::make_unique<HostAssemblyCache>(machine);
}

}  // namespace vt::host

namespace vt::platform {

// Programs with a HostPlatform use the runtime over its machine; this one
// plays the default machine for code that has none.
INetRuntime* CreateNetRuntime() {
  // The runtime refers to the machine, so the machine is declared first and destroyed last.
  // Callers share one static object and must not delete it.
  static host::Machine machine(host::DefaultMachineDirectory());
  static host::HostNetRuntime runtime(machine);
  return &runtime;
}

}  // namespace vt::platform
