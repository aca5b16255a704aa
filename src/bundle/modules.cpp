#include "bundle/modules.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "base/resources.h"

namespace vt::bundle {

namespace {

// The archive module; its native form must speak the plain IUnknown layout.
const char* const kArchiveModuleId = "6";

// Reason codes handed to a DLL entry routine: attach once the image is ready to run, detach before
// it is taken down.
constexpr uint32_t kDllProcessDetach = 0;
constexpr uint32_t kDllProcessAttach = 1;

// Format marks of the optional header. kWide is fixed at compile time, so a build accepts exactly
// one of the two.
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr bool kWide = sizeof(void*) == 8;

// Positions in Headers::dirs of the four data directories this loader uses.
constexpr uint32_t kDirExport = 0;
constexpr uint32_t kDirImport = 1;
constexpr uint32_t kDirException = 3;
constexpr uint32_t kDirBaseReloc = 5;

// Relocation types as found in the top four bits of an entry. kRelAbsolute entries are padding and
// change nothing.
constexpr uint32_t kRelAbsolute = 0;
constexpr uint32_t kRelDir64 = 10;

// Bits of a section's characteristics that SectionProtection turns into a page protection.
constexpr uint32_t kScnNotCached = 0x04000000;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnRead = 0x40000000;
constexpr uint32_t kScnWrite = 0x80000000;

// Largest image we agree to map; the module formats stay far below it.
constexpr uint32_t kMaxImageSize = 512u * 1024 * 1024;

// Goes through memcpy because fields in a PE file may sit at unaligned addresses. It checks no
// bounds, so callers must first prove that sizeof(T) bytes are there.
template <typename T>
T ReadAt(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <typename T>
void WriteAt(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof(T));
}

// Addresses are relative to the image base and rawPointer is an offset in the file. virtualSize
// and rawSize may differ in either direction, so the mapping code takes the larger for room and
// the smaller for copying.
struct Section {
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawSize = 0;
  uint32_t rawPointer = 0;
  uint32_t characteristics = 0;
};

// An rva of 0 means that the image has no such directory.
struct Directory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// The facts of a PE file read from its raw bytes, every offset checked.
struct Headers {
  uint32_t ntOffset = 0;
  uint64_t imageBase = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t entryPoint = 0;
  // Entries past the count stated in the file keep their zeros and therefore read as absent.
  Directory dirs[16];
  std::vector<Section> sections;
};

bool ParseHeaders(const uint8_t* image, size_t size, Headers& h) {
  if (image == nullptr || size < 64 || image[0] != 'M' || image[1] != 'Z') return false;
  h.ntOffset = ReadAt<uint32_t>(image + 60);
  if (h.ntOffset > size || size - h.ntOffset < 24 + 2) return false;
  const uint8_t* nt = image + h.ntOffset;
  if (std::memcmp(nt, "PE\0\0", 4) != 0) return false;
  const uint16_t sectionCount = ReadAt<uint16_t>(nt + 6);
  const uint16_t optionalSize = ReadAt<uint16_t>(nt + 20);
  const uint8_t* opt = nt + 24;
  if (size - h.ntOffset - 24 < optionalSize) return false;
  const uint16_t magic = ReadAt<uint16_t>(opt);
  // Only images of the running process's pointer size can run here.
  if (magic != (kWide ? kMagicPe32Plus : kMagicPe32)) return false;
  const uint32_t dirOffset = kWide ? 112 : 96;
  if (optionalSize < dirOffset) return false;
  h.entryPoint = ReadAt<uint32_t>(opt + 16);
  h.imageBase = kWide ? ReadAt<uint64_t>(opt + 24) : ReadAt<uint32_t>(opt + 28);
  h.sizeOfImage = ReadAt<uint32_t>(opt + 56);
  h.sizeOfHeaders = ReadAt<uint32_t>(opt + 60);
  uint32_t dirCount = ReadAt<uint32_t>(opt + dirOffset - 4);
  if (dirCount > 16) dirCount = 16;
  if (dirOffset + dirCount * 8 > optionalSize) return false;
  for (uint32_t i = 0; i < dirCount; ++i) {
    h.dirs[i].rva = ReadAt<uint32_t>(opt + dirOffset + i * 8);
    h.dirs[i].size = ReadAt<uint32_t>(opt + dirOffset + i * 8 + 4);
  }
  if (h.sizeOfImage == 0 || h.sizeOfImage > kMaxImageSize) return false;
  if (h.sizeOfHeaders == 0 || h.sizeOfHeaders > size || h.sizeOfHeaders > h.sizeOfImage) return false;
  const size_t tableOffset = size_t{h.ntOffset} + 24 + optionalSize;
  if (tableOffset + size_t{sectionCount} * 40 > size) return false;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint8_t* s = image + tableOffset + size_t{i} * 40;
    Section section;
    section.virtualSize = ReadAt<uint32_t>(s + 8);
    section.virtualAddress = ReadAt<uint32_t>(s + 12);
    section.rawSize = ReadAt<uint32_t>(s + 16);
    section.rawPointer = ReadAt<uint32_t>(s + 20);
    section.characteristics = ReadAt<uint32_t>(s + 36);
    const uint64_t span = std::max(section.virtualSize, section.rawSize);
    if (uint64_t{section.virtualAddress} + span > h.sizeOfImage) return false;
    const uint32_t copy = std::min(section.virtualSize, section.rawSize);
    if (copy > 0 && uint64_t{section.rawPointer} + copy > size) return false;
    h.sections.push_back(section);
  }
  // The entry routine must lie in a section of the image: the start calls it.
  if (h.entryPoint != 0) {
    bool inside = false;
    for (const Section& s : h.sections) {
      const uint64_t span = std::max(s.virtualSize, s.rawSize);
      if (h.entryPoint >= h.sizeOfHeaders && h.entryPoint >= s.virtualAddress &&
          h.entryPoint < uint64_t{s.virtualAddress} + span)
        inside = true;
    }
    if (!inside) return false;
  }
  return true;
}

// The mapped image with the ranges that were committed, so that walking its
// tables never touches reserved-only pages.
class MappedImage {
 public:
  // Range 0 is the headers and the sections follow it, an order Writable relies on when it starts
  // at index 1.
  MappedImage(uint8_t* base, const Headers& h) : base_(base), headers_(h.sizeOfHeaders) {
    ranges_.push_back({0, h.sizeOfHeaders});
    for (const Section& s : h.sections) {
      const uint32_t span = std::max(s.virtualSize, s.rawSize);
      if (span > 0) ranges_.push_back({s.virtualAddress, s.virtualAddress + span});
    }
  }
  // The bytes must lie within a single range; a span that crosses from one range into the next is
  // refused even when the two touch. With a range 0x1000 to 0x2800, four bytes at 0x27FC pass and
  // four at 0x27FD do not.
  bool Valid(uint64_t rva, uint64_t length) const {
    for (const auto& [begin, end] : ranges_) {
      if (rva >= begin && rva + length <= end) return true;
    }
    return false;
  }
  // Whether the bytes lie inside one section and outside the headers, which
  // are read-only by the time relocations and imports are written.
  bool Writable(uint64_t rva, uint64_t length) const {
    if (rva < headers_) return false;
    for (size_t i = 1; i < ranges_.size(); ++i) {
      if (rva >= ranges_[i].first && rva + length <= ranges_[i].second) return true;
    }
    return false;
  }
  // Does no checking of its own, so call Valid or Writable on the same bytes first.
  uint8_t* At(uint32_t rva) const { return base_ + rva; }
  // A NUL-terminated text at `rva`; false when it runs out of the image.
  bool Text(uint32_t rva, std::string& text) const {
    text.clear();
    for (uint64_t p = rva; Valid(p, 1); ++p) {
      const char c = static_cast<char>(base_[p]);
      if (c == '\0') return true;
      text.push_back(c);
    }
    return false;
  }

