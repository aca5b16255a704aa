// The .NET runtime a host machine plays, with and without .NET 4.
#include <gtest/gtest.h>

#include "support/test_platform.h"

#include <filesystem>
#include <fstream>

#include "platform/host/dotnet_preset.h"
#include "platform/host/host_runtime.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

using platform::RegAccess;
using platform::RegValue;
using platform::RegView;

// Every answer of the calls the engine makes, in its order; the steps after
// a failing one are still asked so each answer shows on its own.
struct Answers {
  // A Win32 error code, while the int32_t answers below are HRESULTs; 0 is success in both.
  platform::ErrorCode load;
  bool exports;
  int32_t metaHost, runtime, runtimeLoad, shim;
  bool cacheExport;
  int32_t cache;
};

// Runs the whole sequence on a fresh HostNetRuntime and records each answer without stopping. What
// must hold whatever the machine contains is checked here, the rest is left to the caller.
Answers Ask(Machine& machine) {
  HostNetRuntime rt(machine);
  Answers a{};
  a.load = rt.LoadHostLibrary();
  // One answer for three questions: the two exports the engine needs are there, and one it does
  // not use is not.
  a.exports = rt.HostExport("CLRCreateInstance") && rt.HostExport("LoadLibraryShim") && !rt.HostExport("CorBindToRuntime");
  a.metaHost = rt.CreateMetaHost();
  a.runtime = rt.GetRuntime("v4.0.30319");
  // Both this call and the shim below load fusion.dll, by way of the runtime and without it. The
  // export asked for afterwards is there if a load worked.
  a.runtimeLoad = rt.RuntimeLoadLibrary("fusion.dll");
  a.shim = rt.LoadLibraryShim("fusion.dll");
  a.cacheExport = rt.LoadedLibraryExport("CreateAssemblyCache");
  std::unique_ptr<platform::IAssemblyCache> cache;
  a.cache = rt.CreateAssemblyCache(cache);
  // An object comes back exactly when the call succeeds.
  EXPECT_EQ(cache != nullptr, a.cache == 0);
  // The cache goes before Release gives up the library it was made from.
  cache.reset();
  rt.Release();
  // After Release neither library answers for its exports any more, though both may have done so a
  // moment before.
  EXPECT_FALSE(rt.HostExport("CLRCreateInstance"));
  EXPECT_FALSE(rt.LoadedLibraryExport("CreateAssemblyCache"));
  return a;
}

// Removes a file or a whole folder of the machine by its Windows path, working directly on the
// host's files. A path that does not exist is no error.
void RemoveHost(Machine& machine, const std::string& windowsPath) {
  Machine::Resolved r;
  ASSERT_EQ(machine.Resolve(windowsPath, "C:\\", r), 0u);
  std::filesystem::remove_all(r.hostPath);
}

