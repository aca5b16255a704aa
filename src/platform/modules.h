// Virtual memory and module loading, for the in-memory loader of the
// program's embedded modules. On Windows the core maps PE images itself over
// the memory calls here and binds their imports through the system loader; on
// the host an embedded module is a native shared object of the machine, which
// the backend loads from memory without writing it to a file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace vt::platform {

// Page protections (the PAGE_* values).
namespace page {
constexpr uint32_t NoAccess = 0x01;
constexpr uint32_t ReadOnly = 0x02;
constexpr uint32_t ReadWrite = 0x04;
constexpr uint32_t WriteCopy = 0x08;
constexpr uint32_t Execute = 0x10;
constexpr uint32_t ExecuteRead = 0x20;
constexpr uint32_t ExecuteReadWrite = 0x40;
constexpr uint32_t ExecuteWriteCopy = 0x80;
constexpr uint32_t NoCache = 0x200;
}  // namespace page

// A module loaded by the system (HMODULE, or a dlopen handle on the host).
using ModuleHandle = void*;

class IModules {
 public:
  virtual ~IModules() = default;

  // True where embedded modules are PE images that the core maps itself
  // (Windows). False where they are native libraries loaded by the backend
  // (LoadNativeImage), as on the host.
  virtual bool LoadsPeImages() = 0;

  // VirtualAlloc(NULL, size, MEM_RESERVE, PAGE_NOACCESS); nullptr on failure.
  virtual void* Reserve(size_t size) = 0;
  // VirtualAlloc(address, size, MEM_COMMIT, protection) inside a reservation.
  virtual bool Commit(void* address, size_t size, uint32_t protection) = 0;
  // VirtualProtect.
  virtual bool Protect(void* address, size_t size, uint32_t protection) = 0;
  // VirtualFree(base, 0, MEM_RELEASE) of a whole reservation.
  virtual bool Release(void* base) = 0;

  // Calls a mapped image's entry routine, BOOL WINAPI (HINSTANCE, DWORD, LPVOID),
  // with (base, reason, NULL); false when it returns FALSE or cannot be called.
  virtual bool CallEntryPoint(void* entry, void* base, uint32_t reason) = 0;
  // Registers a mapped 64-bit image's function table (its exception
  // directory) so exceptions can unwind through its code; the no-op answer
  // true where frames need no table.
  virtual bool AddFunctionTable(void* table, uint32_t count, void* base) = 0;
  virtual void RemoveFunctionTable(void* table) = 0;

  // The system loader: LoadLibrary, GetProcAddress by name and by ordinal,
  // FreeLibrary. nullptr when a library or function cannot be found.
  virtual ModuleHandle LoadLibraryByName(const std::string& name) = 0;
  virtual void* GetProcAddress(ModuleHandle module, const std::string& name) = 0;
  virtual void* GetProcAddress(ModuleHandle module, uint16_t ordinal) = 0;
  virtual bool FreeLibrary(ModuleHandle module) = 0;

  // Whether `data` is a native library for this machine that LoadNativeImage
  // can load (host: an ELF shared object of this architecture).
  virtual bool IsNativeImage(const uint8_t* data, size_t size) = 0;
  // Loads a native library from memory, writing no file to disk; its symbols
  // stay local to it. nullptr with `error` set on failure.
  virtual ModuleHandle LoadNativeImage(const uint8_t* data, size_t size, std::string& error) = 0;
  // The machine's own copy of the library that the embedded module
  // `resourceId` carries, loaded; `path` tells which file. nullptr when the
  // machine has none.
  virtual ModuleHandle LoadSystemModule(const std::string& resourceId, std::string& path) = 0;
};

// The backend's implementation (one per process; lives until exit).
IModules* CreateModules();

}  // namespace vt::platform
