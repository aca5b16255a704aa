// Hosting the .NET runtime for the wizard: from the runtime object to the
// wizard object, one step per call, each on what the steps before it left.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/win32/clr_host.h"

namespace vt::win32 {

class ClrHosting {
 public:
  ClrHosting() = default;
  // Releases what the steps made (the program keeps its one for the life of
  // the process and never gets here).
  ~ClrHosting();
  ClrHosting(const ClrHosting&) = delete;
  ClrHosting& operator=(const ClrHosting&) = delete;

  // ICLRRuntimeInfo::GetInterface(CLSID_CorRuntimeHost, IID_ICorRuntimeHost).
  HRESULT GetCorRuntimeHost(clr::ICLRRuntimeInfo* runtime);
  // ICorRuntimeHost::Start.
  HRESULT StartHost();
  // ICorRuntimeHost::GetDefaultDomain, queried for _AppDomain.
  HRESULT GetDefaultDomain();
  // _AppDomain::Load_3 of the image in a one-dimensional SAFEARRAY of
  // VT_UI1, destroyed afterwards.
  HRESULT LoadAssembly(const std::vector<uint8_t>& image);
  // _Assembly::CreateInstance(typeName); the object out of the VARIANT
  // (VT_UNKNOWN or VT_DISPATCH) queried for ITransferToUI.
  HRESULT CreateUi(const std::string& typeName, std::unique_ptr<platform::ITransferToUI>& ui);

  // A step without the object of the step before it returns E_POINTER.

 private:
  clr::ICorRuntimeHost* corHost_ = nullptr;
  clr::AppDomain* domain_ = nullptr;
  clr::Assembly* assembly_ = nullptr;
};

}  // namespace vt::win32