TEST(HostNetRuntime, EachStepAnswersFromWhatTheMachineHolds) {
  const int32_t P = hresult::Pointer, Shim = hresult::ShimRuntime, Mod = hresult::ModNotFound,
                Proc = hresult::ProcNotFound;
  // The expected values follow the fields of Answers. Without the framework folder, for example,
  // the host library loads and the meta host is made (0, true, 0), GetRuntime finds no version
  // (Shim), loading through the missing runtime gives Pointer, the shim gives Shim, and so there
  // is no export and no cache (false, Proc).
  struct Case {
    const char* name;
    bool wow64;
    bool dotnet;
    std::vector<std::string> remove;  // Windows paths taken away after the install
    Answers expected;
  } cases[] = {
      {"with .NET 4", true, true, {}, {0, true, 0, 0, 0, 0, true, 0}},
      {"with .NET 4, 32-bit Windows", false, true, {}, {0, true, 0, 0, 0, 0, true, 0}},
      {"without .NET 4", true, false, {}, {126, false, Proc, P, P, Proc, false, Proc}},
      // The 32-bit program's system folder is SysWOW64: System32's copy is not its own.
      {"mscoree only in System32", true, true, {"C:\\Windows\\SysWOW64\\mscoree.dll"},
       {126, false, Proc, P, P, Proc, false, Proc}},
      {"host library without the framework folder", true, true, {"C:\\Windows\\Microsoft.NET\\Framework"},
       {0, true, 0, Shim, P, Shim, false, Proc}},
      {"framework folder without fusion.dll", true, true,
       {"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\fusion.dll"}, {0, true, 0, 0, Mod, Mod, false, Proc}},
      // Only the 64-bit framework is no use to the 32-bit program.
      {"only Framework64", true, true, {"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319"},
       {0, true, 0, Shim, P, Shim, false, Proc}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile profile;
    profile.wow64 = c.wow64;
    // Starts without .NET 4 in every case, so that the install below alone decides whether it is
    // there.
    test::TemporaryMachine temp(profile, /*withDotNet4=*/false);
    if (c.dotnet) {
      // The preset reports failure as a text, so an empty string means success.
      ASSERT_EQ(InstallDotNet4(temp.machine()), "");
    }
    // Taking paths away after a full install makes the half-present states that no install would
    // leave.
    for (const auto& path : c.remove) RemoveHost(temp.machine(), path);
    Answers a = Ask(temp.machine());
    const Answers& e = c.expected;
    EXPECT_EQ(a.load, e.load);
    EXPECT_EQ(a.exports, e.exports);
    EXPECT_EQ(a.metaHost, e.metaHost);
    EXPECT_EQ(a.runtime, e.runtime);
    EXPECT_EQ(a.runtimeLoad, e.runtimeLoad);
    EXPECT_EQ(a.shim, e.shim);
    EXPECT_EQ(a.cacheExport, e.cacheExport);
    EXPECT_EQ(a.cache, e.cache);
  }
}

TEST(HostNetRuntime, OtherRuntimeVersionsAndLibrariesAreRefused) {
  test::TemporaryMachine temp;
  ASSERT_EQ(InstallDotNet4(temp.machine()), "");
  HostNetRuntime rt(temp.machine());
  ASSERT_EQ(rt.LoadHostLibrary(), 0u);
  ASSERT_EQ(rt.CreateMetaHost(), 0);
  EXPECT_EQ(rt.GetRuntime("v2.0.50727"), hresult::ShimRuntime);
  // The folder this leads to exists after the install, so the refusal shows that a version is not
  // simply joined to the framework path.
  EXPECT_EQ(rt.GetRuntime("..\\Framework64\\v4.0.30319"), hresult::ShimRuntime);
  ASSERT_EQ(rt.GetRuntime("v4.0.30319"), 0);
  EXPECT_EQ(rt.RuntimeLoadLibrary("..\\..\\System32\\mscoree.dll"), hresult::ModNotFound);
  // A library that loads but is not the cache library has no CreateAssemblyCache.
  ASSERT_EQ(rt.RuntimeLoadLibrary("NGEN.EXE"), 0);
  EXPECT_FALSE(rt.LoadedLibraryExport("CreateAssemblyCache"));
  std::unique_ptr<platform::IAssemblyCache> cache;
  EXPECT_EQ(rt.CreateAssemblyCache(cache), hresult::ProcNotFound);
  EXPECT_EQ(cache, nullptr);
  // The library loaded last is the one asked for exports, and its name is matched in any letter
  // case.
  ASSERT_EQ(rt.RuntimeLoadLibrary("Fusion.DLL"), 0);
  EXPECT_TRUE(rt.LoadedLibraryExport("CreateAssemblyCache"));
  // A name that is not offered is refused even when the cache library is the one loaded.
  EXPECT_FALSE(rt.LoadedLibraryExport("GetCachePath"));
}

TEST(DotNetPreset, InstallWritesWhatDetectionReadsAndRemoveTakesItAway) {
  test::TemporaryMachine temp;  // WOW64 by default
  Machine& m = temp.machine();
  // This version goes into the registry; the version folder stays v4.0.30319, as the rows below
  // show.
  ASSERT_EQ(InstallDotNet4(m, "4.6.01055"), "");
  HostRegistry registry(m);
  HostFileSystem files(m, "C:\\");
  // Returns a value as text, with numbers in decimal. "-" stands for a missing key as well as a
  // missing value, which lets the same rows serve after the removal.
  auto value = [&](const std::string& key, RegView view, const std::string& name) {
    std::unique_ptr<platform::IRegKey> k;
    RegValue v;
    if (registry.OpenKey(key, RegAccess::Read, view, k) != 0 || k->QueryValue(name, v) != 0) return std::string("-");
    return v.type == platform::RegType::Dword ? std::to_string(v.number) : v.text;
  };
  const std::string net = "SOFTWARE\\Microsoft\\.NETFramework", ndp = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
  // InstallRoot and InstallPath are read in both views because they differ there: Framework for
  // 32-bit programs, Framework64 for 64-bit ones.
  struct Row {
    std::string key;
    RegView view;
    std::string name, expected;
  } rows[] = {
      {net, RegView::Default, "InstallRoot", "C:\\Windows\\Microsoft.NET\\Framework\\"},
      {net, RegView::Wide64, "InstallRoot", "C:\\Windows\\Microsoft.NET\\Framework64\\"},
      {net + "\\Policy\\v4.0", RegView::Default, "30319", "30319-30319"},
      {ndp, RegView::Default, "Install", "1"},
      {ndp, RegView::Default, "Version", "4.6.01055"},
      {ndp, RegView::Default, "Release", "394271"},
      {ndp, RegView::Default, "InstallPath", "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\"},
      {ndp, RegView::Wide64, "InstallPath", "C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\"},
  };
  for (const auto& r : rows) EXPECT_EQ(value(r.key, r.view, r.name), r.expected) << r.key << " " << r.name;
  std::unique_ptr<platform::IRegKey> k;
  // Found in the 64-bit view, which is where the cache's InstallAssembly test looks for its change
  // notes.
  EXPECT_EQ(registry.OpenKey("SOFTWARE\\Microsoft\\Fusion\\GACChangeNotification\\Default", RegAccess::Read,
                             RegView::Wide64, k), 0u);
  const char* files32[] = {"C:\\Windows\\SysWOW64\\mscoree.dll", "C:\\Windows\\System32\\mscoree.dll",
                           "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\fusion.dll",
                           "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe",
                           "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\InstallUtil.exe",
                           "C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\fusion.dll"};
  // The files carry the runtime's own version, whatever version was passed to the install.
  for (const char* f : files32) EXPECT_EQ(files.GetVersionString(f, "FileVersion"), "4.0.30319.1") << f;
  EXPECT_NE(files.GetAttributes("C:\\Windows\\Microsoft.NET\\assembly\\GAC_MSIL"), platform::attr::Invalid);

  ASSERT_EQ(RemoveDotNet4(m), "");
  // The rows are read again, now expecting nothing: the removal must undo both registry views.
  for (const auto& r : rows) EXPECT_EQ(value(r.key, r.view, r.name), "-") << r.key << " " << r.name;
  for (const char* f : files32) EXPECT_EQ(files.GetAttributes(f), platform::attr::Invalid) << f;
  // The Microsoft.NET folder goes as a whole, the assembly cache below it included.
  EXPECT_EQ(files.GetAttributes("C:\\Windows\\Microsoft.NET"), platform::attr::Invalid);
  // The rest of the machine stays.
  EXPECT_NE(files.GetAttributes("C:\\Windows\\SysWOW64\\kernel32.dll"), platform::attr::Invalid);
  EXPECT_EQ(registry.OpenKey("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", RegAccess::Read, RegView::Default, k), 0u);
  // Asked as the engine would ask, the machine now answers like one that never had .NET 4.
  EXPECT_EQ(Ask(m).load, platform::err::ModNotFound);
}

// Gives each test a machine with .NET 4 and an assembly cache on it. cache_ is made from temp_
// before SetUp installs anything, so temp_ must stay declared first and the cache has to look at
// the machine when it is called.
class HostAssemblyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InstallDotNet4(temp_.machine()), ""); }

  // Lays down NAME.dll in GAC\NAME\v4.0_VERSION_CULTURE_TOKEN\ as the cache keeps it.
  std::string Put(const std::string& gac, const std::string& name, const std::string& folder,
                  const std::string& extension = ".dll") {
    // Writes through the host path but returns the Windows path, which is the spelling a query
    // must answer with. The content is no real assembly, so lookups have to go by folder and file
    // names.
    std::string dir = temp_.directory() + "/drive_c/Windows/Microsoft.NET/assembly/" + gac + "/" + name + "/" + folder;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name + extension) << "image";
    return "C:\\Windows\\Microsoft.NET\\assembly\\" + gac + "\\" + name + "\\" + folder + "\\" + name + extension;
  }
  // Takes a path below the cache folder with forward slashes and looks at the host's files, past
  // the cache under test.
  bool Exists(const std::string& relative) {
    return std::filesystem::exists(temp_.directory() + "/drive_c/Windows/Microsoft.NET/assembly/" + relative);
  }

  test::TemporaryMachine temp_;
  std::unique_ptr<platform::IAssemblyCache> cache_ = MakeHostAssemblyCache(temp_.machine());
};

