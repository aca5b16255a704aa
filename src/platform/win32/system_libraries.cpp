#include "platform/win32/system_libraries.h"

#include <atomic>
#include <cwchar>

namespace vt::win32 {

namespace {

std::atomic<DllSearch> g_search{DllSearch::Unrestricted};

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

FARPROC KernelFunction(const char* name) {
  // kernel32.dll is mapped into every process before its first instruction.
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  return kernel ? ::GetProcAddress(kernel, name) : nullptr;
}

// LoadLibraryEx knows the LOAD_LIBRARY_SEARCH_ flags where AddDllDirectory
// exists (Windows 8, and Windows 7 and Vista with the update that brought it).
bool SearchFlagsKnown() {
  static const bool known = KernelFunction("AddDllDirectory") != nullptr;
  return known;
}

}  // namespace

DllSearch RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
  DllSearch search = DllSearch::Unrestricted;
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(KernelFunction("SetDefaultDllDirectories")));
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    search = DllSearch::SystemFolder;
  } else {
    auto setDirectory =
        reinterpret_cast<SetDllDirectoryFn>(reinterpret_cast<void*>(KernelFunction("SetDllDirectoryW")));
    if (setDirectory && setDirectory(L"")) search = DllSearch::NoCurrentFolder;
  }
  g_search = search;
  return search;
}

DllSearch CurrentDllSearch() { return g_search; }

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::wstring();
  std::wstring folder(buffer, n);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  if (name == nullptr || *name == L'\0' || wcschr(name, L'\\') || wcschr(name, L'/') || wcschr(name, L':')) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (SearchFlagsKnown()) return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::wstring folder = SystemFolder();
  if (folder.empty()) return nullptr;
  return ::LoadLibraryW((folder + L"\\" + name).c_str());
}

void* SystemFunction(const wchar_t* library, const char* function) {
  // Each call takes one more reference: the library stays for the process.
  HMODULE module = LoadSystemLibrary(library);
  return module ? reinterpret_cast<void*>(::GetProcAddress(module, function)) : nullptr;
}

}  // namespace vt::win32
