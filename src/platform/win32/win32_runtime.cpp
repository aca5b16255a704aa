// The .NET runtime as Windows gives it: mscoree.dll, the v4 runtime's loader
// and the fusion assembly cache. Each operation is one system call.
#include <windows.h>

#include <fusion.h>

#include <mutex>

#include "platform/win32/clr_host.h"
#include "platform/win32/clr_hosting.h"
#include "platform/win32/system_libraries.h"
#include "platform/win32/win32_services.h"

namespace vt::platform {

namespace {

using win32::Narrow;
using win32::Widen;
using CreateAssemblyCacheFn = HRESULT(WINAPI*)(::IAssemblyCache** cache, DWORD reserved);

// The bits pass unchanged, so a failure is a negative number: E_POINTER, 0x80004003, becomes
// -2147467261.
int32_t Result(HRESULT hr) { return static_cast<int32_t>(hr); }

// Takes over the one reference that CreateAssemblyCache received and gives it back in the
// destructor. It does not hold the library the object lives in, so it has to be gone before the
// runtime object frees or replaces that library.
class Win32AssemblyCache : public IAssemblyCache {
 public:
  explicit Win32AssemblyCache(::IAssemblyCache* cache) : cache_(cache) {}
  ~Win32AssemblyCache() override { cache_->Release(); }

  int32_t InstallAssembly(const std::string& path) override {
    return Result(cache_->InstallAssembly(0, Widen(path).c_str(), nullptr));
  }

  int32_t QueryAssemblyInfo(const std::string& displayName, uint32_t& flags, std::string& path) override {
    wchar_t buffer[MAX_PATH + 1] = {};
    ASSEMBLY_INFO info = {};
    info.cbAssemblyInfo = 0;
    info.pszCurrentAssemblyPathBuf = buffer;
    // One less than the array holds, which leaves room for the NUL written after the call. The
    // path is therefore terminated even if the buffer was filled to its limit.
    info.cchBuf = MAX_PATH;
    HRESULT hr = cache_->QueryAssemblyInfo(0, Widen(displayName).c_str(), &info);
    // Both outputs are written on failure too: what the call left untouched reads as flags 0 and
    // an empty path, so the result has to be checked first.
    flags = info.dwAssemblyFlags;
    buffer[MAX_PATH] = 0;
    path = Narrow(buffer);
    return Result(hr);
  }

  int32_t UninstallAssembly(const std::string& displayName, uint32_t& disposition) override {
    ULONG result = 0;
    HRESULT hr = cache_->UninstallAssembly(0, Widen(displayName).c_str(), nullptr, &result);
    disposition = result;
    return Result(hr);
  }

 private:
  ::IAssemblyCache* cache_;
};

class Win32NetRuntime : public INetRuntime {
 public:
  // Process-wide: what is still held at exit goes with the process, rather
  // than calling into libraries that may already be shutting down.
  ~Win32NetRuntime() override = default;

  ErrorCode LoadHostLibrary() override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (host_) return err::Success;
    host_ = win32::LoadSystemLibrary(L"mscoree.dll");
    return host_ ? err::Success : win32::LastErrorOr(err::ModNotFound);
  }

  bool HostExport(const std::string& function) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return host_ && ::GetProcAddress(host_, function.c_str()) != nullptr;
  }

  int32_t CreateMetaHost() override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto create = host_ ? reinterpret_cast<win32::clr::CLRCreateInstanceFn>(
                              reinterpret_cast<void*>(::GetProcAddress(host_, "CLRCreateInstance")))
                        : nullptr;
    // The same code, 0x8007007F, stands for a host library that is not loaded and for one without
    // the export.
    if (!create) return Result(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    // The old object goes before the new one is asked for, so a failed call leaves none, and
    // GetRuntime then answers E_POINTER.
    if (metaHost_) metaHost_->Release(), metaHost_ = nullptr;
    void* instance = nullptr;
    HRESULT hr = create(win32::clr::CLSID_CLRMetaHost, win32::clr::IID_ICLRMetaHost, &instance);
    if (hr == S_OK) metaHost_ = static_cast<win32::clr::ICLRMetaHost*>(instance);
    return Result(hr);
  }