const char kToken[] = "0123456789abcdef";

TEST_F(HostAssemblyCacheTest, QueryFindsTheEntryTheDisplayNameNames) {
  std::string neutral9 = Put("GAC_MSIL", "Vantrel.Grid", std::string("v4.0_15.2.9.0__") + kToken);
  std::string neutral10 = Put("GAC_MSIL", "Vantrel.Grid", std::string("v4.0_15.2.10.0__") + kToken);
  std::string german = Put("GAC_MSIL", "Vantrel.Grid.resources", std::string("v4.0_15.2.5.0_de_") + kToken);
  // An .exe entry, so the search may not look for .dll files alone.
  std::string native = Put("GAC_32", "Vantrel.Native", std::string("v4.0_1.0.0.0__") + kToken, ".exe");
  Put("GAC_MSIL", "Vantrel.Empty", std::string("v4.0_1.0.0.0__") + kToken);
  std::filesystem::remove(temp_.directory() + "/drive_c/Windows/Microsoft.NET/assembly/GAC_MSIL/Vantrel.Empty/v4.0_1.0.0.0__" +
                          kToken + "/Vantrel.Empty.dll");
  // A part of the display name that is left out matches anything, and a part that is given must
  // match: x86 finds nothing in GAC_MSIL. The token is compared without regard to letter case. A
  // name that cannot be parsed is InvalidArg, which is kept apart from an entry not found.
  struct Case {
    std::string displayName;
    int32_t result;
    std::string path;
  } cases[] = {
      {"Vantrel.Grid, processorArchitecture=msil", 0, neutral10},  // the highest version
      {"vantrel.grid", 0, neutral10},
      {"Vantrel.Grid, Version=15.2.9.0, Culture=neutral, PublicKeyToken=0123456789ABCDEF", 0, neutral9},
      {"Vantrel.Grid, processorArchitecture=x86", hresult::FileNotFound, ""},
      {"Vantrel.Grid, PublicKeyToken=fedcba9876543210", hresult::FileNotFound, ""},
      {"Vantrel.Grid.resources, Culture=de, processorArchitecture=msil", 0, german},
      {"Vantrel.Grid.resources, Culture=ja", hresult::FileNotFound, ""},
      {"Vantrel.Native, processorArchitecture=x86", 0, native},
      {"Vantrel.Empty", hresult::FileNotFound, ""},  // a version folder without its file
      {"Vantrel", hresult::FileNotFound, ""},
      {", Version=1.0.0.0", hresult::InvalidArg, ""},
      {"Vantrel.Grid, Version", hresult::InvalidArg, ""},
  };
  for (const auto& c : cases) {
    // Neither 99 nor "stale" may survive: a failed query has to reset both outputs to 0 and an
    // empty path.
    uint32_t flags = 99;
    std::string path = "stale";
    EXPECT_EQ(cache_->QueryAssemblyInfo(c.displayName, flags, path), c.result) << c.displayName;
    EXPECT_EQ(path, c.path) << c.displayName;
    EXPECT_EQ(flags, c.result == 0 ? 1u : 0u) << c.displayName;
  }
}

