// The COM form of the two interfaces between the core and the wizard: the
// wizard is a .NET object that calls the core through ITransferToCore and is
// called through ITransferToUI. Both derive from IUnknown only; every method
// returns an HRESULT and gives the .NET return value, if any, through its last
// argument. string = BSTR, bool = VARIANT_BOOL, int and the enumerations =
// 32-bit integers, string[] and byte[] = one-dimensional SAFEARRAY of BSTR or
// of VT_UI1, IntPtr = a pointer-sized integer.
//
// The adapters here turn them into the core-side interfaces of platform/ui.h.
#pragma once
#include <windows.h>

#include <oaidl.h>
#include <unknwn.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui.h"

namespace vt::win32 {

// {50BFB46A-4265-11E1-87EF-52EE4724019B}
inline constexpr IID IID_ITransferToCore = {
    0x50bfb46a, 0x4265, 0x11e1, {0x87, 0xef, 0x52, 0xee, 0x47, 0x24, 0x01, 0x9b}};
// {49463056-4265-11E1-B927-4EEE4724019B}
inline constexpr IID IID_ITransferToUI = {
    0x49463056, 0x4265, 0x11e1, {0xb9, 0x27, 0x4e, 0xee, 0x47, 0x24, 0x01, 0x9b}};

// The core's services, in interface order.
struct ITransferToCoreCom : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInstallationCaption(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInstallationAnnotation(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVersion(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUpdateWebInstallerLink(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWhatsNewLink(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocale(INT32* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocaleResources(INT32 locale, SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRemoveInstallator(VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInstallType(INT32 type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Install() = 0;
  virtual HRESULT STDMETHODCALLTYPE Finish() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDestination(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDestination(BSTR destination) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsNeedDestination(VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE ValidateBeforeInstall() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInstallState(INT32* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEulasNames(VARIANT_BOOL ignored, SAFEARRAY* products, VARIANT_BOOL demos,
                                                  VARIANT_BOOL sources, SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEula(BSTR eulaName, BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveLog(BSTR path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInstallAvailability(SAFEARRAY** resultInfo, INT32* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDownloadFromWeb(VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCombinedInstallation(VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsNeedSubscribe(VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOfflineInstallerLink(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDemos(SAFEARRAY** names, SAFEARRAY** paths) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProcessErrors(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE LogError(BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsIDEToolsInstallation(VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasToolboxProblems(VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFewMemory(BSTR* gBytes, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProductNames(SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProduct(BSTR productName, BSTR* displayName, VARIANT_BOOL* isDisabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisabledItemMessage(BSTR name, BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetShortName(BSTR name, BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInstallationSizeMb(SAFEARRAY* products, BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProductDescription(BSTR productName, BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGetStartedLink(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProductIncludes(BSTR productName, SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsInstalled(BSTR itemName, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGetDemosSourcesSelected(VARIANT_BOOL* demos, VARIANT_BOOL* sources) = 0;
  virtual HRESULT STDMETHODCALLTYPE RiseProcessErrorResult(INT32 result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Pellbrook(VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunPellbrook(VARIANT_BOOL run) = 0;
};

// The wizard, in interface order.
struct ITransferToUICom : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Show(ITransferToCoreCom* transferToCore, INT_PTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProgressInstall(INT32 value, INT32 maxValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProgressDownload(INT32 value, INT32 maxValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE ValidateBeforeInstallFinish() = 0;
  virtual HRESULT STDMETHODCALLTYPE Finish() = 0;
  virtual HRESULT STDMETHODCALLTYPE RiseCriticalError(BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE RiseProcessError(INT32 error) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProgress(INT32 action, INT32 value, INT32 maxValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBanner(SAFEARRAY* banner) = 0;
};

// A new COM object (one reference, the caller's) that forwards every call to
// `core`, which must outlive it. No exception leaves it: a TransferFailure
// becomes its HRESULT, anything else E_FAIL; a null out-argument E_POINTER.
ITransferToCoreCom* NewTransferToCore(platform::ITransferToCore& core);

// The core-side form of a wizard object: queries `object` for ITransferToUI
// (E_NOINTERFACE and the like when it has none; `ui` stays empty). The proxy
// holds its own reference and releases it when destroyed; a failing call
// raises TransferFailure with the HRESULT's text.
HRESULT WrapTransferToUI(IUnknown* object, std::unique_ptr<platform::ITransferToUI>& ui);

// The system's text of an HRESULT, without the closing line break;
// "Error 0x80131500" style when the system has none.
std::string HresultText(HRESULT hr);

}  // namespace vt::win32
