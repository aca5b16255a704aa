// The .NET runtime calls under Wine. Which machine the prefix plays comes from
// VT_DOTNET_MACHINE (tests/e2e/dotnet_runtime.sh sets it with the prefix):
//   unset or "none"  the project's plain prefix: mscoree is switched off
//   "wine"           Wine's own mscoree without a .NET runtime
//   "dotnet4"        the test machine with .NET 4 (scripts/wine-dotnet-prefix.sh)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {

using namespace vt::platform;

std::string Machine() {
  const char* kind = std::getenv("VT_DOTNET_MACHINE");
  return kind && *kind ? kind : "none";
}

TEST(Win32NetRuntime, AnswersOfTheMachine) {
  INetRuntime& rt = *CreateNetRuntime();
  ASSERT_EQ(&rt, CreateNetRuntime()) << "one runtime per process";
  const std::string machine = Machine();
  SCOPED_TRACE("VT_DOTNET_MACHINE=" + machine);

  if (machine == "none") {
    EXPECT_EQ(rt.LoadHostLibrary(), err::ModNotFound);
    EXPECT_FALSE(rt.HostExport("CLRCreateInstance"));
    EXPECT_NE(rt.LoadLibraryShim("fusion.dll"), 0);
    EXPECT_FALSE(rt.LoadedLibraryExport("CreateAssemblyCache"));
    // Without a runtime object each hosting step lacks the object of the
    // step before it.
    const uint32_t ePointer = 0x80004003u;
    EXPECT_EQ(static_cast<uint32_t>(rt.GetCorRuntimeHost()), ePointer);
    EXPECT_EQ(static_cast<uint32_t>(rt.StartHost()), ePointer);
    EXPECT_EQ(static_cast<uint32_t>(rt.GetDefaultDomain()), ePointer);
    EXPECT_EQ(static_cast<uint32_t>(rt.LoadAssembly({0x4D, 0x5A})), ePointer);
    std::unique_ptr<ITransferToUI> ui;
    EXPECT_EQ(static_cast<uint32_t>(rt.CreateUi("InstallerWPFUI.TransferToUI", ui)), ePointer);
    EXPECT_EQ(ui, nullptr);
    return;
  }

  ASSERT_EQ(rt.LoadHostLibrary(), err::Success);
  EXPECT_TRUE(rt.HostExport("CLRCreateInstance"));
  EXPECT_TRUE(rt.HostExport("LoadLibraryShim"));
  EXPECT_FALSE(rt.HostExport("NoSuchExport"));

  if (machine == "wine") {
    // Wine's own host library gives a meta host and a v4 runtime object, but
    // without a runtime installed neither road gives fusion.dll.
    EXPECT_EQ(rt.CreateMetaHost(), 0);
    EXPECT_EQ(rt.GetRuntime("v4.0.30319"), 0);
    EXPECT_EQ(static_cast<uint32_t>(rt.RuntimeLoadLibrary("fusion.dll")), 0x80070006u);
    EXPECT_EQ(static_cast<uint32_t>(rt.LoadLibraryShim("fusion.dll")), 0x80070006u);
    EXPECT_FALSE(rt.LoadedLibraryExport("CreateAssemblyCache"));
    rt.Release();
    return;
  }

  ASSERT_EQ(machine, "dotnet4") << "unknown machine kind";
  ASSERT_EQ(rt.CreateMetaHost(), 0);
  EXPECT_EQ(static_cast<uint32_t>(rt.GetRuntime("v2.0.50727")), 0x80131700u);
  ASSERT_EQ(rt.GetRuntime("v4.0.30319"), 0);
  EXPECT_EQ(static_cast<uint32_t>(rt.RuntimeLoadLibrary("no-such-library.dll")), 0x8007007Eu);
  EXPECT_FALSE(rt.LoadedLibraryExport("CreateAssemblyCache"));
  ASSERT_EQ(rt.RuntimeLoadLibrary("fusion.dll"), 0);
  EXPECT_TRUE(rt.LoadedLibraryExport("CreateAssemblyCache"));
  std::unique_ptr<IAssemblyCache> cache;
  ASSERT_EQ(rt.CreateAssemblyCache(cache), 0);
  ASSERT_NE(cache, nullptr);
  // The cache object answers: an assembly that is not there is not found.
  uint32_t flags = 99;
  std::string path = "stale";
  EXPECT_NE(cache->QueryAssemblyInfo("Vantrel.NotInstalled, processorArchitecture=msil", flags, path), 0);
  EXPECT_EQ(flags & 1u, 0u);
  cache.reset();
  // The shim path reaches the same library.
  ASSERT_EQ(rt.LoadLibraryShim("fusion.dll"), 0);
  EXPECT_TRUE(rt.LoadedLibraryExport("CreateAssemblyCache"));
  rt.Release();
  EXPECT_FALSE(rt.HostExport("CLRCreateInstance"));
  EXPECT_FALSE(rt.LoadedLibraryExport("CreateAssemblyCache"));
}

}  // namespace