TEST_F(HostAssemblyCacheTest, UninstallRemovesTheFoldersAndReportsTheDisposition) {
  // The main assembly and two cultures of its resources, so that each uninstall has neighbours it
  // must leave alone.
  Put("GAC_MSIL", "Vantrel.Grid", std::string("v4.0_15.2.5.0__") + kToken);
  Put("GAC_MSIL", "Vantrel.Grid.resources", std::string("v4.0_15.2.5.0_de_") + kToken);
  Put("GAC_MSIL", "Vantrel.Grid.resources", std::string("v4.0_15.2.5.0_ja_") + kToken);
  uint32_t disposition = 0;
  EXPECT_EQ(cache_->UninstallAssembly("Vantrel.Grid.resources, Culture=de", disposition), 0);
  EXPECT_EQ(disposition, 1u);
  EXPECT_FALSE(Exists(std::string("GAC_MSIL/Vantrel.Grid.resources/v4.0_15.2.5.0_de_") + kToken));
  // The culture in the display name limits the removal to its own folder.
  EXPECT_TRUE(Exists(std::string("GAC_MSIL/Vantrel.Grid.resources/v4.0_15.2.5.0_ja_") + kToken));

  // Doing it again is no error: False is a success code, and the disposition tells that nothing
  // was left to remove.
  EXPECT_EQ(cache_->UninstallAssembly("Vantrel.Grid.resources, Culture=de", disposition), hresult::False);
  EXPECT_EQ(disposition, 3u);

  // A file held open by another program stays, and the answer says so.
  Machine::Resolved r;
  std::string held = std::string("C:\\Windows\\Microsoft.NET\\assembly\\GAC_MSIL\\Vantrel.Grid\\v4.0_15.2.5.0__") +
                     kToken + "\\Vantrel.Grid.dll";
  // Lock works on host paths, so the Windows path is resolved first.
  ASSERT_EQ(temp_.machine().Resolve(held, "C:\\", r), 0u);
  ASSERT_EQ(temp_.machine().Lock(r.hostPath), 0u);
  EXPECT_EQ(cache_->UninstallAssembly("Vantrel.Grid, processorArchitecture=msil", disposition),
            hresult::FromWin32(platform::err::SharingViolation));
  EXPECT_EQ(disposition, 2u);
  EXPECT_TRUE(Exists("GAC_MSIL/Vantrel.Grid/v4.0_15.2.5.0__" + std::string(kToken) + "/Vantrel.Grid.dll"));
  // With the lock gone the same call succeeds, so the lock was what held it back and the failed
  // try left a usable entry.
  ASSERT_EQ(temp_.machine().Unlock(r.hostPath), 0u);

  EXPECT_EQ(cache_->UninstallAssembly("Vantrel.Grid, processorArchitecture=msil", disposition), 0);
  EXPECT_EQ(disposition, 1u);
  EXPECT_FALSE(Exists("GAC_MSIL/Vantrel.Grid"));  // the emptied name folder goes too
  // Cleaning up empty folders stops below the GAC folder itself.
  EXPECT_TRUE(Exists("GAC_MSIL"));
  uint32_t flags = 0;
  std::string path;
  // The removed entry is gone for queries too, so the cache does not answer from memory.
  EXPECT_EQ(cache_->QueryAssemblyInfo("Vantrel.Grid", flags, path), hresult::FileNotFound);
}

