// The in-memory loader of embedded modules on hostile PE images (of this
// process's pointer size), over module services that play the memory and
// loader calls of Windows: a reservation is inaccessible until committed,
// protections apply page by page as VirtualProtect applies them (a
// no-access page faults when read), libraries and functions are stand-ins,
// and the entry routine is never run, only checked.
//
// The loader must never touch memory outside the reservation or a page it
// left inaccessible, commit or protect outside its reservation, call an
// entry routine that lies outside the committed image, or fill a requested
// pointer with anything but an address in the image or a function of a
// library. A refused image leaves no pointer filled, no memory reserved and
// no library loaded; a mapped one gives all of them back when unmapped.
//
// The first byte says whether the entry routine refuses to start (bit 0);
// the rest is the image file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bundle/modules.h"
#include "fuzz_platform.h"
#include "platform/platform.h"

namespace {

namespace page = vt::platform::page;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Stand-in functions: addresses of this array, one per name or ordinal.
uint8_t g_functions[256];
uint8_t g_libraries[16];

class WindowsLikeModules : public vt::platform::IModules {
 public:
  bool refuseStart = false;
  uint8_t* base = nullptr;
  size_t size = 0;
  std::vector<uint8_t> committed;  // one flag per page
  int libraries = 0;
  int attaches = 0, detaches = 0;
  void* table = nullptr;

  bool LoadsPeImages() override { return true; }
  void* Reserve(size_t bytes) override {
    Check(base == nullptr);  // one image at a time
    const size_t pageSize = size_t(::getpagesize());
    size = (bytes + pageSize - 1) / pageSize * pageSize;
    void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    base = static_cast<uint8_t*>(p);
    committed.assign(size / pageSize, 0);
    return base;
  }
  bool Commit(void* address, size_t bytes, uint32_t protection) override {
    if (!Inside(address, bytes)) __builtin_trap();
    Pages(address, bytes, [&](size_t i) { committed[i] = 1; });
    return Apply(address, bytes, protection);
  }
  bool Protect(void* address, size_t bytes, uint32_t protection) override {
    if (!Inside(address, bytes)) __builtin_trap();
    bool all = true;
    Pages(address, bytes, [&](size_t i) { all = all && committed[i]; });
    if (!all) return false;  // VirtualProtect fails on reserved pages
    return Apply(address, bytes, protection);
  }
  bool Release(void* address) override {
    Check(address == base && base != nullptr);
    ::munmap(base, size);
    base = nullptr;
    return true;
  }
  bool CallEntryPoint(void* entry, void* imageBase, uint32_t reason) override {
    Check(imageBase == base && Inside(entry, 1));
    const size_t pageSize = size_t(::getpagesize());
    Check(committed[size_t(static_cast<uint8_t*>(entry) - base) / pageSize] != 0);
    if (reason == 1) {
      ++attaches;
      return !refuseStart;
    }
    ++detaches;
    return true;
  }
  bool AddFunctionTable(void* functionTable, uint32_t count, void* imageBase) override {
    Check(imageBase == base && Inside(functionTable, size_t(count) * 12));
    table = functionTable;
    return true;
  }
  void RemoveFunctionTable(void* functionTable) override {
    Check(functionTable == table);
    table = nullptr;
  }
  vt::platform::ModuleHandle LoadLibraryByName(const std::string& name) override {
    if (name.empty() || name == "missing.dll") return nullptr;
    ++libraries;
    return &g_libraries[std::hash<std::string>()(name) % sizeof g_libraries];
  }
  void* GetProcAddress(vt::platform::ModuleHandle library, const std::string& name) override {
    Check(IsLibrary(library));
    if (name.empty() || name == "Missing") return nullptr;
    return &g_functions[std::hash<std::string>()(name) % sizeof g_functions];
  }
  void* GetProcAddress(vt::platform::ModuleHandle library, uint16_t ordinal) override {
    Check(IsLibrary(library));
    return ordinal == 0 ? nullptr : &g_functions[ordinal % sizeof g_functions];
  }
  bool FreeLibrary(vt::platform::ModuleHandle library) override {
    Check(IsLibrary(library));
    --libraries;
    return true;
  }
  bool IsNativeImage(const uint8_t*, size_t) override { return false; }
  vt::platform::ModuleHandle LoadNativeImage(const uint8_t*, size_t, std::string& error) override {
    error = "none";
    return nullptr;
  }
  vt::platform::ModuleHandle LoadSystemModule(const std::string&, std::string&) override { return nullptr; }

