// The .NET runtime of a host machine: the answers a Windows machine gives to
// the setup program's runtime calls, read from what the machine holds (see
// dotnet_preset.h for what a machine with .NET 4 has).
//
// The rule, step by step (the setup program is a 32-bit process):
//   LoadHostLibrary      0 when the program's system folder (SysWOW64 on a WOW64
//                        machine, else System32) holds mscoree.dll; else 126.
//   HostExport           "CLRCreateInstance" and "LoadLibraryShim" exist once
//                        mscoree.dll is loaded; nothing else.
//   CreateMetaHost       S_OK once mscoree.dll is loaded.
//   GetRuntime(V)        S_OK when C:\Windows\Microsoft.NET\Framework\V\ exists,
//                        else CLR_E_SHIM_RUNTIME (0x80131700).
//   RuntimeLoadLibrary(N) S_OK when that runtime folder holds N, else
//                        0x8007007E (the module was not found).
//   LoadLibraryShim(N)   the same against the v4.0.30319 runtime folder (the only
//                        runtime these machines have): 0x80131700 without the
//                        folder, 0x8007007E without the file.
//   LoadedLibraryExport  fusion.dll exports "CreateAssemblyCache".
//   CreateAssemblyCache  S_OK with the cache below.
//
// Hosting the wizard (each step needs the one before it, else E_POINTER):
//   GetCorRuntimeHost    S_OK once GetRuntime gave a runtime.
//   StartHost, GetDefaultDomain  S_OK.
//   LoadAssembly         the host runs no managed code: an image fails as a bad
//                        image (0x8007000B), unless a wizard factory is set
//                        (SetUiFactory, for programs that bring their own
//                        wizard): then the bytes are kept and it is S_OK.
//   CreateUi             the factory's wizard made from the kept bytes; a
//                        factory that gives none: COR_E_TYPELOAD (0x80131522).
//
// The assembly cache keeps the layout of the .NET 4 cache in the machine:
//   C:\Windows\Microsoft.NET\assembly\GAC_MSIL|GAC_32|GAC_64\NAME\v4.0_VERSION_CULTURE_TOKEN\NAME.dll
//   QueryAssemblyInfo    finds NAME (letter case ignored) with the Version,
//                        Culture ("neutral" = none), PublicKeyToken and
//                        processorArchitecture (msil, x86, amd64) the display
//                        name gives; the highest version wins. S_OK with flags 1
//                        and the file's path, else 0x80070002.
//   UninstallAssembly    deletes every matching version folder (and the name
//                        folder when it empties): S_OK with disposition 1;
//                        nothing installed: S_FALSE with 3; a file in use:
//                        disposition 2 and the error as an HRESULT.
//   InstallAssembly      reads the assembly's identity (name, version, culture,
//                        public key token, architecture) from its CLI metadata
//                        (platform/common/cli_metadata.h) and copies the file to
//                        its version folder, then records the change under
//                        SOFTWARE\Microsoft\Fusion\GACChangeNotification\Default in
//                        the 64-bit view: the binary value "NAME,VERSION,CULTURE,
//                        TOKEN,msil|x86|x64". Errors: a missing file as its
//                        HRESULT; not an assembly 0x8007000B; metadata of a
//                        runtime after v4 0x8013101B (a newer runtime), before
//                        v4 E_NOTIMPL (the v2 cache is not kept here); no
//                        strong name 0x80131044; a file named other than the
//                        assembly (NAME.dll or NAME.exe) 0x80131047. The strong
//                        name signature is not verified.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host_services.h"
#include "platform/runtime.h"

namespace vt::host {

namespace hresult {
constexpr int32_t Ok = 0;
constexpr int32_t False = 1;
constexpr int32_t NotImplemented = static_cast<int32_t>(0x80004001);
constexpr int32_t Pointer = static_cast<int32_t>(0x80004003);
constexpr int32_t InvalidArg = static_cast<int32_t>(0x80070057);
constexpr int32_t FileNotFound = static_cast<int32_t>(0x80070002);
constexpr int32_t ModNotFound = static_cast<int32_t>(0x8007007E);
constexpr int32_t ProcNotFound = static_cast<int32_t>(0x8007007F);
constexpr int32_t ShimRuntime = static_cast<int32_t>(0x80131700);
constexpr int32_t BadImageFormat = static_cast<int32_t>(0x8007000B);
constexpr int32_t NewerRuntime = static_cast<int32_t>(0x8013101B);
constexpr int32_t PrivateAssembly = static_cast<int32_t>(0x80131044);
constexpr int32_t InvalidName = static_cast<int32_t>(0x80131047);
constexpr int32_t TypeLoad = static_cast<int32_t>(0x80131522);
// A Windows error number as an HRESULT (HRESULT_FROM_WIN32).
constexpr int32_t FromWin32(platform::ErrorCode e) {
  return e == 0 ? 0 : static_cast<int32_t>((e & 0xFFFFu) | 0x80070000u);
}
}  // namespace hresult

class HostNetRuntime : public platform::INetRuntime {
 public:
  explicit HostNetRuntime(Machine& machine);

  platform::ErrorCode LoadHostLibrary() override;
  bool HostExport(const std::string& function) override;
  int32_t CreateMetaHost() override;
  int32_t GetRuntime(const std::string& version) override;
  int32_t RuntimeLoadLibrary(const std::string& name) override;
  int32_t LoadLibraryShim(const std::string& name) override;
  bool LoadedLibraryExport(const std::string& function) override;
  int32_t CreateAssemblyCache(std::unique_ptr<platform::IAssemblyCache>& cache) override;
  int32_t GetCorRuntimeHost() override;
  int32_t StartHost() override;
  int32_t GetDefaultDomain() override;
  int32_t LoadAssembly(const std::vector<uint8_t>& image) override;
  int32_t CreateUi(const std::string& typeName, std::unique_ptr<platform::ITransferToUI>& ui) override;
  void Release() override;

  static constexpr const char* kFrameworkFolder = "C:\\Windows\\Microsoft.NET\\Framework\\";
  static constexpr const char* kCacheFolder = "C:\\Windows\\Microsoft.NET\\assembly\\";

 private:
  int32_t LoadFrom(const std::string& folder, const std::string& name);

  Machine& machine_;
  HostFileSystem files_;
  std::mutex mutex_;
  bool hostLoaded_ = false;
  bool metaHost_ = false;
  std::string runtimeFolder_;  // of the runtime GetRuntime gave, with a trailing backslash
  std::string loaded_;         // the library last loaded, as a Windows path
  // The wizard's hosting, kept for the life of the process.
  bool corHost_ = false;
  bool domain_ = false;
  bool assemblyLoaded_ = false;
  std::vector<uint8_t> assembly_;
};

// Makes the wizard of programs that bring their own (on the host, the
// runtime cannot run the wizard assembly): given the bytes of the wizard
// resource, the wizard object. Empty: none (the default).
using UiFactory = std::function<std::unique_ptr<platform::ITransferToUI>(const std::vector<uint8_t>& assembly)>;
void SetUiFactory(UiFactory factory);

// The assembly cache of a machine (the layout above); what CreateAssemblyCache gives.
std::unique_ptr<platform::IAssemblyCache> MakeHostAssemblyCache(Machine& machine);

}  // namespace vt::host
