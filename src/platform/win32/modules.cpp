// Memory and module loading on Windows: the virtual memory calls and the
// system loader, for the core's own PE image loader.
#include <windows.h>

#include <string>

#include "platform/modules.h"
#include "platform/win32/system_libraries.h"

namespace vt::platform {

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

using DllEntryProc = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

class Win32Modules : public IModules {
 public:
  bool LoadsPeImages() override { return true; }

  void* Reserve(size_t size) override { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }
  bool Commit(void* address, size_t size, uint32_t protection) override {
    return VirtualAlloc(address, size, MEM_COMMIT, protection) != nullptr;
  }
  bool Protect(void* address, size_t size, uint32_t protection) override {
    DWORD old = 0;
    return VirtualProtect(address, size, protection, &old) != FALSE;
  }
  bool Release(void* base) override { return VirtualFree(base, 0, MEM_RELEASE) != FALSE; }

  bool CallEntryPoint(void* entry, void* base, uint32_t reason) override {
    if (entry == nullptr) return false;
    auto proc = reinterpret_cast<DllEntryProc>(entry);
    return proc(static_cast<HINSTANCE>(base), reason, nullptr) != FALSE;
  }

  bool AddFunctionTable(void* table, uint32_t count, void* base) override {
#if defined(_WIN64)
    return RtlAddFunctionTable(static_cast<PRUNTIME_FUNCTION>(table), count,
                               reinterpret_cast<DWORD64>(base)) != FALSE;
#else
    return false;  // frames unwind without tables here
#endif
  }
  void RemoveFunctionTable(void* table) override {
#if defined(_WIN64)
    RtlDeleteFunctionTable(static_cast<PRUNTIME_FUNCTION>(table));
#endif
  }

  // The libraries an image in memory imports: from the system folder alone
  // once the program has restricted its search (the test programs, which do
  // not, find their own test libraries beside them).
  ModuleHandle LoadLibraryByName(const std::string& name) override {
    if (win32::CurrentDllSearch() != win32::DllSearch::Unrestricted) return win32::LoadSystemLibrary(Wide(name).c_str());
    return LoadLibraryW(Wide(name).c_str());
  }
  void* GetProcAddress(ModuleHandle module, const std::string& name) override {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name.c_str()));
  }
  void* GetProcAddress(ModuleHandle module, uint16_t ordinal) override {
    return reinterpret_cast<void*>(
        ::GetProcAddress(static_cast<HMODULE>(module), reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal))));
  }
  bool FreeLibrary(ModuleHandle module) override { return ::FreeLibrary(static_cast<HMODULE>(module)) != FALSE; }

  bool IsNativeImage(const uint8_t*, size_t) override { return false; }
  ModuleHandle LoadNativeImage(const uint8_t*, size_t, std::string& error) override {
    error = "not supported";
    return nullptr;
  }
  ModuleHandle LoadSystemModule(const std::string&, std::string&) override { return nullptr; }
};

}  // namespace

IModules* CreateModules() {
  static Win32Modules modules;
  return &modules;
}

}  // namespace vt::platform
