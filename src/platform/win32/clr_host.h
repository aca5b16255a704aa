// The .NET 4 hosting interfaces the setup program calls (mingw-w64 ships no
// header for them). The slots keep the published vtable order; only the ones
// the program calls carry their full signatures, the rest keep their place.
#pragma once
#include <windows.h>

#include <unknwn.h>

namespace vt::win32::clr {

// {9280188d-0e8e-4867-b30c-7fa83884e8de}
inline constexpr CLSID CLSID_CLRMetaHost = {
    0x9280188d, 0x0e8e, 0x4867, {0xb3, 0x0c, 0x7f, 0xa8, 0x38, 0x84, 0xe8, 0xde}};
// {D332DB9E-B9B3-4125-8207-A14884F53216}
inline constexpr IID IID_ICLRMetaHost = {
    0xd332db9e, 0xb9b3, 0x4125, {0x82, 0x07, 0xa1, 0x48, 0x84, 0xf5, 0x32, 0x16}};
// {BD39D1D2-BA2F-486a-89B0-B4B0CB466891}
inline constexpr IID IID_ICLRRuntimeInfo = {
    0xbd39d1d2, 0xba2f, 0x486a, {0x89, 0xb0, 0xb4, 0xb0, 0xcb, 0x46, 0x68, 0x91}};

// The shim found no runtime of the version asked for.
inline constexpr HRESULT CLR_E_SHIM_RUNTIME = static_cast<HRESULT>(0x80131700);

struct ICLRMetaHost : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRuntime(LPCWSTR version, REFIID riid, LPVOID* runtime) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVersionFromFile(LPCWSTR path, LPWSTR buffer, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateInstalledRuntimes(IUnknown** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateLoadedRuntimes(HANDLE process, IUnknown** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestRuntimeLoadedNotification(void* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryLegacyV2RuntimeBinding(REFIID riid, LPVOID* unknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExitProcess(INT32 exitCode) = 0;
};

struct ICLRRuntimeInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetVersionString(LPWSTR buffer, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeDirectory(LPWSTR buffer, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLoaded(HANDLE process, BOOL* loaded) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadErrorString(UINT resourceId, LPWSTR buffer, DWORD* length,
                                                     LONG localeId) = 0;
  // Named apart from the LoadLibrary macro of <windows.h>; the slot is the same.
  virtual HRESULT STDMETHODCALLTYPE LoadRuntimeLibrary(LPCWSTR dllName, HMODULE* module) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeProcAddress(LPCSTR name, LPVOID* address) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFCLSID clsid, REFIID riid, LPVOID* unknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLoadable(BOOL* loadable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultStartupFlags(DWORD flags, LPCWSTR configFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultStartupFlags(DWORD* flags, LPWSTR configFile, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindAsLegacyV2Runtime() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsStarted(BOOL* started, DWORD* startupFlags) = 0;
};

// The exports of mscoree.dll and fusion.dll the program looks up.
using CLRCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID clsid, REFIID riid, LPVOID* instance);
using LoadLibraryShimFn = HRESULT(WINAPI*)(LPCWSTR dllName, LPCWSTR version, LPVOID reserved, HMODULE* module);

}  // namespace vt::win32::clr
