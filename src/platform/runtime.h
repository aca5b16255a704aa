// The .NET runtime of the machine as the setup program meets it: the runtime
// host library (mscoree.dll), the runtime v4's loader, and the fusion
// assembly cache. Each call stands for one system call so the core can log
// every step the way it happens.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "platform/errors.h"
#include "platform/ui.h"

namespace vt::platform {

// IAssemblyCache of the fusion library.
class IAssemblyCache {
 public:
  virtual ~IAssemblyCache() = default;
  // InstallAssembly(0, path, NULL): an HRESULT.
  virtual int32_t InstallAssembly(const std::string& path) = 0;
  // QueryAssemblyInfo(0, displayName, info) with a 260-character path buffer:
  // an HRESULT; `flags` and `path` from the ASSEMBLY_INFO record.
  virtual int32_t QueryAssemblyInfo(const std::string& displayName, uint32_t& flags, std::string& path) = 0;
  // UninstallAssembly(0, displayName, NULL, &disposition): an HRESULT.
  virtual int32_t UninstallAssembly(const std::string& displayName, uint32_t& disposition) = 0;
};

class INetRuntime {
 public:
  virtual ~INetRuntime() = default;
  // LoadLibrary("mscoree.dll"): 0 or the system error code.
  virtual ErrorCode LoadHostLibrary() = 0;
  // Whether the loaded host library exports `function` ("CLRCreateInstance", "LoadLibraryShim").
  virtual bool HostExport(const std::string& function) = 0;
  // CLRCreateInstance(CLSID_CLRMetaHost, IID_ICLRMetaHost): an HRESULT.
  virtual int32_t CreateMetaHost() = 0;
  // ICLRMetaHost::GetRuntime(version, IID_ICLRRuntimeInfo): an HRESULT.
  virtual int32_t GetRuntime(const std::string& version) = 0;
  // ICLRRuntimeInfo::LoadLibrary(name): an HRESULT; the library stays loaded.
  virtual int32_t RuntimeLoadLibrary(const std::string& name) = 0;
  // LoadLibraryShim(name, NULL, NULL): an HRESULT; the library stays loaded.
  virtual int32_t LoadLibraryShim(const std::string& name) = 0;
  // Whether the library loaded by one of the two calls above exports `function`.
  virtual bool LoadedLibraryExport(const std::string& function) = 0;
  // CreateAssemblyCache(&cache, 0) of that library: an HRESULT.
  virtual int32_t CreateAssemblyCache(std::unique_ptr<IAssemblyCache>& cache) = 0;

  // Hosting the runtime for the wizard, after CreateMetaHost and GetRuntime.
  // Each step works on what the steps before it left; the objects stay for
  // the life of the process (the runtime is never unloaded).
  // ICLRRuntimeInfo::GetInterface(CLSID_CorRuntimeHost, IID_ICorRuntimeHost): an HRESULT.
  virtual int32_t GetCorRuntimeHost() = 0;
  // ICorRuntimeHost::Start: an HRESULT.
  virtual int32_t StartHost() = 0;
  // ICorRuntimeHost::GetDefaultDomain, then the domain queried for _AppDomain: an HRESULT.
  virtual int32_t GetDefaultDomain() = 0;
  // _AppDomain::Load_3 of the image copied into a one-dimensional SAFEARRAY
  // of unsigned bytes (destroyed afterwards): an HRESULT.
  virtual int32_t LoadAssembly(const std::vector<uint8_t>& image) = 0;
  // _Assembly::CreateInstance(typeName), the object taken out of the VARIANT
  // and queried for ITransferToUI: an HRESULT; `ui` is set on success. The
  // wizard object lives as long as `ui`.
  virtual int32_t CreateUi(const std::string& typeName, std::unique_ptr<ITransferToUI>& ui) = 0;

  // Drops the runtime objects and libraries of the assembly cache (the cache
  // object must be gone); what the wizard's hosting made stays.
  virtual void Release() = 0;
};

// The backend's implementation (one per process).
INetRuntime* CreateNetRuntime();

}  // namespace vt::platform