  int32_t GetRuntime(const std::string& version) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!metaHost_) return Result(E_POINTER);
    // As with the meta host, a failed request leaves no runtime behind, not the one of an earlier
    // version.
    if (runtime_) runtime_->Release(), runtime_ = nullptr;
    void* instance = nullptr;
    HRESULT hr = metaHost_->GetRuntime(Widen(version).c_str(), win32::clr::IID_ICLRRuntimeInfo, &instance);
    if (hr == S_OK) runtime_ = static_cast<win32::clr::ICLRRuntimeInfo*>(instance);
    return Result(hr);
  }

  int32_t RuntimeLoadLibrary(const std::string& name) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!runtime_) return Result(E_POINTER);
    HMODULE module = nullptr;
    HRESULT hr = runtime_->LoadRuntimeLibrary(Widen(name).c_str(), &module);
    if (hr == S_OK) Keep(module);
    return Result(hr);
  }

  // Needs no meta host or runtime: the export of the host library does the loading. The null
  // second argument names no version. The result goes to the same place as that of
  // RuntimeLoadLibrary and replaces it.
  int32_t LoadLibraryShim(const std::string& name) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto shim = host_ ? reinterpret_cast<win32::clr::LoadLibraryShimFn>(
                            reinterpret_cast<void*>(::GetProcAddress(host_, "LoadLibraryShim")))
                      : nullptr;
    if (!shim) return Result(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    HMODULE module = nullptr;
    HRESULT hr = shim(Widen(name).c_str(), nullptr, nullptr, &module);
    if (hr == S_OK) Keep(module);
    return Result(hr);
  }

  bool LoadedLibraryExport(const std::string& function) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return loaded_ && ::GetProcAddress(loaded_, function.c_str()) != nullptr;
  }

  int32_t CreateAssemblyCache(std::unique_ptr<IAssemblyCache>& cache) override {
    std::lock_guard<std::mutex> guard(mutex_);
    cache.reset();
    auto create = loaded_ ? reinterpret_cast<CreateAssemblyCacheFn>(
                                reinterpret_cast<void*>(::GetProcAddress(loaded_, "CreateAssemblyCache")))
                          : nullptr;
    if (!create) return Result(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    ::IAssemblyCache* object = nullptr;
    HRESULT hr = create(&object, 0);
    // The wrapper is made just for S_OK with an object. An object that arrives with any other code
    // is released here, since nobody else would hold it.
    if (hr == S_OK && object) {
      cache = std::make_unique<Win32AssemblyCache>(object);
    } else if (object) {
      object->Release();
    }
    return Result(hr);
  }

  int32_t GetCorRuntimeHost() override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!runtime_) return Result(E_POINTER);
    HRESULT hr = hosting_.GetCorRuntimeHost(runtime_);
    // Pinned while the lock is held, so that Release cannot drop the last reference to the host
    // library in between.
    if (SUCCEEDED(hr)) PinHostLibrary();
    return Result(hr);
  }

  int32_t StartHost() override {
    std::lock_guard<std::mutex> guard(mutex_);
    // This step and the three hosting steps after it do not look at runtime_; they rest on what
    // hosting_ itself holds, which Release does not touch.
    return Result(hosting_.StartHost());
  }

  int32_t GetDefaultDomain() override {
    std::lock_guard<std::mutex> guard(mutex_);
    return Result(hosting_.GetDefaultDomain());
  }

  int32_t LoadAssembly(const std::vector<uint8_t>& image) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return Result(hosting_.LoadAssembly(image));
  }

  int32_t CreateUi(const std::string& typeName, std::unique_ptr<ITransferToUI>& ui) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return Result(hosting_.CreateUi(typeName, ui));
  }

  void Release() override {
    std::lock_guard<std::mutex> guard(mutex_);
    // The wizard's hosting objects hold references of their own (and the
    // host library pinned), so they outlive what is dropped here.
    if (runtime_) runtime_->Release(), runtime_ = nullptr;
    // The COM objects go before the libraries, because their code lives there: releasing one after
    // FreeLibrary could call into unmapped memory.
    if (metaHost_) metaHost_->Release(), metaHost_ = nullptr;
    if (loaded_) ::FreeLibrary(loaded_), loaded_ = nullptr;
    if (host_) ::FreeLibrary(host_), host_ = nullptr;
  }

 private:
  // The library that the next export lookup and CreateAssemblyCache use; a
  // second load of the same library drops the extra reference.
  void Keep(HMODULE module) {
    // The new module is already loaded at this point. For the same library the count goes from 2
    // to 1, so it stays mapped throughout.
    if (loaded_) ::FreeLibrary(loaded_);
    loaded_ = module;
  }

  // Once the runtime is hosted the host library stays for the process: its
  // objects live in it, whatever Release does with the loader's reference.
  void PinHostLibrary() {
    if (!hostPinned_ && host_) hostPinned_ = win32::LoadSystemLibrary(L"mscoree.dll");
  }

  std::mutex mutex_;
  HMODULE host_ = nullptr;
  HMODULE loaded_ = nullptr;
  win32::clr::ICLRMetaHost* metaHost_ = nullptr;
  win32::clr::ICLRRuntimeInfo* runtime_ = nullptr;
  // The wizard's hosting: never released (the runtime is never unloaded).
  HMODULE hostPinned_ = nullptr;
  // Allocated with new and held by reference, so no destructor runs for it when the static runtime
  // object is destroyed at exit.
  win32::ClrHosting& hosting_ = *new win32::ClrHosting;
};

}  // namespace

// The object is built on the first call and shared by later ones; the caller gets a pointer it
// must not delete.
INetRuntime* CreateNetRuntime() {
  static Win32NetRuntime runtime;
  return &runtime;
}

}  // namespace vt::platform