TEST_F(HostAssemblyCacheTest, InstallPutsTheAssemblyWhereItsIdentitySays) {
  HostFileSystem files(temp_.machine(), "C:\\");
  files.CreateDirectory("C:\\in");
  HostRegistry registry(temp_.machine());
  // The token of the strong-named test assemblies. It comes from the assembly's own identity, so
  // it appears in the entry and in the change value.
  const std::string token = "2c96f1ebd897f21a";
  const std::string changes = "SOFTWARE\\Microsoft\\Fusion\\GACChangeNotification\\Default";
  // fileName renames the file before the install, and empty keeps the name. A name that differs
  // from the identity, in its stem or in its extension, is refused. The change value lists name,
  // version, culture, token and architecture, so a neutral culture leaves two commas together.
  struct Case {
    std::string assembly, fileName;
    int32_t result;
    std::string entry;  // below the cache folder, empty when nothing is installed
    std::string change; // the change-notification value
  } cases[] = {
      {"Vantrel.Grid.dll", "", 0, "GAC_MSIL/Vantrel.Grid/v4.0_15.2.5.0__" + token + "/Vantrel.Grid.dll",
       "Vantrel.Grid,15.2.5.0,," + token + ",msil"},
      {"de/Vantrel.Grid.resources.dll", "", 0,
       "GAC_MSIL/Vantrel.Grid.resources/v4.0_15.2.5.0_de_" + token + "/Vantrel.Grid.resources.dll",
       "Vantrel.Grid.resources,15.2.5.0,de," + token + ",msil"},
      {"Vantrel.Native.dll", "", 0, "GAC_32/Vantrel.Native/v4.0_1.0.0.0__" + token + "/Vantrel.Native.dll",
       "Vantrel.Native,1.0.0.0,," + token + ",x86"},
      {"Vantrel.Private.dll", "", hresult::PrivateAssembly, "", ""},
      {"Vantrel.Grid.dll", "Other.dll", hresult::InvalidName, "", ""},
      {"Vantrel.Grid.dll", "Vantrel.Grid.txt", hresult::InvalidName, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assembly + " as " + c.fileName);
    std::vector<uint8_t> bytes = test::TestAssembly(c.assembly);
    ASSERT_FALSE(bytes.empty());
    // Drops the folder: "de/Vantrel.Grid.resources.dll" is installed from C:\in like the others,
    // so the culture has to be read from the assembly and not from its path.
    std::string leaf = c.fileName.empty() ? c.assembly.substr(c.assembly.find_last_of('/') + 1) : c.fileName;
    std::ofstream(temp_.directory() + "/drive_c/in/" + leaf, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string path = "C:\\in\\" + leaf;
    EXPECT_EQ(cache_->InstallAssembly(path), c.result);
    // The refused cases end here; two checks after the loop look for traces of them.
    if (c.entry.empty()) continue;
    EXPECT_TRUE(Exists(c.entry));
    std::unique_ptr<platform::IRegKey> key;
    platform::RegValue value;
    // The note is kept in the 64-bit view, although the installing program counts as 32-bit.
    ASSERT_EQ(registry.OpenKey(changes, platform::RegAccess::Read, platform::RegView::Wide64, key), 0u);
    EXPECT_EQ(key->QueryValue(c.change, value), 0u);
    // What was installed is found again by its display name.
    uint32_t flags = 0;
    std::string found;
    // Cuts the simple name out of the entry: "GAC_MSIL/Vantrel.Grid/v4.0_..." loses its first part
    // and then everything from the next slash, which leaves "Vantrel.Grid".
    std::string name = c.entry.substr(c.entry.find('/') + 1);
    name = name.substr(0, name.find('/'));
    EXPECT_EQ(cache_->QueryAssemblyInfo(name, flags, found), 0);
    EXPECT_EQ(flags, 1u);
  }
  // Nothing under the other names.
  EXPECT_FALSE(Exists("GAC_MSIL/Vantrel.Private"));
  // A file renamed to Other.dll must not be filed under that name either.
  EXPECT_FALSE(Exists("GAC_MSIL/Other"));
  // Not an assembly, and a missing file.
  std::unique_ptr<platform::IFile> file;
  ASSERT_EQ(files.OpenFile("C:\\in\\Plain.dll", platform::FileAccess::Write, platform::share::Read,
                           platform::FileDisposition::CreateAlways, file), 0u);
  uint32_t done = 0;
  // The mark of a Windows image and nothing after it, so the file exists but cannot be read as an
  // assembly.
  file->Write("MZ", 2, done);
  // Closes the file, so the install meets finished content and no open handle.
  file.reset();
  EXPECT_EQ(cache_->InstallAssembly("C:\\in\\Plain.dll"), hresult::BadImageFormat);
  EXPECT_EQ(cache_->InstallAssembly("C:\\in\\Missing.dll"), hresult::FileNotFound);
}

}  // namespace
}  // namespace vt::host

