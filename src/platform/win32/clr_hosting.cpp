/*
 * Brings the wizard object up inside the .NET runtime by a chain of COM calls: runtime host,
 * start, default domain, assembly from memory, instance. The steps share three owned pointers, and
 * a later step works on what an earlier one stored. Results are stored only on success, so a
 * failed step leaves the previous pointer in place.
 */
#include "platform/win32/clr_hosting.h"

#include <oleauto.h>

#include <cstring>

#include "platform/win32/transfer_com.h"
#include "platform/win32/utf16.h"

namespace vt::win32 {

namespace {

// Takes the pointer by reference so the caller's variable becomes null and a second Drop does
// nothing.
template <class Interface>
void Drop(Interface*& object) {
  if (object) object->Release(), object = nullptr;
}

}  // namespace

// Releases in the reverse order of creation.
ClrHosting::~ClrHosting() {
  Drop(assembly_);
  Drop(domain_);
  Drop(corHost_);
}

HRESULT ClrHosting::GetCorRuntimeHost(clr::ICLRRuntimeInfo* runtime) {
  if (!runtime) return E_POINTER;
  void* instance = nullptr;
  HRESULT hr = runtime->GetInterface(clr::CLSID_CorRuntimeHost, clr::IID_ICorRuntimeHost, &instance);
  if (FAILED(hr)) {
    if (instance) static_cast<IUnknown*>(instance)->Release();
    return hr;
  }
  if (!instance) return E_POINTER;
  // The old host goes only once a new one is in hand; domain_ and assembly_ are untouched.
  Drop(corHost_);
  corHost_ = static_cast<clr::ICorRuntimeHost*>(instance);
  return hr;
}

HRESULT ClrHosting::StartHost() {
  if (!corHost_) return E_POINTER;
  return corHost_->Start();
}

HRESULT ClrHosting::GetDefaultDomain() {
  if (!corHost_) return E_POINTER;
  IUnknown* domain = nullptr;
  HRESULT hr = corHost_->GetDefaultDomain(&domain);
  if (FAILED(hr)) {
    Drop(domain);
    return hr;
  }
  if (!domain) return E_POINTER;
  void* appDomain = nullptr;
  hr = domain->QueryInterface(clr::IID_AppDomain, &appDomain);
  // The queried interface holds its own reference, so this one is given up whether or not the
  // query succeeded.
  domain->Release();
  if (FAILED(hr)) return hr;
  if (!appDomain) return E_NOINTERFACE;
  Drop(domain_);
  domain_ = static_cast<clr::AppDomain*>(appDomain);
  return hr;
}

HRESULT ClrHosting::LoadAssembly(const std::vector<uint8_t>& image) {
  if (!domain_) return E_POINTER;
  SAFEARRAY* bytes = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(image.size()));
  if (!bytes) return E_OUTOFMEMORY;
  // An empty image skips the copy and still goes to Load_3, whose result decides.
  if (!image.empty()) {
    void* data = nullptr;
    HRESULT hr = ::SafeArrayAccessData(bytes, &data);
    if (FAILED(hr)) {
      ::SafeArrayDestroy(bytes);
      return hr;
    }
    std::memcpy(data, image.data(), image.size());
    ::SafeArrayUnaccessData(bytes);
  }
  clr::Assembly* assembly = nullptr;
  HRESULT hr = domain_->Load_3(bytes, &assembly);
  ::SafeArrayDestroy(bytes);
  if (FAILED(hr)) {
    Drop(assembly);
    return hr;
  }
  if (!assembly) return E_POINTER;
  Drop(assembly_);
  assembly_ = assembly;
  return hr;
}

HRESULT ClrHosting::CreateUi(const std::string& typeName, std::unique_ptr<platform::ITransferToUI>& ui) {
  ui.reset();
  if (!assembly_) return E_POINTER;
  std::wstring wide = Widen(typeName);
  BSTR name = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!name) return E_OUTOFMEMORY;
  VARIANT object;
  ::VariantInit(&object);
  HRESULT hr = assembly_->CreateInstance(name, &object);
  ::SysFreeString(name);
  if (SUCCEEDED(hr)) {
    IUnknown* unknown = nullptr;
    if (object.vt == VT_UNKNOWN) {
      unknown = object.punkVal;
    } else if (object.vt == VT_DISPATCH) {
      unknown = object.pdispVal;
    }
    // A type name the assembly lacks yields a null object rather than a failure; unknown then
    // stays null and the result is E_NOINTERFACE.
    hr = unknown ? WrapTransferToUI(unknown, ui) : E_NOINTERFACE;
  }
  ::VariantClear(&object);  // the proxy holds its own reference
  return hr;
}

}  // namespace vt::win32