 private:
  uint8_t* base_;
  uint64_t headers_;
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

// The handle of a library for the image, loaded once per name.
platform::ModuleHandle UseLibrary(TLibInfo& info, const std::string& name) {
  // The two vectors are parallel, so a position found in the names is used for the handles. A
  // failed load is not recorded, and each recorded handle is freed once by FreeLibraries.
  for (size_t i = 0; i < info.LoadedLibraries.size(); ++i) {
    if (SameText(info.LoadedLibraries[i], name)) return info.LibraryHandles[i];
  }
  platform::ModuleHandle handle = platform::Modules().LoadLibraryByName(name);
  if (handle == nullptr) return nullptr;
  info.LoadedLibraries.push_back(name);
  info.LibraryHandles.push_back(handle);
  return handle;
}

// Adjusts every relocation target; false when one lies outside the sections
// (in the headers, say), which refuses the image.
bool ApplyRelocations(const MappedImage& mapped, const Headers& h, uint64_t delta) {
  // delta is the actual base minus the preferred one, modulo 2^64, so moving down works as well:
  // preferred 0x180000000 and actual 0x170000000 give 0xFFFFFFFFF0000000, and adding that to
  // 0x180001000 yields 0x170001000.
  const Directory& dir = h.dirs[kDirBaseReloc];
  if (dir.rva == 0) return true;
  uint32_t walked = 0;
  while (walked < dir.size && mapped.Valid(uint64_t{dir.rva} + walked, 8)) {
    const uint8_t* block = mapped.At(dir.rva + walked);
    const uint32_t page = ReadAt<uint32_t>(block);
    const uint32_t blockSize = ReadAt<uint32_t>(block + 4);
    // A block size below 8 would make the entry count wrap, and a size of 0 would keep the walk on
    // the same block forever.
    if (blockSize < 8 || !mapped.Valid(uint64_t{dir.rva} + walked, blockSize)) break;
    const uint32_t count = (blockSize - 8) / 2;
    for (uint32_t i = 0; i < count; ++i) {
      // The high four bits are the type and the low twelve the offset in the page. Entry 0xA123 in
      // the block for page 0x2000 is type 10, a 64-bit value at 0x2123.
      const uint16_t entry = ReadAt<uint16_t>(block + 8 + i * 2);
      const uint32_t type = entry >> 12;
      const uint64_t target = uint64_t{page} + (entry & 0xFFF);
      if (type == kRelAbsolute) continue;
      if (type == kRelDir64) {
        if (!mapped.Writable(target, 8)) return false;
        uint8_t* p = mapped.At(static_cast<uint32_t>(target));
        WriteAt<uint64_t>(p, ReadAt<uint64_t>(p) + delta);
      } else {
        if (!mapped.Writable(target, 4)) return false;
        uint8_t* p = mapped.At(static_cast<uint32_t>(target));
        WriteAt<uint32_t>(p, ReadAt<uint32_t>(p) + static_cast<uint32_t>(delta));
      }
    }
    walked += blockSize;
  }
  return true;
}

// Binds every import; false when a library or a function is missing, since
// the image's code would jump through an empty slot.
bool BindImports(const MappedImage& mapped, const Headers& h, TLibInfo& info) {
  const Directory& dir = h.dirs[kDirImport];
  if (dir.rva == 0) return true;
  auto& modules = platform::Modules();
  constexpr uint32_t thunkSize = sizeof(uintptr_t);
  // The top bit of a lookup entry marks an import by number. In a 64-bit image 0x8000000000000005
  // asks for ordinal 5.
  constexpr uintptr_t ordinalFlag = uintptr_t{1} << (thunkSize * 8 - 1);
  // Descriptors are 20 bytes each and the list has no count. It ends at a descriptor whose name is
  // 0, and running out of the image before that fails the bind.
  for (uint64_t d = dir.rva;; d += 20) {
    if (!mapped.Valid(d, 20)) return false;
    const uint8_t* descriptor = mapped.At(static_cast<uint32_t>(d));
    const uint32_t nameRva = ReadAt<uint32_t>(descriptor + 12);
    if (nameRva == 0) break;
    // The lookup table names the functions and the address table receives the pointers. An image
    // without a lookup table keeps the names in the address table, where each entry is read before
    // its slot is overwritten.
    const uint32_t lookupRva = ReadAt<uint32_t>(descriptor) != 0 ? ReadAt<uint32_t>(descriptor)
                                                                 : ReadAt<uint32_t>(descriptor + 16);
    const uint32_t iatRva = ReadAt<uint32_t>(descriptor + 16);
    std::string dllName;
    if (!mapped.Text(nameRva, dllName)) return false;
    platform::ModuleHandle library = UseLibrary(info, dllName);
    if (library == nullptr) return false;
    for (uint64_t i = 0;; ++i) {
      const uint64_t lookupAt = uint64_t{lookupRva} + i * thunkSize;
      const uint64_t iatAt = uint64_t{iatRva} + i * thunkSize;
      if (!mapped.Valid(lookupAt, thunkSize) || !mapped.Writable(iatAt, thunkSize)) return false;
      const uintptr_t entry = ReadAt<uintptr_t>(mapped.At(static_cast<uint32_t>(lookupAt)));
      if (entry == 0) break;
      void* function = nullptr;
      if ((entry & ordinalFlag) != 0) {
        function = modules.GetProcAddress(library, static_cast<uint16_t>(entry & 0xFFFF));
      } else {
        std::string name;
        // An import by name points at a two-byte hint followed by the text, hence the + 2.
        if (entry > 0xFFFFFFFFu || !mapped.Text(static_cast<uint32_t>(entry) + 2, name)) return false;
        function = modules.GetProcAddress(library, name);
      }
      if (function == nullptr) return false;
      WriteAt<uintptr_t>(mapped.At(static_cast<uint32_t>(iatAt)), reinterpret_cast<uintptr_t>(function));
    }
  }
  return true;
}

// One requested function as the export table names it: an address in the
// image, or a forwarder ("DLL.Function" or "DLL.#5"), or nothing.
struct RequestedExport {
  void** target = nullptr;
  uint32_t rva = 0;
  bool found = false;
  bool forwarded = false;
  std::string forwarder;
};

// Reads the export table for the requested functions. This runs before the
// sections get their final protections: a table in a section that ends up
// without read access must not be read after that.
std::vector<RequestedExport> ReadRequested(const MappedImage& mapped, const Headers& h,
                                           const std::vector<TImportItem>& imports) {
  std::vector<RequestedExport> requested;
  for (const TImportItem& item : imports) {
    if (item.Target != nullptr) requested.push_back({item.Target});
  }
  const Directory& dir = h.dirs[kDirExport];
  if (dir.rva == 0 || !mapped.Valid(dir.rva, 40)) return requested;
  const uint8_t* exports = mapped.At(dir.rva);
  const uint32_t functionCount = ReadAt<uint32_t>(exports + 20);
  const uint32_t nameCount = ReadAt<uint32_t>(exports + 24);
  const uint32_t functionsRva = ReadAt<uint32_t>(exports + 28);
  const uint32_t namesRva = ReadAt<uint32_t>(exports + 32);
  const uint32_t ordinalsRva = ReadAt<uint32_t>(exports + 36);
  for (uint32_t i = 0; i < nameCount; ++i) {
    if (!mapped.Valid(uint64_t{namesRva} + i * 4, 4) || !mapped.Valid(uint64_t{ordinalsRva} + i * 2, 2)) break;
    std::string name;
    if (!mapped.Text(ReadAt<uint32_t>(mapped.At(namesRva + i * 4)), name)) continue;
    size_t k = 0;
    for (const TImportItem& item : imports) {
      if (item.Target == nullptr) continue;
      RequestedExport& r = requested[k++];
      if (item.Name != name) continue;
      const uint16_t index = ReadAt<uint16_t>(mapped.At(ordinalsRva + i * 2));
      if (index >= functionCount || !mapped.Valid(uint64_t{functionsRva} + index * 4u, 4)) continue;
      r.rva = ReadAt<uint32_t>(mapped.At(functionsRva + index * 4u));
      r.found = true;
      r.forwarded = r.rva >= dir.rva && r.rva < uint64_t{dir.rva} + dir.size;
      if (r.forwarded && !mapped.Text(r.rva, r.forwarder)) r.forwarder.clear();
    }
  }
  return requested;
}

// The address of an export, resolving a forwarder.
void* ExportAddress(const MappedImage& mapped, TLibInfo& info, const RequestedExport& r) {
  if (!r.forwarded) return mapped.Valid(r.rva, 1) ? mapped.At(r.rva) : nullptr;
  const std::string& forwarder = r.forwarder;
  const size_t dot = forwarder.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == forwarder.size()) return nullptr;
  const std::string dllName = forwarder.substr(0, dot);
  const std::string function = forwarder.substr(dot + 1);
  platform::ModuleHandle library = UseLibrary(info, dllName);
  if (library == nullptr) return nullptr;
  if (function[0] == '#') {
    int32_t ordinal = 0;
    if (!ParseInt32(function.substr(1), ordinal) || ordinal < 0 || ordinal > 0xFFFF) return nullptr;
    return platform::Modules().GetProcAddress(library, static_cast<uint16_t>(ordinal));
  }
  return platform::Modules().GetProcAddress(library, function);
}

// Fills the requested pointers once the image has started; a name the
// table lists more than once gives its last entry.
void FillRequested(const MappedImage& mapped, TLibInfo& info, const std::vector<RequestedExport>& requested) {
  for (const RequestedExport& r : requested) {
    if (r.found) *r.target = ExportAddress(mapped, info, r);
  }
}

// Clearing both lists makes a second call harmless.
void FreeLibraries(TLibInfo& info) {
  auto& modules = platform::Modules();
  for (platform::ModuleHandle handle : info.LibraryHandles) modules.FreeLibrary(handle);
  info.LoadedLibraries.clear();
  info.LibraryHandles.clear();
}

// Gives up on a half-mapped image: its libraries and memory go, nothing ran.
TLibInfo Abandon(TLibInfo& info) {
  auto& modules = platform::Modules();
  if (info.FunctionTable != nullptr) modules.RemoveFunctionTable(info.FunctionTable);
  FreeLibraries(info);
  modules.Release(info.ImageBase);
  return TLibInfo();
}

// The plain IUnknown layout (no virtual destructor) is the only one the
// program's interface declarations describe; a native archive module states
// its layout through GetModuleProp(0).
bool SpeaksPlainIUnknown(platform::ModuleHandle module) {
  // Mirrors the start of the Windows PROPVARIANT, with the value at offset 8. The padding brings
  // it to 24 bytes, leaving the module room to write the larger variants.
  struct PropVariant {
    uint16_t vt;
    uint16_t reserved[3];
    union {
      uint32_t ulVal;
      uint64_t padding[2];
    };
  };
  using GetModulePropFn = int32_t (*)(uint32_t, PropVariant*);
  auto fn = reinterpret_cast<GetModulePropFn>(platform::Modules().GetProcAddress(module, "GetModuleProp"));
  if (fn == nullptr) return false;
  PropVariant value{};
  constexpr uint16_t kVtUi4 = 19;
  // Only a successful call that returns an unsigned 32-bit zero counts as the plain layout; any
  // other answer refuses the module.
  return fn(0, &value) == 0 && value.vt == kVtUi4 && value.ulVal == 0;
}

// Tries the resource first and falls back to a library of the system; reason keeps why the first
// attempt failed for the log. If both fail, the record and its targets stay as they were.
void LoadNative(TEmbeddedModule& record, const std::optional<std::vector<uint8_t>>& data) {
  auto& modules = platform::Modules();
  platform::ModuleHandle handle = nullptr;
  std::string reason;
  if (!data) {
    reason = "no resource";
  } else if (!modules.IsNativeImage(data->data(), data->size())) {
    reason = "not a library for this machine";
  } else {
    handle = modules.LoadNativeImage(data->data(), data->size(), reason);
  }
  if (handle == nullptr) {
    std::string path;
    handle = modules.LoadSystemModule(record.ResourceId, path);
    if (handle == nullptr) {
      base::Log(base::level::Value, "Cannot load module " + record.ResourceId + " - " + reason);
      return;
    }
    base::Log(base::level::Value, "Module " + record.ResourceId + " (" + reason +
                                        ") loaded from the system library " + path);
  }
  // Checked before any target is filled, so the program never gets a pointer into a refused
  // module.
  if (record.ResourceId == kArchiveModuleId && !SpeaksPlainIUnknown(handle)) {
    base::Log(base::level::Value,
               "Module " + record.ResourceId + " refused - its interfaces have an unknown layout");
    modules.FreeLibrary(handle);
    return;
  }
  record.LibInfo = TLibInfo();
  record.LibInfo.NativeModule = handle;
  for (const TImportItem& item : record.Imports) {
    if (item.Target != nullptr) *item.Target = modules.GetProcAddress(handle, item.Name);
  }
}

// A plain pointer, so the modules are released when FreeModuleList runs and not during static
// destruction.
TModuleList* g_moduleList = nullptr;

}  // namespace

