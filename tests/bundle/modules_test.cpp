#include "bundle/modules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_operations.h"
#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vt::bundle {
namespace {

// RCDATA resources given by the test.
class FakeResources : public platform::IResources {
 public:
  std::map<uint32_t, std::vector<uint8_t>> data;
  std::optional<std::vector<uint8_t>> LoadData(uint32_t id) override {
    auto it = data.find(id);
    if (it == data.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::vector<uint8_t>> LoadData(uint32_t id, uint16_t) override { return LoadData(id); }
  std::vector<uint16_t> DataLanguages(uint32_t) override { return {}; }
  std::string LoadText(uint32_t) override { return std::string(); }
};

// Counts what the loader asks of the real module services, and can make
// releasing fail or throw.
class CountingModules : public platform::IModules {
 public:
  explicit CountingModules(platform::IModules& inner) : inner_(inner) {}
  int reserved = 0, released = 0, loads = 0, frees = 0;
  std::vector<uint32_t> entryReasons;
  enum class FreeMode { Forward, Fail, Throw } freeMode = FreeMode::Forward;

  bool LoadsPeImages() override { return inner_.LoadsPeImages(); }
  void* Reserve(size_t size) override {
    void* p = inner_.Reserve(size);
    if (p != nullptr) ++reserved;
    return p;
  }
  bool Commit(void* a, size_t s, uint32_t p) override { return inner_.Commit(a, s, p); }
  bool Protect(void* a, size_t s, uint32_t p) override { return inner_.Protect(a, s, p); }
  bool Release(void* base) override {
    const bool ok = inner_.Release(base);
    if (ok) ++released;
    return ok;
  }
  bool CallEntryPoint(void* entry, void* base, uint32_t reason) override {
    entryReasons.push_back(reason);
    return inner_.CallEntryPoint(entry, base, reason);
  }
  bool AddFunctionTable(void* t, uint32_t c, void* b) override { return inner_.AddFunctionTable(t, c, b); }
  void RemoveFunctionTable(void* t) override { inner_.RemoveFunctionTable(t); }
  platform::ModuleHandle LoadLibraryByName(const std::string& name) override {
    platform::ModuleHandle h = inner_.LoadLibraryByName(name);
    if (h != nullptr) ++loads;
    return h;
  }
  void* GetProcAddress(platform::ModuleHandle m, const std::string& n) override { return inner_.GetProcAddress(m, n); }
  void* GetProcAddress(platform::ModuleHandle m, uint16_t o) override { return inner_.GetProcAddress(m, o); }
  bool FreeLibrary(platform::ModuleHandle m) override {
    if (freeMode == FreeMode::Fail) return false;
    if (freeMode == FreeMode::Throw) throw std::runtime_error("boom");
    ++frees;
    return inner_.FreeLibrary(m);
  }
  bool IsNativeImage(const uint8_t* d, size_t s) override { return inner_.IsNativeImage(d, s); }
  platform::ModuleHandle LoadNativeImage(const uint8_t* d, size_t s, std::string& e) override {
    return inner_.LoadNativeImage(d, s, e);
  }
  platform::ModuleHandle LoadSystemModule(const std::string& id, std::string& path) override {
    return inner_.LoadSystemModule(id, path);
  }

 private:
  platform::IModules& inner_;
};

class ModulesTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::Get();
    platform::Services services = saved_;
    if (services.modules == nullptr) services.modules = platform::CreateModules();
    counting_ = std::make_unique<CountingModules>(*services.modules);
    services.modules = counting_.get();
    services.resources = &resources_;
    platform::Install(services);
    base::TTraceLog::Instance().ResetForTesting();
  }
  void TearDown() override { platform::Install(saved_); }

  static bool Logged(const std::string& text) {
    for (const std::string& line : base::TTraceLog::Instance().LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  platform::Services saved_;
  std::unique_ptr<CountingModules> counting_;
  FakeResources resources_;
};

// What a file holds; empty when it cannot be read. Host paths on the host,
// Windows paths on Windows.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Guid {
  uint32_t d1;
  uint16_t d2, d3;
  uint8_t d4[8];
};
const Guid kClsid7z = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};
const Guid kIidInArchive = {0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, 0x06, 0x00, 0x60, 0x00, 0x00}};

