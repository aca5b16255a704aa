// The runtime host library of the test machine: CLRCreateInstance gives a
// meta host whose only runtime is v4.0.30319, living in the Windows folder's
// Microsoft.NET\Framework64 (Framework for 32-bit programs) \v4.0.30319\;
// that runtime and LoadLibraryShim load libraries from its folder. The
// runtime's COR runtime host runs the scripted wizard (test_runtime_host.cpp).
#include <windows.h>

#include <string>

#include "platform/win32/clr_host.h"
#include "wizard_com.h"

namespace {

using namespace vt::win32::clr;

// This one string drives the whole library: RuntimeFolder builds its path from it,
// GetVersionString reports it, and GetRuntime and LoadLibraryShim compare requests with it,
// ignoring case. Changing it moves all of them together.
const wchar_t kVersion[] = L"v4.0.30319";

// Gives the folder with a trailing backslash so that a file name can be appended directly. In a
// 64-bit build with the Windows folder C:\Windows it is
// C:\Windows\Microsoft.NET\Framework64\v4.0.30319\.
std::wstring RuntimeFolder() {
  wchar_t windows[MAX_PATH];
  UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
  // Zero means failure, and a value of MAX_PATH or more means the buffer was too small; in both
  // cases the buffer holds no usable path, and the empty result makes RuntimeInstalled answer
  // false.
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(windows) + (sizeof(void*) == 8 ? L"\\Microsoft.NET\\Framework64\\" : L"\\Microsoft.NET\\Framework\\") +
         kVersion + L"\\";
}

// Looks at the disk on each call and keeps no result, so the answer follows the folder as it comes
// and goes. A plain file of that name does not count.
bool RuntimeInstalled() {
  DWORD a = ::GetFileAttributesW(RuntimeFolder().c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

HRESULT LoadFromRuntime(LPCWSTR name, HMODULE* module) {
  if (!name || !module) return E_POINTER;
  *module = nullptr;
  // Tested before the load so that an absent runtime is reported with the runtime's own error
  // code, distinct from a library missing in an existing folder.
  if (!RuntimeInstalled()) return CLR_E_SHIM_RUNTIME;
  *module = ::LoadLibraryW((RuntimeFolder() + name).c_str());
  if (*module) return S_OK;
  DWORD e = ::GetLastError();
  // The fallback matters because HRESULT_FROM_WIN32(0) is S_OK, which would report success with a
  // null module.
  return HRESULT_FROM_WIN32(e ? e : ERROR_MOD_NOT_FOUND);
}

// Objects of the process's lifetime: reference counts do not matter.
template <class Interface>
class Static : public Interface {
 public:
  explicit Static(const IID& iid) : iid_(iid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // The object has a single interface base, so one address serves for both IUnknown and the
    // named interface. No AddRef is needed, since the count is constant.
    if (riid == IID_IUnknown || riid == iid_) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

 private:
  IID iid_;
};

class RuntimeInfo : public Static<ICLRRuntimeInfo> {
 public:
  RuntimeInfo() : Static(IID_ICLRRuntimeInfo) {}
  HRESULT STDMETHODCALLTYPE GetVersionString(LPWSTR buffer, DWORD* length) override { return Copy(kVersion, buffer, length); }
  HRESULT STDMETHODCALLTYPE GetRuntimeDirectory(LPWSTR buffer, DWORD* length) override {
    return Copy(RuntimeFolder(), buffer, length);
  }
  HRESULT STDMETHODCALLTYPE IsLoaded(HANDLE, BOOL* loaded) override { return Flag(loaded, FALSE); }
  HRESULT STDMETHODCALLTYPE LoadErrorString(UINT, LPWSTR, DWORD*, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LoadRuntimeLibrary(LPCWSTR name, HMODULE* module) override {
    return LoadFromRuntime(name, module);
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeProcAddress(LPCSTR, LPVOID*) override { return E_NOTIMPL; }
  // Hands the request on to the COR runtime host, whose QueryInterface decides which interfaces
  // exist and counts the reference given out.
  HRESULT STDMETHODCALLTYPE GetInterface(REFCLSID clsid, REFIID riid, LPVOID* object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != vt::testhost::kClsidCorRuntimeHost) return CLASS_E_CLASSNOTAVAILABLE;
    return vt::testhost::TheCorRuntimeHost()->QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE IsLoadable(BOOL* loadable) override { return Flag(loadable, TRUE); }
  HRESULT STDMETHODCALLTYPE SetDefaultStartupFlags(DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultStartupFlags(DWORD*, LPWSTR, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindAsLegacyV2Runtime() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsStarted(BOOL* started, DWORD* flags) override {
    if (flags) *flags = 0;
    return Flag(started, FALSE);
  }

 private:
  static HRESULT Flag(BOOL* out, BOOL value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  // Follows the usual two-call protocol, with lengths in characters including the terminator. For
  // v4.0.30319, a null buffer sets the length to 11 and returns the insufficient-buffer error; a
  // second call with room for 11 succeeds.
  static HRESULT Copy(const std::wstring& text, LPWSTR buffer, DWORD* length) {
    if (!length) return E_POINTER;
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    // The caller's room must be read before the same variable is overwritten with the needed
    // length.
    DWORD room = *length;
    *length = needed;
    if (!buffer || room < needed) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    text.copy(buffer, text.size());
    // wstring::copy writes no terminator, so it is added here; the room check has already counted
    // it.
    buffer[text.size()] = 0;
    return S_OK;
  }
};

RuntimeInfo g_runtime;

class MetaHost : public Static<ICLRMetaHost> {
 public:
  MetaHost() : Static(IID_ICLRMetaHost) {}
  HRESULT STDMETHODCALLTYPE GetRuntime(LPCWSTR version, REFIID riid, LPVOID* runtime) override {
    if (!version || !runtime) return E_POINTER;
    *runtime = nullptr;
    // Another version and a missing runtime folder give the same error, so a caller cannot tell
    // them apart by the code.
    if (::lstrcmpiW(version, kVersion) != 0 || !RuntimeInstalled()) return CLR_E_SHIM_RUNTIME;
    return g_runtime.QueryInterface(riid, runtime);
  }
  HRESULT STDMETHODCALLTYPE GetVersionFromFile(LPCWSTR, LPWSTR, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumerateInstalledRuntimes(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumerateLoadedRuntimes(HANDLE, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestRuntimeLoadedNotification(void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryLegacyV2RuntimeBinding(REFIID, LPVOID*) override { return E_NOTIMPL; }
  // The call inside is qualified with :: to reach the Win32 function; unqualified, it would name
  // this method and recurse. The process ends there, and the return only satisfies the signature.
  HRESULT STDMETHODCALLTYPE ExitProcess(INT32 code) override {
    ::ExitProcess(static_cast<UINT>(code));
    return S_OK;
  }
};

MetaHost g_metaHost;

}  // namespace

extern "C" HRESULT WINAPI CLRCreateInstance(REFCLSID clsid, REFIID riid, LPVOID* instance) {
  if (!instance) return E_POINTER;
  *instance = nullptr;
  if (clsid != CLSID_CLRMetaHost) return CLASS_E_CLASSNOTAVAILABLE;
  return g_metaHost.QueryInterface(riid, instance);
}

extern "C" HRESULT WINAPI LoadLibraryShim(LPCWSTR name, LPCWSTR version, LPVOID reserved, HMODULE* module) {
  // A null version accepts the one runtime there is. This test comes before the pointer checks of
  // LoadFromRuntime, which is why module may still be null here.
  if (version && ::lstrcmpiW(version, kVersion) != 0) {
    if (module) *module = nullptr;
    return CLR_E_SHIM_RUNTIME;
  }
  return LoadFromRuntime(name, module);
}