uint32_t SectionProtection(uint32_t characteristics) {
  // Indexed by execute, read, write.
  static const uint32_t table[2][2][2] = {
      {{platform::page::NoAccess, platform::page::WriteCopy},
       {platform::page::ReadOnly, platform::page::ReadWrite}},
      {{platform::page::Execute, platform::page::ExecuteWriteCopy},
       {platform::page::ExecuteRead, platform::page::ExecuteReadWrite}},
  };
  // Each comparison gives 0 or 1 and so serves directly as an index. Characteristics 0x60000020
  // have execute and read set and give ExecuteRead; 0xC0000040 has read and write and gives
  // ReadWrite.
  const int execute = (characteristics & kScnExecute) != 0;
  const int read = (characteristics & kScnRead) != 0;
  const int write = (characteristics & kScnWrite) != 0;
  uint32_t protection = table[execute][read][write];
  if ((characteristics & kScnNotCached) != 0) protection |= platform::page::NoCache;
  return protection;
}

TLibInfo MapImage(const uint8_t* image, size_t size, const std::vector<TImportItem>& imports) {
  Headers h;
  if (!ParseHeaders(image, size, h)) return TLibInfo();
  auto& modules = platform::Modules();
  TLibInfo info;
  auto* base = static_cast<uint8_t*>(modules.Reserve(h.sizeOfImage));
  if (base == nullptr) return TLibInfo();
  info.ImageBase = base;
  const uint64_t delta = reinterpret_cast<uintptr_t>(base) - h.imageBase;

  if (!modules.Commit(base, h.sizeOfHeaders, platform::page::ReadWrite)) return Abandon(info);
  std::memcpy(base, image, h.sizeOfHeaders);
  modules.Protect(base, h.sizeOfHeaders, platform::page::ReadOnly);

  for (const Section& s : h.sections) {
    const uint32_t span = std::max(s.virtualSize, s.rawSize);
    if (span == 0) continue;
    if (!modules.Commit(base + s.virtualAddress, span, platform::page::ReadWrite)) return Abandon(info);
    std::memset(base + s.virtualAddress, 0, span);
    const uint32_t copy = std::min(s.virtualSize, s.rawSize);
    if (copy > 0) std::memcpy(base + s.virtualAddress, image + s.rawPointer, copy);
  }
  // An image without an entry routine has none to call, at start or at release.
  info.EntryPoint = h.entryPoint != 0 ? base + h.entryPoint : nullptr;

  MappedImage mapped(base, h);
  if (delta != 0 && !ApplyRelocations(mapped, h, delta)) return Abandon(info);
  if (!BindImports(mapped, h, info)) return Abandon(info);
  const std::vector<RequestedExport> requested = ReadRequested(mapped, h, imports);

  for (const Section& s : h.sections) {
    const uint32_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
    if (span == 0) continue;
    modules.Protect(base + s.virtualAddress, span, SectionProtection(s.characteristics));
  }

  const Directory& exceptions = h.dirs[kDirException];
  if (kWide && exceptions.rva != 0 && mapped.Valid(exceptions.rva, exceptions.size)) {
    void* table = base + exceptions.rva;
    if (modules.AddFunctionTable(table, exceptions.size / 12, base)) info.FunctionTable = table;
  }

  if (info.EntryPoint != nullptr && !modules.CallEntryPoint(info.EntryPoint, base, kDllProcessAttach)) {
    info.EntryPoint = nullptr;
    UnmapImage(info);
    return TLibInfo();
  }

  FillRequested(mapped, info, requested);
  return info;
}