#ifdef _WIN32
#define VT_API __stdcall
#else
#define VT_API
#endif
using CreateObjectFn = int32_t(VT_API*)(const Guid*, const Guid*, void**);
struct UnknownObject {
  struct Table {
    void* queryInterface;
    void* addRef;
    uint32_t(VT_API* release)(UnknownObject*);
  }* table;
};

// The archive handler of the 7z format made and released through the pointer.
void ExpectArchiveHandler(void* createObject) {
  ASSERT_NE(createObject, nullptr);
  void* object = nullptr;
  EXPECT_EQ(reinterpret_cast<CreateObjectFn>(createObject)(&kClsid7z, &kIidInArchive, &object), 0);
  ASSERT_NE(object, nullptr);
  static_cast<UnknownObject*>(object)->table->release(static_cast<UnknownObject*>(object));
}

TEST(SectionProtectionTest, Table) {
  struct Case {
    uint32_t characteristics, protection;
  };
  const Case cases[] = {
      {0x00000000, 0x01}, {0x80000000, 0x08}, {0x40000000, 0x02}, {0xC0000000, 0x04},
      {0x20000000, 0x10}, {0xA0000000, 0x80}, {0x60000000, 0x20}, {0xE0000000, 0x40},
      {0x60000020, 0x20},                     // other bits do not matter
      {0x44000000, 0x202}, {0xE4000000, 0x240},  // not cached
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SectionProtection(c.characteristics), c.protection) << std::hex << c.characteristics;
  }
}

TEST_F(ModulesTest, ReleaseModuleLogsFailuresAndNeverRaises) {
  struct Case {
    CountingModules::FreeMode mode;
    const char* logged;
  };
  const Case cases[] = {
      {CountingModules::FreeMode::Fail, "Cannot release library - 9"},
      {CountingModules::FreeMode::Throw, "release library exception - boom"},
  };
  for (const Case& c : cases) {
    void* pointer = reinterpret_cast<void*>(0x1234);
    TEmbeddedModule record;
    record.ResourceId = "9";
    record.Imports = {{"Function", &pointer}};
    record.LibInfo.NativeModule = reinterpret_cast<platform::ModuleHandle>(0x5678);  // never dereferenced
    counting_->freeMode = c.mode;
    EXPECT_NO_THROW(ReleaseModule(record));
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
  }
  counting_->freeMode = CountingModules::FreeMode::Forward;
}

TEST_F(ModulesTest, MalformedImagesAreRefused) {
  std::vector<uint8_t> image(4096, 0);
  image[0] = 'M';
  image[1] = 'Z';
  const uint32_t offsets[] = {0, 60, 4090, 0xFFFFFFF0u};
  for (uint32_t offset : offsets) {
    std::memcpy(image.data() + 60, &offset, 4);
    TLibInfo info = MapImage(image.data(), image.size(), {});
    EXPECT_EQ(info.ImageBase, nullptr) << offset;
  }
  EXPECT_EQ(MapImage(nullptr, 0, {}).ImageBase, nullptr);
  EXPECT_EQ(counting_->reserved, 0);
}

