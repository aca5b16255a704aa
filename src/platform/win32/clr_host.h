// The .NET 4 hosting interfaces the setup program calls (mingw-w64 ships no
// header for them). The slots keep the published vtable order; only the ones
// the program calls carry their full signatures, the rest keep their place.
#pragma once
#include <windows.h>

#include <oaidl.h>
#include <unknwn.h>

namespace vt::win32::clr {

// {9280188d-0e8e-4867-b30c-7fa83884e8de}
inline constexpr CLSID CLSID_CLRMetaHost = {
    0x9280188d, 0x0e8e, 0x4867, {0xb3, 0x0c, 0x7f, 0xa8, 0x38, 0x84, 0xe8, 0xde}};
// {D332DB9E-B9B3-4125-8207-A14884F53216}
inline constexpr IID IID_ICLRMetaHost = {
    0xd332db9e, 0xb9b3, 0x4125, {0x82, 0x07, 0xa1, 0x48, 0x84, 0xf5, 0x32, 0x16}};
// {BD39D1D2-BA2F-486a-89B0-B4B0CB466891}
inline constexpr IID IID_ICLRRuntimeInfo = {
    0xbd39d1d2, 0xba2f, 0x486a, {0x89, 0xb0, 0xb4, 0xb0, 0xcb, 0x46, 0x68, 0x91}};

// The shim found no runtime of the version asked for.
inline constexpr HRESULT CLR_E_SHIM_RUNTIME = static_cast<HRESULT>(0x80131700);

// Calls go through the vtable by position alone: IUnknown takes slots 0 to 2, so GetRuntime is
// slot 3 and ExitProcess slot 9. Adding, removing or moving a declaration shifts each one after
// it, and the compiler cannot notice. A virtual destructor would take slots too, so there is none;
// the object is given up with Release, never with delete.
struct ICLRMetaHost : public IUnknown {
  // The result comes back as an untyped pointer, so riid and the type the caller casts to must
  // agree: IID_ICLRRuntimeInfo goes with ICLRRuntimeInfo. On success the caller owns one
  // reference.
  virtual HRESULT STDMETHODCALLTYPE GetRuntime(LPCWSTR version, REFIID riid, LPVOID* runtime) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVersionFromFile(LPCWSTR path, LPWSTR buffer, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateInstalledRuntimes(IUnknown** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateLoadedRuntimes(HANDLE process, IUnknown** enumerator) = 0;
  // The callback is a function pointer in the published interface; void* has the same size and
  // keeps the slot without declaring that function's type.
  virtual HRESULT STDMETHODCALLTYPE RequestRuntimeLoadedNotification(void* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryLegacyV2RuntimeBinding(REFIID riid, LPVOID* unknown) = 0;
  // As a member this hides the Win32 ExitProcess only inside the struct's scope; the two are
  // otherwise unrelated.
  virtual HRESULT STDMETHODCALLTYPE ExitProcess(INT32 exitCode) = 0;
};

// One installed runtime version, as ICLRMetaHost::GetRuntime gives it.
// ClrHosting::GetCorRuntimeHost takes it as a borrowed pointer and uses it for a single call,
// GetInterface, which must stay at slot 9: three slots of IUnknown and the six methods declared
// before it.
struct ICLRRuntimeInfo : public IUnknown {
  // length goes both ways: the size of the buffer in characters on entry, the characters needed or
  // written on return.
  virtual HRESULT STDMETHODCALLTYPE GetVersionString(LPWSTR buffer, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeDirectory(LPWSTR buffer, DWORD* length) = 0;
  // The process is named by a handle, so the answer may concern another process than the caller's;
  // IsStarted below has no such argument.
  virtual HRESULT STDMETHODCALLTYPE IsLoaded(HANDLE process, BOOL* loaded) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadErrorString(UINT resourceId, LPWSTR buffer, DWORD* length,
                                                     LONG localeId) = 0;
  // Named apart from the LoadLibrary macro of <windows.h>; the slot is the same.
  virtual HRESULT STDMETHODCALLTYPE LoadRuntimeLibrary(LPCWSTR dllName, HMODULE* module) = 0;
  // Only the position of a slot counts, not its name, so this may be called something else than
  // the published GetProcAddress without any effect on the call.
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeProcAddress(LPCSTR name, LPVOID* address) = 0;
  // Takes both a class and an interface identifier. ClrHosting passes CLSID_CorRuntimeHost with
  // IID_ICorRuntimeHost and casts the result to ICorRuntimeHost; changing one of the three without
  // the others would make later calls land in the wrong vtable. The reference returned belongs to
  // the caller.
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFCLSID clsid, REFIID riid, LPVOID* unknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLoadable(BOOL* loadable) = 0;
  // The startup flags are settled before the runtime starts, so a call to this slot would belong
  // before ICorRuntimeHost::Start.
  virtual HRESULT STDMETHODCALLTYPE SetDefaultStartupFlags(DWORD flags, LPCWSTR configFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultStartupFlags(DWORD* flags, LPWSTR configFile, DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindAsLegacyV2Runtime() = 0;
  // Two answers in one call: whether the runtime was started, and the flags it was started with.
  virtual HRESULT STDMETHODCALLTYPE IsStarted(BOOL* started, DWORD* startupFlags) = 0;
};

// {CB2F6723-AB3A-11D2-9C40-00C04FA30A3E}
inline constexpr CLSID CLSID_CorRuntimeHost = {
    0xcb2f6723, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
// {CB2F6722-AB3A-11D2-9C40-00C04FA30A3E}
inline constexpr IID IID_ICorRuntimeHost = {
    0xcb2f6722, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
// {05F696DC-2B29-3663-AD8B-C4389CF2A713}
inline constexpr IID IID_AppDomain = {
    0x05f696dc, 0x2b29, 0x3663, {0xad, 0x8b, 0xc4, 0x38, 0x9c, 0xf2, 0xa7, 0x13}};

// The runtime host of the .NET 1 style hosting API, which the v4 runtime
// still offers: start the runtime and reach its default domain.
struct ICorRuntimeHost : public IUnknown {
  // The logical thread and fiber methods up to LocksHeldByLogicalThread are here to hold slots 3
  // to 7. With MapFile and GetConfiguration after them they put Start at slot 10 and
  // GetDefaultDomain at slot 13, the two that ClrHosting calls.
  virtual HRESULT STDMETHODCALLTYPE CreateLogicalThreadState() = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteLogicalThreadState() = 0;
  virtual HRESULT STDMETHODCALLTYPE SwitchInLogicalThreadState(DWORD* fiberCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE SwitchOutLogicalThreadState(DWORD** fiberCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE LocksHeldByLogicalThread(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE MapFile(HANDLE file, HMODULE* mapAddress) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConfiguration(IUnknown** configuration) = 0;
  // Managed code can run in the process only after this. ClrHosting calls it through StartHost,
  // between getting the host and asking for the default domain.
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;
  // ClrHosting does not call this, not even in its destructor: it gives up its references and
  // leaves the runtime running.
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Domains are passed as plain IUnknown throughout this interface, so a caller must query the
  // result for IID_AppDomain before using it as an AppDomain.
  virtual HRESULT STDMETHODCALLTYPE CreateDomain(LPCWSTR friendlyName, IUnknown* identityArray,
                                                 IUnknown** appDomain) = 0;
  // Gives a counted IUnknown, not an AppDomain. A cast in place of QueryInterface would call
  // through a vtable that need not be the one declared below.
  virtual HRESULT STDMETHODCALLTYPE GetDefaultDomain(IUnknown** appDomain) = 0;
  // EnumDomains, NextDomain and CloseEnum form one sequence: the first yields the handle that the
  // second advances and the third closes.
  virtual HRESULT STDMETHODCALLTYPE EnumDomains(HANDLE* domainEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE NextDomain(HANDLE domainEnum, IUnknown** appDomain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseEnum(HANDLE domainEnum) = 0;
  // The setup and evidence arguments are the kinds of object that CreateDomainSetup and
  // CreateEvidence below produce.
  virtual HRESULT STDMETHODCALLTYPE CreateDomainEx(LPCWSTR friendlyName, IUnknown* setup, IUnknown* evidence,
                                                   IUnknown** appDomain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDomainSetup(IUnknown** appDomainSetup) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateEvidence(IUnknown** evidence) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnloadDomain(IUnknown* appDomain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CurrentDomain(IUnknown** appDomain) = 0;
};

// Declared ahead because the Load methods of AppDomain hand out Assembly pointers; a pointer needs
// no complete type, so the definition can follow later.
struct Assembly;

// System.AppDomain's COM interface (_AppDomain), as far as Load_3. The interface derives
// from IUnknown but lists IDispatch's four methods first as its own.
struct AppDomain : public IUnknown {
  // Slots 3 to 6, the four of IDispatch, written out because the base is IUnknown. Deriving from
  // IDispatch while keeping these lines would still leave the slots right only if each signature
  // overrode its base method exactly; a mismatch would add a slot and shift the rest.
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, IUnknown** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                                  DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;
  // The methods of System.Object start here at slot 7; Assembly below has the same four in the
  // same places.
  virtual HRESULT STDMETHODCALLTYPE get_ToString(BSTR* result) = 0;
  // The VARIANT is passed by value, not by pointer, which matters to the layout of the arguments
  // if this slot is ever called.
  virtual HRESULT STDMETHODCALLTYPE Equals(VARIANT other, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHashCode(LONG* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType(IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitializeLifetimeService(VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLifetimeService(VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Evidence(IUnknown** result) = 0;
  // Seven events follow, each as an add and remove pair, so they fill the fourteen slots 14 to 27.
  // Leaving out one half of a pair would move Load_3.
  virtual HRESULT STDMETHODCALLTYPE add_DomainUnload(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DomainUnload(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AssemblyLoad(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AssemblyLoad(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessExit(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessExit(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_TypeResolve(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_TypeResolve(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ResourceResolve(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ResourceResolve(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AssemblyResolve(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AssemblyResolve(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_UnhandledException(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_UnhandledException(IUnknown* handler) = 0;
  // Nine overloads of DefineDynamicAssembly; never called.
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly(IUnknown* name, int access, IUnknown** result) = 0;
  // Overloads carry numbered names because C++ overloads of one name may be laid out in another
  // order by some compilers. With distinct names the slots follow the order of declaration; the
  // nine here take slots 28 to 36.
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_2(IUnknown* name, int access, BSTR dir,
                                                            IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_3(IUnknown* name, int access, IUnknown* evidence,
                                                            IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_4(IUnknown* name, int access, IUnknown* required,
                                                            IUnknown* optional, IUnknown* refused,
                                                            IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_5(IUnknown* name, int access, BSTR dir,
                                                            IUnknown* evidence, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_6(IUnknown* name, int access, BSTR dir,
                                                            IUnknown* required, IUnknown* optional,
                                                            IUnknown* refused, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_7(IUnknown* name, int access, IUnknown* evidence,
                                                            IUnknown* required, IUnknown* optional,
                                                            IUnknown* refused, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_8(IUnknown* name, int access, BSTR dir,
                                                            IUnknown* evidence, IUnknown* required,
                                                            IUnknown* optional, IUnknown* refused,
                                                            IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DefineDynamicAssembly_9(IUnknown* name, int access, BSTR dir,
                                                            IUnknown* evidence, IUnknown* required,
                                                            IUnknown* optional, IUnknown* refused,
                                                            VARIANT_BOOL isSynchronized, IUnknown** result) = 0;
  // By-name and from-file creation alternate through three pairs, slots 37 to 42. The order within
  // the pairs counts: the plain forms come first, then the ones with attributes, then the ones
  // with full binding arguments.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(BSTR assemblyName, BSTR typeName, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceFrom(BSTR assemblyFile, BSTR typeName, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance_2(BSTR assemblyName, BSTR typeName, SAFEARRAY* attributes,
                                                     IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceFrom_2(BSTR assemblyFile, BSTR typeName,
                                                         SAFEARRAY* attributes, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance_3(BSTR assemblyName, BSTR typeName, VARIANT_BOOL ignoreCase,
                                                     int bindingAttr, IUnknown* binder, SAFEARRAY* args,
                                                     IUnknown* culture, SAFEARRAY* attributes,
                                                     IUnknown* evidence, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceFrom_3(BSTR assemblyFile, BSTR typeName,
                                                         VARIANT_BOOL ignoreCase, int bindingAttr,
                                                         IUnknown* binder, SAFEARRAY* args, IUnknown* culture,
                                                         SAFEARRAY* attributes, IUnknown* evidence,
                                                         IUnknown** result) = 0;
  // Load, Load_2 and Load_3 differ in what identifies the assembly: a reference object, a display
  // name, or the image itself. The last is slot 45, and what comes after it in the published
  // interface can be left out, because a shorter declaration does not disturb the slots before its
  // end.
  virtual HRESULT STDMETHODCALLTYPE Load(IUnknown* assemblyRef, Assembly** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Load_2(BSTR assemblyString, Assembly** result) = 0;
  // The assembly from the bytes of its image (a SAFEARRAY of VT_UI1).
  virtual HRESULT STDMETHODCALLTYPE Load_3(SAFEARRAY* rawAssembly, Assembly** result) = 0;
};

// System.Reflection.Assembly's COM interface (_Assembly), as far as
// CreateInstance; Load_3 gives it.
struct Assembly : public IUnknown {
  // The same opening as AppDomain: IDispatch's four methods in slots 3 to 6 and System.Object's
  // four in 7 to 10. The members of Assembly proper begin at slot 11 with get_CodeBase.
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, IUnknown** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                                  DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ToString(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Equals(VARIANT other, VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHashCode(LONG* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType(IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CodeBase(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EscapedCodeBase(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName_2(VARIANT_BOOL copiedName, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullName(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EntryPoint(IUnknown** result) = 0;
  // GetType_2 and GetType_3 look up a type by name, unlike GetType above, which describes the
  // assembly object itself. GetType_4, with the ignoreCase flag, stands much later at slot 36 and
  // must not be moved up beside them.
  virtual HRESULT STDMETHODCALLTYPE GetType_2(BSTR name, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType_3(BSTR name, VARIANT_BOOL throwOnError, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExportedTypes(SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypes(SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetManifestResourceStream(IUnknown* type, BSTR name, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetManifestResourceStream_2(BSTR name, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFile(BSTR name, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFiles(SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFiles_2(VARIANT_BOOL getResourceModules, SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetManifestResourceNames(SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetManifestResourceInfo(BSTR resourceName, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Location(BSTR* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Evidence(IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCustomAttributes(IUnknown* attributeType, VARIANT_BOOL inherit,
                                                        SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCustomAttributes_2(VARIANT_BOOL inherit, SAFEARRAY** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDefined(IUnknown* attributeType, VARIANT_BOOL inherit,
                                              VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectData(IUnknown* info, VARIANT context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ModuleResolve(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ModuleResolve(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType_4(BSTR name, VARIANT_BOOL throwOnError, VARIANT_BOOL ignoreCase,
                                              IUnknown** result) = 0;
  // The satellite assemblies come back typed as Assembly, so the caller would own a reference to
  // release just as with Load_3.
  virtual HRESULT STDMETHODCALLTYPE GetSatelliteAssembly(IUnknown* culture, Assembly** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSatelliteAssembly_2(IUnknown* culture, IUnknown* version,
                                                           Assembly** result) = 0;
  // The two LoadModule forms are slots 39 and 40, which puts CreateInstance, the last declared and
  // the only one ClrHosting calls, at slot 41.
  virtual HRESULT STDMETHODCALLTYPE LoadModule(BSTR moduleName, SAFEARRAY* rawModule, IUnknown** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadModule_2(BSTR moduleName, SAFEARRAY* rawModule,
                                                 SAFEARRAY* rawSymbolStore, IUnknown** result) = 0;
  // A new object of the type, in a VARIANT (VT_UNKNOWN or VT_DISPATCH).
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(BSTR typeName, VARIANT* result) = 0;
};

// The exports of mscoree.dll and fusion.dll the program looks up.
using CLRCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID clsid, REFIID riid, LPVOID* instance);
using LoadLibraryShimFn = HRESULT(WINAPI*)(LPCWSTR dllName, LPCWSTR version, LPVOID reserved, HMODULE* module);

}  // namespace vt::win32::clr