// Also accepts a record with nothing loaded and returns true. The record is reset at the end, so
// repeating the call does nothing.
bool UnmapImage(TLibInfo& info) {
  auto& modules = platform::Modules();
  if (info.NativeModule != nullptr) {
    const bool freed = modules.FreeLibrary(info.NativeModule);
    info = TLibInfo();
    return freed;
  }
  if (info.ImageBase == nullptr) return true;
  // The detach call comes first because the module's code may still use its imports and unwind
  // data; the memory goes last.
  if (info.EntryPoint != nullptr) modules.CallEntryPoint(info.EntryPoint, info.ImageBase, kDllProcessDetach);
  if (info.FunctionTable != nullptr) modules.RemoveFunctionTable(info.FunctionTable);
  FreeLibraries(info);
  const bool released = modules.Release(info.ImageBase);
  info = TLibInfo();
  return released;
}

TModuleList& TModuleList::Instance() {
  if (g_moduleList == nullptr) g_moduleList = new TModuleList();
  return *g_moduleList;
}

TModuleList::~TModuleList() {
  for (auto& record : items_) ReleaseModule(*record);
}

// Records are held by pointer, so the returned reference stays valid while the list grows.
TEmbeddedModule& TModuleList::Add(const std::string& resourceId, std::vector<TImportItem> imports) {
  auto record = std::make_unique<TEmbeddedModule>();
  record->ResourceId = resourceId;
  record->Imports = std::move(imports);
  items_.push_back(std::move(record));
  return *items_.back();
}

