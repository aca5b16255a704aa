// The COM interfaces between the setup program and the runtime host that runs
// its wizard, declared here on their own, from the published slot orders
// (the runtime host and the mscorlib type library) and the wizard's interface
// description; the program's own declarations are not used, so that a slot
// out of place or a wrong argument type on either side shows up in the tests.
//
// Only the methods the program calls carry their signatures; the other slots
// keep their place and report a call that should not happen.
#pragma once
#include <windows.h>

#include <oaidl.h>
#include <unknwn.h>

namespace vt::testhost {

// A call of a slot the program should never reach (kept for the record).
HRESULT UnexpectedSlot(const char* interfaceName, int slot);

#define VT_SLOT(iface, n) \
  virtual HRESULT STDMETHODCALLTYPE Slot##n() { return UnexpectedSlot(iface, n); }

// {CB2F6723-AB3A-11D2-9C40-00C04FA30A3E}
inline constexpr CLSID kClsidCorRuntimeHost = {
    0xcb2f6723, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
// {CB2F6722-AB3A-11D2-9C40-00C04FA30A3E}
inline constexpr IID kIidCorRuntimeHost = {
    0xcb2f6722, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
// {05F696DC-2B29-3663-AD8B-C4389CF2A713}
inline constexpr IID kIidAppDomain = {
    0x05f696dc, 0x2b29, 0x3663, {0xad, 0x8b, 0xc4, 0x38, 0x9c, 0xf2, 0xa7, 0x13}};
// {17156360-2F1A-384A-BC52-FDE93C215C5B}
inline constexpr IID kIidAssembly = {
    0x17156360, 0x2f1a, 0x384a, {0xbc, 0x52, 0xfd, 0xe9, 0x3c, 0x21, 0x5c, 0x5b}};
// {49463056-4265-11E1-B927-4EEE4724019B}
inline constexpr IID kIidTransferToUI = {
    0x49463056, 0x4265, 0x11e1, {0xb9, 0x27, 0x4e, 0xee, 0x47, 0x24, 0x01, 0x9b}};
// {50BFB46A-4265-11E1-87EF-52EE4724019B}
inline constexpr IID kIidTransferToCore = {
    0x50bfb46a, 0x4265, 0x11e1, {0x87, 0xef, 0x52, 0xee, 0x47, 0x24, 0x01, 0x9b}};

// ICorRuntimeHost: IUnknown, then slots 3 to 21.
struct CorRuntimeHost : IUnknown {
  VT_SLOT("ICorRuntimeHost", 3)   // CreateLogicalThreadState
  VT_SLOT("ICorRuntimeHost", 4)   // DeleteLogicalThreadState
  VT_SLOT("ICorRuntimeHost", 5)   // SwitchInLogicalThreadState
  VT_SLOT("ICorRuntimeHost", 6)   // SwitchOutLogicalThreadState
  VT_SLOT("ICorRuntimeHost", 7)   // LocksHeldByLogicalThread
  VT_SLOT("ICorRuntimeHost", 8)   // MapFile
  VT_SLOT("ICorRuntimeHost", 9)   // GetConfiguration
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;                             // 10
  VT_SLOT("ICorRuntimeHost", 11)  // Stop
  VT_SLOT("ICorRuntimeHost", 12)  // CreateDomain
  virtual HRESULT STDMETHODCALLTYPE GetDefaultDomain(IUnknown** domain) = 0;  // 13
  VT_SLOT("ICorRuntimeHost", 14)  // EnumDomains
  VT_SLOT("ICorRuntimeHost", 15)  // NextDomain
  VT_SLOT("ICorRuntimeHost", 16)  // CloseEnum
  VT_SLOT("ICorRuntimeHost", 17)  // CreateDomainEx
  VT_SLOT("ICorRuntimeHost", 18)  // CreateDomainSetup
  VT_SLOT("ICorRuntimeHost", 19)  // CreateEvidence
  VT_SLOT("ICorRuntimeHost", 20)  // UnloadDomain
  VT_SLOT("ICorRuntimeHost", 21)  // CurrentDomain
};

struct Assembly;

// _AppDomain as the type library exports it: IDispatch's slots, then the
// members of System.AppDomain's COM interface, up to Load_3 (slot 45).
struct AppDomain : IDispatch {
  VT_SLOT("_AppDomain", 7)   // get_ToString
  VT_SLOT("_AppDomain", 8)   // Equals
  VT_SLOT("_AppDomain", 9)   // GetHashCode
  VT_SLOT("_AppDomain", 10)  // GetType
  VT_SLOT("_AppDomain", 11)  // InitializeLifetimeService
  VT_SLOT("_AppDomain", 12)  // GetLifetimeService
  VT_SLOT("_AppDomain", 13)  // get_Evidence
  VT_SLOT("_AppDomain", 14)  // add_DomainUnload
  VT_SLOT("_AppDomain", 15)  // remove_DomainUnload
  VT_SLOT("_AppDomain", 16)  // add_AssemblyLoad
  VT_SLOT("_AppDomain", 17)  // remove_AssemblyLoad
  VT_SLOT("_AppDomain", 18)  // add_ProcessExit
  VT_SLOT("_AppDomain", 19)  // remove_ProcessExit
  VT_SLOT("_AppDomain", 20)  // add_TypeResolve
  VT_SLOT("_AppDomain", 21)  // remove_TypeResolve
  VT_SLOT("_AppDomain", 22)  // add_ResourceResolve
  VT_SLOT("_AppDomain", 23)  // remove_ResourceResolve
  VT_SLOT("_AppDomain", 24)  // add_AssemblyResolve
  VT_SLOT("_AppDomain", 25)  // remove_AssemblyResolve
  VT_SLOT("_AppDomain", 26)  // add_UnhandledException
  VT_SLOT("_AppDomain", 27)  // remove_UnhandledException
  VT_SLOT("_AppDomain", 28)  // DefineDynamicAssembly
  VT_SLOT("_AppDomain", 29)  // DefineDynamicAssembly_2
  VT_SLOT("_AppDomain", 30)  // DefineDynamicAssembly_3
  VT_SLOT("_AppDomain", 31)  // DefineDynamicAssembly_4
  VT_SLOT("_AppDomain", 32)  // DefineDynamicAssembly_5
  VT_SLOT("_AppDomain", 33)  // DefineDynamicAssembly_6
  VT_SLOT("_AppDomain", 34)  // DefineDynamicAssembly_7
  VT_SLOT("_AppDomain", 35)  // DefineDynamicAssembly_8
  VT_SLOT("_AppDomain", 36)  // DefineDynamicAssembly_9
  VT_SLOT("_AppDomain", 37)  // CreateInstance
  VT_SLOT("_AppDomain", 38)  // CreateInstanceFrom
  VT_SLOT("_AppDomain", 39)  // CreateInstance_2
  VT_SLOT("_AppDomain", 40)  // CreateInstanceFrom_2
  VT_SLOT("_AppDomain", 41)  // CreateInstance_3
  VT_SLOT("_AppDomain", 42)  // CreateInstanceFrom_3
  VT_SLOT("_AppDomain", 43)  // Load
  VT_SLOT("_AppDomain", 44)  // Load_2
  virtual HRESULT STDMETHODCALLTYPE Load_3(SAFEARRAY* rawAssembly, Assembly** result) = 0;  // 45
};

// _Assembly: IDispatch's slots, then System.Reflection.Assembly's COM
// interface up to CreateInstance (slot 41).
struct Assembly : IDispatch {
  VT_SLOT("_Assembly", 7)   // get_ToString
  VT_SLOT("_Assembly", 8)   // Equals
  VT_SLOT("_Assembly", 9)   // GetHashCode
  VT_SLOT("_Assembly", 10)  // GetType
  VT_SLOT("_Assembly", 11)  // get_CodeBase
  VT_SLOT("_Assembly", 12)  // get_EscapedCodeBase
  VT_SLOT("_Assembly", 13)  // GetName
  VT_SLOT("_Assembly", 14)  // GetName_2
  VT_SLOT("_Assembly", 15)  // get_FullName
  VT_SLOT("_Assembly", 16)  // get_EntryPoint
  VT_SLOT("_Assembly", 17)  // GetType_2
  VT_SLOT("_Assembly", 18)  // GetType_3
  VT_SLOT("_Assembly", 19)  // GetExportedTypes
  VT_SLOT("_Assembly", 20)  // GetTypes
  VT_SLOT("_Assembly", 21)  // GetManifestResourceStream
  VT_SLOT("_Assembly", 22)  // GetManifestResourceStream_2
  VT_SLOT("_Assembly", 23)  // GetFile
  VT_SLOT("_Assembly", 24)  // GetFiles
  VT_SLOT("_Assembly", 25)  // GetFiles_2
  VT_SLOT("_Assembly", 26)  // GetManifestResourceNames
  VT_SLOT("_Assembly", 27)  // GetManifestResourceInfo
  VT_SLOT("_Assembly", 28)  // get_Location
  VT_SLOT("_Assembly", 29)  // get_Evidence
  VT_SLOT("_Assembly", 30)  // GetCustomAttributes
  VT_SLOT("_Assembly", 31)  // GetCustomAttributes_2
  VT_SLOT("_Assembly", 32)  // IsDefined
  VT_SLOT("_Assembly", 33)  // GetObjectData
  VT_SLOT("_Assembly", 34)  // add_ModuleResolve
  VT_SLOT("_Assembly", 35)  // remove_ModuleResolve
  VT_SLOT("_Assembly", 36)  // GetType_4
  VT_SLOT("_Assembly", 37)  // GetSatelliteAssembly
  VT_SLOT("_Assembly", 38)  // GetSatelliteAssembly_2
  VT_SLOT("_Assembly", 39)  // LoadModule
  VT_SLOT("_Assembly", 40)  // LoadModule_2
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(BSTR typeName, VARIANT* result) = 0;  // 41
};

#undef VT_SLOT

struct TransferToCore;

// ITransferToUI (the wizard; IUnknown-based). Results come last, as
// out-arguments.
struct TransferToUI : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Show(TransferToCore* transferToCore, INT_PTR* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProgressInstall(INT32 value, INT32 maxValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProgressDownload(INT32 value, INT32 maxValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE ValidateBeforeInstallFinish() = 0;
  virtual HRESULT STDMETHODCALLTYPE Finish() = 0;
  virtual HRESULT STDMETHODCALLTYPE RiseCriticalError(BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE RiseProcessError(INT32 error) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProgress(INT32 action, INT32 value, INT32 maxValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBanner(SAFEARRAY* banner) = 0;
};

// ITransferToCore (the setup program; IUnknown-based), in its method order.
struct TransferToCore : IUnknown {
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

// The runtime host object GetInterface gives for the COR runtime host.
IUnknown* TheCorRuntimeHost();

}  // namespace vt::testhost
