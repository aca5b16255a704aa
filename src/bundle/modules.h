// Embedded modules: libraries the program carries as RCDATA resources and
// loads from memory, never from a file on disk. A process-wide list keeps
// each module with the functions it must provide. Where the platform runs PE
// images (Windows), the program's own loader maps the image, relocates it,
// binds its imports, starts it and fills the requested function pointers
// from its export table; elsewhere the platform loads the module as a native
// library from memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules.h"

namespace vt::bundle {

// One function a module must provide.
struct TImportItem {
  std::string Name;       // export name, compared exactly
  void** Target = nullptr;  // the program's function-pointer variable
};

// One loaded module.
struct TLibInfo {
  void* ImageBase = nullptr;   // mapped image (PE images)
  void* EntryPoint = nullptr;  // entry routine; none after a failed start
  std::vector<std::string> LoadedLibraries;           // DLLs loaded for its imports
  std::vector<platform::ModuleHandle> LibraryHandles;  // their handles, same order
  void* FunctionTable = nullptr;                      // registered exception table
  platform::ModuleHandle NativeModule = nullptr;      // a native library instead of an image
};

struct TEmbeddedModule {
  std::string ResourceId;  // decimal number of the RCDATA resource
  std::vector<TImportItem> Imports;
  TLibInfo LibInfo;
};

// The process-wide module list; created on first use, freed by FreeModuleList
// (which releases every module).
class TModuleList {
 public:
  static TModuleList& Instance();
  ~TModuleList();

  TEmbeddedModule& Add(const std::string& resourceId, std::vector<TImportItem> imports);
  const std::vector<std::unique_ptr<TEmbeddedModule>>& Items() const { return items_; }

 private:
  std::vector<std::unique_ptr<TEmbeddedModule>> items_;
};

// Releases every module and frees the list; called at shutdown.
void FreeModuleList();

// Appends a module record to the list (program initialisation).
TEmbeddedModule& RegisterModule(const std::string& resourceId, std::vector<TImportItem> imports);
// Loads every registered module in order (engine creation).
void LoadAllModules();
// Loads one module from its resource; a missing resource leaves it unloaded.
void LoadModule(TEmbeddedModule& record);
// Unloads one module; failures are logged, never raised.
void ReleaseModule(TEmbeddedModule& record);

// Maps a PE DLL of this process's architecture (PE32 for 32-bit, PE32+ for
// 64-bit) from its file bytes and fills the requested pointers. A malformed
// image, a failed allocation, an import that cannot be bound or an entry
// routine that refuses to start gives an empty result and no pointers.
TLibInfo MapImage(const uint8_t* image, size_t size, const std::vector<TImportItem>& imports);
bool UnmapImage(TLibInfo& info);

// Page protection for a section's characteristics.
uint32_t SectionProtection(uint32_t characteristics);

}  // namespace vt::bundle