void FreeModuleList() {
  delete g_moduleList;
  g_moduleList = nullptr;
}

TEmbeddedModule& RegisterModule(const std::string& resourceId, std::vector<TImportItem> imports) {
  return TModuleList::Instance().Add(resourceId, std::move(imports));
}

// A module that fails to load does not stop the ones after it, and those already loaded are
// skipped by LoadModule.
void LoadAllModules() {
  for (auto& record : TModuleList::Instance().Items()) LoadModule(*record);
}

void LoadModule(TEmbeddedModule& record) {
  if (record.LibInfo.ImageBase != nullptr || record.LibInfo.NativeModule != nullptr) return;
  const auto data = base::LoadResourceData("#" + record.ResourceId);
  // Checked before the test for missing data, because LoadNative can still find a system library
  // without the resource.
  if (!platform::Modules().LoadsPeImages()) {
    LoadNative(record, data);
    return;
  }
  if (!data) return;
  // The archive password reaches the module through the extraction
  // callback, so its code is mapped unchanged.
  record.LibInfo = MapImage(data->data(), data->size(), record.Imports);
}

void ReleaseModule(TEmbeddedModule& record) {
  try {
    // Taken before UnmapImage resets the record. The targets are cleared even if the release
    // reports failure, while those of a module that was not loaded are left alone.
    const bool loaded = record.LibInfo.ImageBase != nullptr || record.LibInfo.NativeModule != nullptr;
    if (!UnmapImage(record.LibInfo)) {
      base::Log(base::level::Value, "Cannot release library - " + record.ResourceId);
    }
    if (loaded) {
      for (const TImportItem& item : record.Imports) {
        if (item.Target != nullptr) *item.Target = nullptr;
      }
    }
  } catch (const std::exception& e) {
    base::Log(base::level::Error, std::string("release library exception - ") + e.what());
  }
}

}  // namespace vt::bundle