// A small image of this process's pointer size: headers of 0x200 bytes and
// one read-write section at RVA 0x1000, preferred far from where it will be
// mapped. One relocation entry targets `relocationTarget`; one import from
// the C library (kernel32.dll on Windows) binds into the slot at `iatSlot`.
std::vector<uint8_t> TinyImage(uint32_t relocationTarget, uint32_t iatSlot) {
  constexpr bool wide = sizeof(void*) == 8;
  std::vector<uint8_t> image(0x200 + 0x800, 0);  // headers, then the section's raw bytes
  auto u16 = [&](size_t at, uint16_t v) { std::memcpy(image.data() + at, &v, 2); };
  auto u32 = [&](size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); };
  auto u64 = [&](size_t at, uint64_t v) { std::memcpy(image.data() + at, &v, 8); };
  auto text = [&](size_t at, const char* t) { std::memcpy(image.data() + at, t, std::strlen(t) + 1); };
  const uint64_t preferred = wide ? 0x7F0000000000ull : 0x10000000u;
  image[0] = 'M';
  image[1] = 'Z';
  u32(60, 0x40);
  text(0x40, "PE");
  u16(0x44, wide ? 0x8664 : 0x14C);
  u16(0x46, 1);
  const uint16_t optionalSize = wide ? 240 : 224;
  u16(0x54, optionalSize);
  const size_t opt = 0x58;
  u16(opt, wide ? 0x20B : 0x10B);
  if (wide) {
    u64(opt + 24, preferred);
  } else {
    u32(opt + 28, uint32_t(preferred));
  }
  u32(opt + 56, 0x2000);  // SizeOfImage
  u32(opt + 60, 0x200);   // SizeOfHeaders
  const size_t dirs = opt + (wide ? 112 : 96);
  u32(dirs - 4, 16);
  u32(dirs + 1 * 8, 0x1200);  // imports
  u32(dirs + 1 * 8 + 4, 40);
  u32(dirs + 5 * 8, 0x1100);  // base relocations
  u32(dirs + 5 * 8 + 4, 12);
  const size_t section = opt + optionalSize;
  text(section, ".data");
  u32(section + 8, 0x1000);
  u32(section + 12, 0x1000);
  u32(section + 16, 0x800);
  u32(section + 20, 0x200);
  u32(section + 36, 0xC0000040);
  auto at = [](uint32_t rva) { return size_t(rva - 0x1000 + 0x200); };
  // The value the relocation adjusts: the preferred address of RVA 0x1000.
  if (wide) {
    u64(at(0x1010), preferred + 0x1000);
  } else {
    u32(at(0x1010), uint32_t(preferred + 0x1000));
  }
  u32(at(0x1100), relocationTarget & ~0xFFFu);
  u32(at(0x1100) + 4, 12);
  u16(at(0x1100) + 8, uint16_t((wide ? 10 : 3) << 12 | (relocationTarget & 0xFFF)));
  u32(at(0x1200), 0x1300);       // lookup table
  u32(at(0x1200) + 12, 0x1280);  // library name
  u32(at(0x1200) + 16, iatSlot);
#ifdef _WIN32
  text(at(0x1280), "kernel32.dll");
  text(at(0x1340) + 2, "GetCurrentProcessId");
#else
  text(at(0x1280), "libc.so.6");
  text(at(0x1340) + 2, "getpid");
#endif
  u32(at(0x1300), 0x1340);
  return image;
}

