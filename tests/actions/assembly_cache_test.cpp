// The assembly cache actions: removal's display names and change-notification
// values against a recording cache, the per-product pass with its native
// image commands, and a real install and removal on the machine's cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "actions/assembly_cache.h"
#include "base/error_words.h"
#include "actions/ngen_queue.h"
#include "base/file_operations.h"
#include "base/trace_log.h"
#include "config/config_fixture.h"
#include "support/recorded_events.h"
#include "support/test_platform.h"

namespace vt::actions {
namespace {

using config::TBundle;

// A cache that records the calls and answers as told.
struct CacheScript {
  std::vector<std::string> calls;
  int32_t installResult = 0;
  int32_t queryResult = 0x80070002;
  std::string queryPath;
  int32_t uninstallResult = 0;
  uint32_t disposition = 1;
};

class RecordingCache : public platform::IAssemblyCache {
 public:
  explicit RecordingCache(CacheScript& script) : script_(script) {}
  int32_t InstallAssembly(const std::string& path) override {
    script_.calls.push_back("install " + path);
    return script_.installResult;
  }
  int32_t QueryAssemblyInfo(const std::string& displayName, uint32_t& flags, std::string& path) override {
    script_.calls.push_back("query " + displayName);
    flags = script_.queryResult == 0 ? 1 : 0;
    path = script_.queryPath;
    return script_.queryResult;
  }
  int32_t UninstallAssembly(const std::string& displayName, uint32_t& disposition) override {
    script_.calls.push_back("uninstall " + displayName);
    disposition = script_.disposition;
    return script_.uninstallResult;
  }

 private:
  CacheScript& script_;
};

class RecordingRuntime : public platform::INetRuntime {
 public:
  explicit RecordingRuntime(CacheScript& script) : script_(script) {}
  platform::ErrorCode LoadHostLibrary() override { return 0; }
  bool HostExport(const std::string&) override { return true; }
  int32_t CreateMetaHost() override { return 0; }
  int32_t GetRuntime(const std::string&) override { return 0; }
  int32_t RuntimeLoadLibrary(const std::string&) override { return 0; }
  int32_t LoadLibraryShim(const std::string&) override { return 0; }
  bool LoadedLibraryExport(const std::string&) override { return true; }
  int32_t CreateAssemblyCache(std::unique_ptr<platform::IAssemblyCache>& cache) override {
    cache = std::make_unique<RecordingCache>(script_);
    return 0;
  }
  // The cache never hosts the wizard: these steps are not reached here.
  int32_t GetCorRuntimeHost() override { return kNotImplemented; }
  int32_t StartHost() override { return kNotImplemented; }
  int32_t GetDefaultDomain() override { return kNotImplemented; }
  int32_t LoadAssembly(const std::vector<uint8_t>&) override { return kNotImplemented; }
  int32_t CreateUi(const std::string&, std::unique_ptr<platform::ITransferToUI>&) override { return kNotImplemented; }
  void Release() override {}
  static constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001);

 private:
  CacheScript& script_;
};

// The recording cache loaded as the engine loads the real one.
class ScopedRecordingCache {
 public:
  ScopedRecordingCache() : saved_(platform::Get()), runtime_(script) {
    platform::Services services = saved_;
    services.runtime = &runtime_;
    platform::Install(services);
    EXPECT_TRUE(LoadAssemblyCache());
  }
  ~ScopedRecordingCache() {
    ReleaseAssemblyCache();
    platform::Install(saved_);
  }
  CacheScript script;