namespace vt::host {
namespace {

class NoWizard : public platform::ITransferToUI {
 public:
  // Inside the initialiser's parentheses bytes is the parameter, which hides the member of the
  // same name.
  explicit NoWizard(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  uintptr_t Show(platform::ITransferToCore&) override { return 0; }
  void SetProgressInstall(int32_t, int32_t) override {}
  void SetProgressDownload(int32_t, int32_t) override {}
  void ValidateBeforeInstallFinish() override {}
  void Finish() override {}
  void RiseCriticalError(const std::string&) override {}
  void RiseProcessError(platform::ProcessErrorType) override {}
  void SetProgress(platform::ProgressAction, int32_t, int32_t) override {}
  void SetBanner(const std::vector<uint8_t>&) override {}
  std::vector<uint8_t> bytes;
};

TEST(HostNetRuntime, HostingTheWizardNeedsEachStepBeforeAndAWizardFactory) {
  test::TemporaryMachine temp;
  ASSERT_EQ(InstallDotNet4(temp.machine()), "");
  // Four bytes that are no loadable assembly: the host must refuse them on its own, while a
  // factory receives them as they are.
  const std::vector<uint8_t> image = {'M', 'Z', 1, 2};
  std::unique_ptr<platform::ITransferToUI> ui;
  {
    // Out of order: each step lacks the object of the one before it.
    HostNetRuntime rt(temp.machine());
    EXPECT_EQ(rt.GetCorRuntimeHost(), hresult::Pointer);
    EXPECT_EQ(rt.StartHost(), hresult::Pointer);
    EXPECT_EQ(rt.GetDefaultDomain(), hresult::Pointer);
    EXPECT_EQ(rt.LoadAssembly(image), hresult::Pointer);
    EXPECT_EQ(rt.CreateUi("InstallerWPFUI.TransferToUI", ui), hresult::Pointer);
  }
  // Makes the calls in the order they depend on each other, up to the domain an assembly is loaded
  // into. A failed assertion leaves just this lambda, not the test.
  auto hostUpToTheDomain = [&](HostNetRuntime& rt) {
    ASSERT_EQ(rt.LoadHostLibrary(), 0u);
    ASSERT_EQ(rt.CreateMetaHost(), 0);
    ASSERT_EQ(rt.GetRuntime("v4.0.30319"), 0);
    ASSERT_EQ(rt.GetCorRuntimeHost(), 0);
    ASSERT_EQ(rt.StartHost(), 0);
    ASSERT_EQ(rt.GetDefaultDomain(), 0);
  };
  {
    // The host runs no managed code.
    HostNetRuntime rt(temp.machine());
    hostUpToTheDomain(rt);
    EXPECT_EQ(rt.LoadAssembly(image), hresult::BadImageFormat);
    // The assembly was refused, so there is nothing to create the wizard from, and the answer is
    // the same as for a skipped step.
    EXPECT_EQ(rt.CreateUi("InstallerWPFUI.TransferToUI", ui), hresult::Pointer);
    EXPECT_EQ(ui, nullptr);
  }
  {
    // A program that brings its own wizard gets it made from the bytes;
    // the cache's Release leaves the hosting alone.
    SetUiFactory([](const std::vector<uint8_t>& bytes) -> std::unique_ptr<platform::ITransferToUI> {
      // A null result is how a factory declines; the runtime turns it into TypeLoad below.
      if (bytes.empty()) return nullptr;
      return std::make_unique<NoWizard>(bytes);
    });
    HostNetRuntime rt(temp.machine());
    hostUpToTheDomain(rt);
    rt.Release();
    EXPECT_EQ(rt.LoadAssembly(image), 0);
    ASSERT_EQ(rt.CreateUi("InstallerWPFUI.TransferToUI", ui), 0);
    ASSERT_NE(ui, nullptr);
    // The cast holds because the factory above makes nothing but NoWizard objects.
    EXPECT_EQ(static_cast<NoWizard&>(*ui).bytes, image);
    // With a factory set, loading does not judge the bytes, so the empty image fails one step
    // later, when the wizard is created.
    EXPECT_EQ(rt.LoadAssembly({}), 0);
    EXPECT_EQ(rt.CreateUi("InstallerWPFUI.TransferToUI", ui), hresult::TypeLoad);
    // The factory is shared by every runtime in the process, so it is taken back; a later test
    // would otherwise find a host that can make wizards.
    SetUiFactory(nullptr);
  }
}

}  // namespace
}  // namespace vt::host