TEST_F(ModulesTest, RelocationAndImportTargetsInTheHeadersAreRefused) {
  struct Case {
    const char* what;
    uint32_t relocation, iat;
    bool loads;
  } cases[] = {
      {"both in the section", 0x1010, 0x1380, true},
      {"relocation in the headers", 0x10, 0x1380, false},
      {"import slot in the headers", 0x1010, 0x20, false},
      {"relocation beyond every section", 0x3000, 0x1380, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = TinyImage(c.relocation, c.iat);
    TLibInfo info = MapImage(image.data(), image.size(), {});
    EXPECT_EQ(info.ImageBase != nullptr, c.loads);
    if (info.ImageBase != nullptr) {
      auto* base = static_cast<uint8_t*>(info.ImageBase);
      uintptr_t relocated = 0, bound = 0;
      std::memcpy(&relocated, base + 0x1010, sizeof relocated);
      std::memcpy(&bound, base + 0x1380, sizeof bound);
      EXPECT_EQ(relocated, reinterpret_cast<uintptr_t>(base + 0x1000));
      EXPECT_NE(bound, 0u);
      EXPECT_TRUE(UnmapImage(info));
    }
    EXPECT_EQ(counting_->reserved, counting_->released);
    EXPECT_EQ(counting_->loads, counting_->frees);
  }
}

TEST_F(ModulesTest, EntryRoutineOutsideEverySectionRefusesTheImage) {
  // In the headers, beyond the image, just past the section's end: refused
  // before anything is mapped, and never called. Inside the section: called.
  struct Case {
    uint32_t entry;
    bool called;
  } cases[] = {{0x10, false}, {0x1FFFF0, false}, {0x2000, false}, {0x17F0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    counting_->entryReasons.clear();
    const int reservedBefore = counting_->reserved;
    std::vector<uint8_t> image = TinyImage(0x1010, 0x1380);
    std::memcpy(image.data() + 0x58 + 16, &c.entry, 4);
    // A routine that returns TRUE at once (mov eax, 1; ret) in the section's
    // last raw bytes, which are made executable.
    const uint8_t routine[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};
    std::memcpy(image.data() + 0x200 + (0x17F0 - 0x1000), routine, sizeof routine);
    const uint32_t executable = 0xE0000020;
    std::memcpy(image.data() + 0x58 + (sizeof(void*) == 8 ? 240 : 224) + 36, &executable, 4);
    TLibInfo info = MapImage(image.data(), image.size(), {});
    if (c.called) {
      ASSERT_FALSE(counting_->entryReasons.empty());
      EXPECT_EQ(counting_->entryReasons[0], 1u);
    } else {
      EXPECT_EQ(info.ImageBase, nullptr);
      EXPECT_TRUE(counting_->entryReasons.empty());
      EXPECT_EQ(counting_->reserved, reservedBefore);
    }
    if (info.ImageBase != nullptr) {
      EXPECT_TRUE(UnmapImage(info));
    }
    EXPECT_EQ(counting_->reserved, counting_->released);
    EXPECT_EQ(counting_->loads, counting_->frees);
  }
}

// The export table of the tiny image moved into a second section that ends
// up without any access: the requested functions are still found, since the
// table is read before the sections get their protections.
TEST_F(ModulesTest, ExportTableInASectionWithoutAccessIsReadBeforeProtection) {
  constexpr bool wide = sizeof(void*) == 8;
  std::vector<uint8_t> image = TinyImage(0x1010, 0x1380);
  image.resize(0xA00 + 0x200, 0);
  auto u16 = [&](size_t at, uint16_t v) { std::memcpy(image.data() + at, &v, 2); };
  auto u32 = [&](size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); };
  const size_t opt = 0x58;
  const size_t dirs = opt + (wide ? 112 : 96);
  u16(0x46, 2);
  u32(opt + 56, 0x3000);
  u32(dirs, 0x2000);  // exports
  u32(dirs + 4, 0x100);
  const size_t section = opt + (wide ? 240 : 224) + 40;
  std::memcpy(image.data() + section, ".edata", 6);
  u32(section + 8, 0x200);
  u32(section + 12, 0x2000);
  u32(section + 16, 0x200);
  u32(section + 20, 0xA00);
  u32(section + 36, 0);  // no read, no write, no execute
  const size_t e = 0xA00;
  u32(e + 20, 1);
  u32(e + 24, 1);
  u32(e + 28, 0x2040);
  u32(e + 32, 0x2050);
  u32(e + 36, 0x2060);
  u32(e + 0x40, 0x1010);
  u32(e + 0x50, 0x2070);
  u16(e + 0x60, 0);
  std::memcpy(image.data() + e + 0x70, "Answer", 7);
  void* answer = nullptr;
  TLibInfo info = MapImage(image.data(), image.size(), {{"Answer", &answer}});
  ASSERT_NE(info.ImageBase, nullptr);
  EXPECT_EQ(answer, static_cast<uint8_t*>(info.ImageBase) + 0x1010);
  EXPECT_TRUE(UnmapImage(info));
}

#if defined(_WIN32) && defined(_WIN64)

std::string ProgramDirectory() { return base::ExtractFilePath(platform::System().ProgramPath()); }

std::vector<uint8_t> ModuleImage(const std::string& name) {
  std::vector<uint8_t> bytes = ReadAll(ProgramDirectory() + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

TEST_F(ModulesTest, RelocationsAppliedAwayFromPreferredBase) {
  const auto image = ModuleImage("vtmod_reloc.dll");
  void *values = nullptr, *tableEntry = nullptr, *attached = nullptr;
  TLibInfo info = MapImage(image.data(), image.size(),
                           {{"Values", &values}, {"TableEntry", &tableEntry}, {"Attached", &attached}});
  ASSERT_NE(info.ImageBase, nullptr);
  ASSERT_NE(info.ImageBase, reinterpret_cast<void*>(0x7ff640000000));  // delta is not zero
  ASSERT_TRUE(values && tableEntry && attached);
  int* base = reinterpret_cast<int* (*)()>(values)();
  auto entry = reinterpret_cast<int* (*)(int)>(tableEntry);
  EXPECT_EQ(entry(0), base + 1);
  EXPECT_EQ(entry(1), base + 3);
  EXPECT_EQ(*entry(1), 44);
  EXPECT_EQ(reinterpret_cast<int (*)()>(attached)(), 1);
  EXPECT_TRUE(info.LoadedLibraries.empty());
  EXPECT_TRUE(UnmapImage(info));
  EXPECT_EQ(counting_->entryReasons, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(counting_->reserved, 1);
  EXPECT_EQ(counting_->released, 1);
}

TEST_F(ModulesTest, TwoImportsFromOneDllLoadAndFreeItOnce) {
  ASSERT_EQ(GetModuleHandleW(L"lz32.dll"), nullptr) << "the test needs a DLL this process does not use";
  const auto image = ModuleImage("vtmod_imports.dll");
  void* useLz = nullptr;
  TLibInfo info = MapImage(image.data(), image.size(), {{"UseLz", &useLz}});
  ASSERT_NE(info.ImageBase, nullptr);
  ASSERT_EQ(info.LoadedLibraries.size(), 1u);
  EXPECT_TRUE(SameText(info.LoadedLibraries[0], "lz32.dll"));
  EXPECT_EQ(counting_->loads, 1);
  EXPECT_NE(GetModuleHandleW(L"lz32.dll"), nullptr);
  ASSERT_NE(useLz, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(useLz)(), 1);
  EXPECT_TRUE(UnmapImage(info));
  EXPECT_EQ(counting_->frees, 1);
  EXPECT_EQ(GetModuleHandleW(L"lz32.dll"), nullptr);  // its only reference went
}

TEST_F(ModulesTest, ForwardedExportsByNameAndOrdinal) {
  HMODULE target = LoadLibraryW(L"vtmod_target.dll");
  ASSERT_NE(target, nullptr);
  const auto image = ModuleImage("vtmod_forward.dll");
  void *byName = nullptr, *byOrdinal = nullptr, *own = nullptr;
  TLibInfo info = MapImage(image.data(), image.size(),
                           {{"ByName", &byName}, {"ByOrdinal", &byOrdinal}, {"Own", &own}});
  ASSERT_NE(info.ImageBase, nullptr);
  EXPECT_EQ(byName, reinterpret_cast<void*>(GetProcAddress(target, "Answer")));
  EXPECT_EQ(byOrdinal, reinterpret_cast<void*>(GetProcAddress(target, MAKEINTRESOURCEA(5))));
  ASSERT_TRUE(byName && byOrdinal && own);
  EXPECT_EQ(reinterpret_cast<int (*)()>(byName)(), 42);
  EXPECT_EQ(reinterpret_cast<int (*)()>(byOrdinal)(), 5);
  EXPECT_EQ(reinterpret_cast<int (*)()>(own)(), 7);
  ASSERT_EQ(info.LoadedLibraries.size(), 1u);  // both forwarders share one load
  EXPECT_TRUE(SameText(info.LoadedLibraries[0], "vtmod_target"));
  EXPECT_TRUE(UnmapImage(info));
  EXPECT_EQ(counting_->loads, counting_->frees);
  FreeLibrary(target);
}

TEST_F(ModulesTest, EntryRoutineRefusingLeavesPointersEmptyAndImageReleased) {
  ASSERT_EQ(GetModuleHandleW(L"lz32.dll"), nullptr);
  const auto image = ModuleImage("vtmod_refuse.dll");
  void* createObject = nullptr;
  TLibInfo info = MapImage(image.data(), image.size(), {{"CreateObject", &createObject}});
  EXPECT_EQ(createObject, nullptr);
  EXPECT_EQ(info.ImageBase, nullptr);
  EXPECT_EQ(info.EntryPoint, nullptr);
  EXPECT_EQ(counting_->entryReasons, std::vector<uint32_t>{1});  // no detach of a refused start
  EXPECT_EQ(counting_->reserved, 1);
  EXPECT_EQ(counting_->released, 1);
  EXPECT_EQ(counting_->frees, 1);
  EXPECT_EQ(GetModuleHandleW(L"lz32.dll"), nullptr);
}

TEST_F(ModulesTest, ArchiveModuleMappedFromResourceCreatesArchiveHandler) {
  resources_.data[6] = ModuleImage("vt-archive-module.bin");
  void* createObject = nullptr;
  TEmbeddedModule record;
  record.ResourceId = "6";
  record.Imports = {{"CreateObject", &createObject}};
  LoadModule(record);
  ASSERT_NE(record.LibInfo.ImageBase, nullptr);
  ExpectArchiveHandler(createObject);
  ReleaseModule(record);
  EXPECT_EQ(createObject, nullptr);
  EXPECT_EQ(counting_->reserved, counting_->released);
  EXPECT_EQ(counting_->loads, counting_->frees);
  EXPECT_FALSE(Logged("Cannot release library"));

  resources_.data.clear();  // a missing resource leaves the module unloaded
  LoadModule(record);
  EXPECT_EQ(record.LibInfo.ImageBase, nullptr);
  EXPECT_EQ(createObject, nullptr);
}

#elif !defined(_WIN32)

const char* const kSystemLibrary = "/usr/lib/p7zip/7z.so";

std::string LibraryFileOf(void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}

bool MappedFromMemoryFile() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/memfd:vtmodule") != std::string::npos) return true;
  }
  return false;
}

TEST_F(ModulesTest, NativeArchiveModuleLoadedFromMemory) {
  resources_.data[6] = ReadAll(kSystemLibrary);
  ASSERT_FALSE(resources_.data[6].empty());
  void* createObject = nullptr;
  TEmbeddedModule record;
  record.ResourceId = "6";
  record.Imports = {{"CreateObject", &createObject}};
  LoadModule(record);
  ASSERT_NE(record.LibInfo.NativeModule, nullptr);
  EXPECT_TRUE(MappedFromMemoryFile());
  EXPECT_EQ(LibraryFileOf(createObject).rfind("/proc/self/fd/", 0), 0u) << LibraryFileOf(createObject);
  EXPECT_FALSE(Logged("loaded from the system library"));
  ExpectArchiveHandler(createObject);
  ReleaseModule(record);
  EXPECT_EQ(createObject, nullptr);
  EXPECT_FALSE(Logged("Cannot release library"));
}

TEST_F(ModulesTest, NativeArchiveModuleFallsBackToSystemLibrary) {
  // Configuring the build fetches it when it is missing.
  const std::vector<uint8_t> windowsDll = ReadAll(VT_DEPS_DIR "/7z-win/x64/7z.dll");
  ASSERT_FALSE(windowsDll.empty()) << VT_DEPS_DIR "/7z-win/x64/7z.dll is missing: configure again, or run "
                                      "scripts/fetch-windows-7z.sh";
  struct Case {
    std::optional<std::vector<uint8_t>> resource;
    const char* reason;
  };
  const Case cases[] = {
      {windowsDll, "Module 6 (not a library for this machine) loaded from the system library /usr/lib/p7zip/7z.so"},
      {std::nullopt, "Module 6 (no resource) loaded from the system library /usr/lib/p7zip/7z.so"},
  };
  for (const Case& c : cases) {
    base::TTraceLog::Instance().ResetForTesting();
    resources_.data.clear();
    if (c.resource) resources_.data[6] = *c.resource;
    void* createObject = nullptr;
    TEmbeddedModule record;
    record.ResourceId = "6";
    record.Imports = {{"CreateObject", &createObject}};
    LoadModule(record);
    EXPECT_TRUE(Logged(c.reason)) << c.reason;
    EXPECT_EQ(LibraryFileOf(createObject), kSystemLibrary);
    ExpectArchiveHandler(createObject);
    ReleaseModule(record);
  }
}

#endif

}  // namespace
}  // namespace vt::bundle