 private:
  platform::Services saved_;
  RecordingRuntime runtime_;
};

// Processes that end at once and are only recorded.
class RecordedProcesses : public INgenProcesses {
 public:
  intptr_t Start(const std::string& exe, const std::string& args) override {
    std::lock_guard<std::mutex> guard(mutex);
    commands.push_back(exe + " " + args);
    return static_cast<intptr_t>(commands.size());
  }
  void WaitAny(const std::vector<intptr_t>&) override {}
  bool Ended(intptr_t) override { return true; }
  void Close(intptr_t) override {}
  std::mutex mutex;
  std::vector<std::string> commands;
};

using test::RecordedEvents;

class AssemblyCacheActions : public ::testing::Test {
 protected:
  void SetUp() override { base::TTraceLog::Instance().ResetForTesting(); }
  void TearDown() override { SetRuntimeHostFlag(false); }
  static std::vector<std::string> Errors() { return base::TTraceLog::Instance().ErrorList(); }
  static bool Logged(const std::string& text) {
    for (const auto& line : base::TTraceLog::Instance().LogLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(AssemblyCacheActions, RemovalNamesTheAssemblyByCultureAndArchitecture) {
  struct Case {
    const char* name;
    const char* architecture;
    const char* culture;
    bool runtimeHost;
    const char* displayName;
  } cases[] = {
      {"Vantrel.Grid", "msil", "", false, "Vantrel.Grid, processorArchitecture=msil"},
      {"Vantrel.Grid.resources", "msil", "de", false, "Vantrel.Grid.resources, Culture=de, processorArchitecture=msil"},
      {"Vantrel.Grid.resources", "msil", "de", true, "Vantrel.Grid.resources, Culture=de"},
      {"Vantrel.Grid", "", "", false, "Vantrel.Grid"},
  };
  for (const Case& c : cases) {
    ScopedRecordingCache cache;
    SetRuntimeHostFlag(c.runtimeHost);
    EXPECT_EQ(RemoveFromCache(c.name, c.architecture, c.culture), 0);
    EXPECT_EQ(cache.script.calls, (std::vector<std::string>{std::string("query ") + c.displayName,
                                                             std::string("uninstall ") + c.displayName}));
  }
}

TEST_F(AssemblyCacheActions, ResultsAndDispositions) {
  struct Case {
    bool remove;
    int32_t result;        // of the install or uninstall call
    uint32_t disposition;  // of the uninstall call
    int32_t expected;
    const char* line;  // a level-8 line, or null
  } cases[] = {
      {false, 0, 0, 0, nullptr},
      {false, static_cast<int32_t>(0x8013101B), 0, 0, "Failed to istall C:\\a\\Vantrel.Grid.dll assembly - not supported runtime"},
      {false, static_cast<int32_t>(0x80131044), 0, static_cast<int32_t>(0x80131044), nullptr},
      {true, 1, 3, 0, nullptr},  // S_FALSE, already uninstalled
      {true, 0, 2, 0, "Failed unistall Vantrel.Grid assembly - 2"},
      {true, static_cast<int32_t>(0x80070020), 2, static_cast<int32_t>(0x80070020), "Failed unistall Vantrel.Grid assembly - 2"},
  };
  for (const Case& c : cases) {
    base::TTraceLog::Instance().ResetForTesting();
    ScopedRecordingCache cache;
    cache.script.installResult = cache.script.uninstallResult = c.result;
    cache.script.disposition = c.disposition;
    int32_t result = c.remove ? RemoveFromCache("Vantrel.Grid", "msil", "") : InstallToCache("C:\\a\\Vantrel.Grid.dll");
    EXPECT_EQ(result, c.expected) << c.result;
    if (c.line) {
      EXPECT_TRUE(Logged(c.line)) << c.line;
    }
    // Through UpdateCacheEntry: a status message, and a report only for what is still an error.
    config::TBundleList list;
    TBundle& bundle = test::AddBundle(list, test::SetupXml(test::ProductXml("Grid", "<PublicName>Grid</PublicName>")));
    RecordedEvents events;
    TCacheScope scope{bundle.Paths, false, &events, false, ""};
    base::TTraceLog::Instance().ResetForTesting();
    UpdateCacheEntry(*bundle.Libraries->Item(0), c.remove ? "Vantrel.Grid" : "C:\\a\\Vantrel.Grid.dll", "msil",
                     c.remove, "", scope);
    EXPECT_EQ(events.messages, (std::vector<std::string>{c.remove ? "6:Vantrel.Grid" : "6:Vantrel.Grid.dll"}));
    std::vector<std::string> errors = Errors();
    if (c.expected == 0) {
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], std::string("Cannot modify the Global Assembly Cache for ") +
                               (c.remove ? "Vantrel.Grid" : "Vantrel.Grid.dll") + " - " + base::ResultWords(c.expected));
    }
  }
}

TEST_F(AssemblyCacheActions, ChangeNotificationValueNames) {
  const std::string cache = "C:\\Windows\\Microsoft.NET\\assembly\\";
  const std::string token = "0123456789abcdef";
  struct Case {
    std::string name, versionDir, culture, value;
  } cases[] = {
      {"Vantrel.Grid", cache + "GAC_MSIL\\Vantrel.Grid\\v4.0_15.2.5.0__" + token, "",
       "Vantrel.Grid,15.2.5.0,," + token + ",msil"},
      {"Vantrel.Grid.resources", cache + "GAC_MSIL\\Vantrel.Grid.resources\\v4.0_15.2.5.0_de_" + token, "de",
       "Vantrel.Grid.resources,15.2.5.0,de," + token + ",msil"},
      {"N", cache + "GAC_32\\N\\v4.0_1.0.0.0_zh-Hans_" + token, "zh-Hans", "N,1.0.0.0,zh-Hans," + token + ",x86"},
      {"N", cache + "GAC_64\\N\\v4.0_1.0.0.0__" + token, "", "N,1.0.0.0,," + token + ",x64"},
      {"N", cache + "GAC\\N\\1.0.0.0__" + token, "", "N,1.0.0.0,," + token},  // no prefix, no known cache
      {"N", cache + "GAC_MSIL\\N\\short", "", "N,,,short,msil"},  // too short for the layout: nothing read outside
  };
  for (const Case& c : cases) EXPECT_EQ(ChangeNotificationValue(c.name, c.versionDir, c.culture), c.value) << c.versionDir;
}

TEST_F(AssemblyCacheActions, ProductPassInstallsSatellitesAndQueuesNativeImagesOfMainAssemblies) {
  const std::string grid = test::ProductXml(
      "Grid", "<PublicName>Grid</PublicName>", {},
      "<Registrations>"
      "<Registration RegistrationType=\"Assembly\" FileName=\"Bin\\Grid.dll\" Locales=\"ja;de\" Ngen=\"1\"/>"
      "<Registration RegistrationType=\"Assembly\" FileName=\"Bin\\Grid.Design.dll\" Design=\"true\" Locales=\"de;\"/>"
      "<Registration RegistrationType=\"CustomAssembly\" FileName=\"Sys\\Grid.Setup.dll\" Ngen=\"2\"/>"
      "<Registration RegistrationType=\"Installer\" FileName=\"Sys\\Grid.Installer.dll\" Ngen=\"1\"/>"
      "</Registrations><Mapping>"
      "<CopyItem Source=\"Bin\\Grid.Design.dll\" DestTemplate=\"[VTASSEMBLY]\\Special\"/>"
      "</Mapping>");
  config::TBundleList list;
  TBundle& bundle = test::AddBundle(list, test::SetupXml(grid));
  bundle.Paths.SetInstallDir("C:\\P\\");
  config::TLibrary& product = *bundle.Libraries->Item(0);
  const config::TBundlePaths& p = bundle.Paths;
  const std::string ngen = "C:\\Fw\\ngen.exe";

  for (bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "remove" : "install");
    product.SetCoreFilesInstalled(removal);
    product.SetCoreFilesSelected(!removal);
    ScopedRecordingCache cache;
    cache.script.uninstallResult = 1;
    cache.script.disposition = 3;
    RecordedProcesses processes;
    RecordedEvents events;
    {
      TNgenQueue queue(ngen, processes);
      TCacheScope counting{p, false, &events, true, ngen};
      UpdateAssemblyCache(product, "msil", config::mode::Modify, counting);
      EXPECT_TRUE(cache.script.calls.empty());
      TCacheScope scope{p, false, &events, false, ngen};
      UpdateAssemblyCache(product, "msil", config::mode::Modify, scope);
      queue.Add("");
      queue.WaitFor();
    }
    // Two passes (Assembly, CustomAssembly) in both the counting and the real pass.
    EXPECT_EQ(events.weights, std::vector<std::string>(4, "UpdateAssemblyCache=1"));
    const std::string fw = p.FrameworkDir();
    const std::string grid = fw + "Grid.dll", design = fw + "Special\\Grid.Design.dll";
    const std::string setup = p.SystemDir() + "Grid.Setup.dll";
    std::vector<std::string> expectedCalls, expectedCommands;
    if (!removal) {
      expectedCalls = {"install " + grid, "install " + fw + "ja\\Grid.resources.dll",
                       "install " + fw + "de\\Grid.resources.dll", "install " + design,
                       "install " + fw + "Special\\de\\Grid.Design.resources.dll", "install " + setup};
      expectedCommands = {ngen + " install \"" + grid + "\" /NoDependencies /Version:v4.0.30319 /queue:1 /nologo",
                          ngen + " install \"" + setup + "\" /NoDependencies /Version:v4.0.30319 /queue:2 /nologo",
                          ngen + " eqi 2"};
    } else {
      for (const char* name : {"Grid, processorArchitecture=msil", "Grid.resources, Culture=ja, processorArchitecture=msil",
                               "Grid.resources, Culture=de, processorArchitecture=msil",
                               "Grid.Design, processorArchitecture=msil",
                               "Grid.Design.resources, Culture=de, processorArchitecture=msil",
                               "Grid.Setup, processorArchitecture=msil"}) {
        expectedCalls.push_back(std::string("query ") + name);
        expectedCalls.push_back(std::string("uninstall ") + name);
      }
      expectedCommands = {ngen + " uninstall \"" + grid + "\" /nologo", ngen + " uninstall \"" + setup + "\" /nologo",
                          ngen + " eqi 2"};
    }
    EXPECT_EQ(cache.script.calls, expectedCalls);
    EXPECT_EQ(processes.commands, expectedCommands);
    EXPECT_TRUE(Errors().empty());
  }
}

TEST_F(AssemblyCacheActions, NoNgenPathQueuesNothingAndNoChangeNoWeight) {
  const std::string grid = test::ProductXml(
      "Grid", "<PublicName>Grid</PublicName>", {},
      "<Registrations><Registration RegistrationType=\"Assembly\" FileName=\"Bin\\Grid.dll\" Ngen=\"1\"/></Registrations>");
  config::TBundleList list;
  TBundle& bundle = test::AddBundle(list, test::SetupXml(grid));
  config::TLibrary& product = *bundle.Libraries->Item(0);
  product.SetCoreFilesSelected(true);
  ScopedRecordingCache cache;
  RecordedProcesses processes;
  RecordedEvents events;
  {
    TNgenQueue queue("", processes);
    TCacheScope scope{bundle.Paths, false, &events, false, ""};
    UpdateAssemblyCache(product, "msil", config::mode::Install, scope);
    queue.Add("");
  }
  EXPECT_EQ(cache.script.calls, (std::vector<std::string>{"install " + bundle.Paths.FrameworkDir() + "Grid.dll"}));
  EXPECT_TRUE(processes.commands.empty());  // neither a command nor "eqi 2"

  // Installed and staying: no change, no weight, no call.
  product.SetCoreFilesInstalled(true);
  cache.script.calls.clear();
  events.weights.clear();
  TCacheScope scope{bundle.Paths, false, &events, false, ""};
  UpdateAssemblyCache(product, "msil", config::mode::Modify, scope);
  EXPECT_TRUE(cache.script.calls.empty());
  EXPECT_TRUE(events.weights.empty());
}

// The machine's own cache: the host machine's, or under Wine the fusion
// library of a prefix with .NET 4 (run by the dotnet_cache end-to-end script).
TEST_F(AssemblyCacheActions, AnAssemblyInstalledThenRemovedLeavesNoFolderAndNoChangeValue) {
  if (!LoadAssemblyCache()) {
#ifdef _WIN32
    GTEST_SKIP() << "no .NET 4 assembly cache on this machine";
#else
    FAIL() << "the host test machine has .NET 4";
#endif
  }
  const std::string folder = test::ScratchDirectory();
  const std::string token = "2c96f1ebd897f21a";
  const std::string changes = "SOFTWARE\\Microsoft\\Fusion\\GACChangeNotification\\Default";
  std::string windows = base::GetKnownFolder(platform::KnownFolder::Windows);
  const std::string cache = base::IncludeTrailingBackslash(windows) + "Microsoft.NET\\assembly\\GAC_MSIL\\";
  struct Case {
    const char* assembly;
    const char* name;
    const char* culture;
    std::string file, value;
  } cases[] = {
      {"Vantrel.Grid.dll", "Vantrel.Grid", "", "Vantrel.Grid\\v4.0_15.2.5.0__" + token + "\\Vantrel.Grid.dll",
       "Vantrel.Grid,15.2.5.0,," + token + ",msil"},
      {"de/Vantrel.Grid.resources.dll", "Vantrel.Grid.resources", "de",
       "Vantrel.Grid.resources\\v4.0_15.2.5.0_de_" + token + "\\Vantrel.Grid.resources.dll",
       "Vantrel.Grid.resources,15.2.5.0,de," + token + ",msil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assembly);
    std::string path = test::PutTestAssembly(c.assembly, folder);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(InstallToCache(path), 0);
    const std::string neutral =
        std::string(c.name) + "\\v4.0_15.2.5.0__" + token + "\\" + base::ExtractFileName(path);
    if (*c.culture && !base::FileExists(cache + c.file) && base::FileExists(cache + neutral)) {
      // Wine's fusion reads no culture from an assembly: it files a satellite
      // as culture-neutral, where the runtime on Windows (and the host) puts
      // the culture into the folder's name. The culture-neutral case above
      // is the comparison such a cache allows; this one is taken out again.
      std::cout << "note: this assembly cache files " << c.assembly << " without its culture\n";
      EXPECT_EQ(RemoveFromCache(c.name, "msil", ""), 0);
      EXPECT_FALSE(base::DirectoryExists(cache + c.name)) << cache + c.name;
      continue;
    }
    // The same layout on both: the host keeps what the runtime's cache writes.
    EXPECT_TRUE(base::FileExists(cache + c.file)) << cache + c.file;
    // Where the runtime records the change (the host cache does; Wine's does not), the value is there.
    std::unique_ptr<platform::IRegKey> key;
    ASSERT_EQ(platform::Registry().CreateKey(changes, platform::RegView::Wide64, key), 0u);
    key->SetValue(c.value, platform::RegValue::Binary(std::vector<uint8_t>(8, 0)));

    EXPECT_EQ(RemoveFromCache(c.name, "msil", c.culture), 0);
    EXPECT_FALSE(base::DirectoryExists(cache + c.name)) << cache + c.name;
    platform::RegValue value;
    EXPECT_EQ(key->QueryValue(c.value, value), platform::err::FileNotFound);
    EXPECT_TRUE(Logged(std::string("Directory ") + cache + c.name + " deleted"));
  }
  EXPECT_TRUE(Errors().empty());
  ReleaseAssemblyCache();
}

}  // namespace
}  // namespace vt::actions