  bool Inside(const void* address, size_t bytes) const {
    const auto* p = static_cast<const uint8_t*>(address);
    return base != nullptr && p >= base && bytes <= size && size_t(p - base) <= size - bytes;
  }
  static bool IsLibrary(const void* p) {
    return p >= static_cast<const void*>(g_libraries) && p < static_cast<const void*>(g_libraries + sizeof g_libraries);
  }
  static bool IsFunction(const void* p) {
    return p >= static_cast<const void*>(g_functions) && p < static_cast<const void*>(g_functions + sizeof g_functions);
  }

 private:
  template <typename F>
  void Pages(void* address, size_t bytes, F f) {
    const size_t pageSize = size_t(::getpagesize());
    const size_t first = size_t(static_cast<uint8_t*>(address) - base) / pageSize;
    const size_t last = bytes == 0 ? first : (size_t(static_cast<uint8_t*>(address) - base) + bytes - 1) / pageSize;
    for (size_t i = first; i <= last && i < committed.size(); ++i) f(i);
  }
  // Windows rounds to whole pages; a page that cannot be read faults.
  bool Apply(void* address, size_t bytes, uint32_t protection) {
    const size_t pageSize = size_t(::getpagesize());
    const size_t offset = size_t(static_cast<uint8_t*>(address) - base);
    const size_t begin = offset / pageSize * pageSize;
    const size_t end = std::min(size, (offset + std::max<size_t>(bytes, 1) + pageSize - 1) / pageSize * pageSize);
    int prot = PROT_READ;
    switch (protection & 0xFF) {
      case page::NoAccess: prot = PROT_NONE; break;
      case page::ReadWrite:
      case page::WriteCopy:
      case page::ExecuteReadWrite:
      case page::ExecuteWriteCopy: prot = PROT_READ | PROT_WRITE; break;
      default: break;  // read-only, and execute pages, which the loader only reads
    }
    return ::mprotect(base + begin, end - begin, prot) == 0;
  }
};

WindowsLikeModules& Modules() {
  static WindowsLikeModules* modules = [] {
    vt::fuzz::InstallFuzzPlatform();
    auto* m = new WindowsLikeModules();
    vt::platform::Services services = vt::platform::Get();
    services.modules = m;
    vt::platform::Install(services);
    return m;
  }();
  return *modules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  WindowsLikeModules& modules = Modules();
  modules.refuseStart = (data[0] & 1) != 0;
  modules.attaches = modules.detaches = 0;
  const std::vector<uint8_t> image(data + 1, data + size);

  void* pointers[4] = {nullptr, nullptr, nullptr, nullptr};
  const std::vector<vt::bundle::TImportItem> imports = {
      {"CreateObject", &pointers[0]}, {"GetHandlerProperty", &pointers[1]}, {"SetLargePageMode", &pointers[2]},
      {"Forwarded", &pointers[3]}};
  vt::bundle::TLibInfo info = vt::bundle::MapImage(image.data(), image.size(), imports);
  if (info.ImageBase == nullptr) {
    for (void* p : pointers) Check(p == nullptr);
    Check(modules.base == nullptr && modules.libraries == 0 && modules.table == nullptr);
    Check((modules.refuseStart || modules.attaches == 0) && modules.detaches == 0);
    return 0;
  }
  Check(info.ImageBase == modules.base && !(modules.refuseStart && modules.attaches > 0));
  Check(int(info.LibraryHandles.size()) == modules.libraries && info.LoadedLibraries.size() == info.LibraryHandles.size());
  for (void* p : pointers) Check(p == nullptr || modules.Inside(p, 1) || WindowsLikeModules::IsFunction(p));
  Check(vt::bundle::UnmapImage(info));
  Check(modules.base == nullptr && modules.libraries == 0 && modules.table == nullptr);
  Check(modules.detaches == modules.attaches);
  return 0;
}
