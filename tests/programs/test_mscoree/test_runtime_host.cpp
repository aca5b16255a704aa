// The runtime host's side of the wizard in the test machine: a COR runtime
// host whose default domain loads "assemblies" that are scripts of the
// scripted wizard (tests/support/scripted_ui), and whose CreateInstance of
// "InstallerWPFUI.TransferToUI" gives that wizard as a COM object. The wizard
// calls the program through the program's COM ITransferToCore via an adapter
// to the scripted wizard's core-side interface.
//
// Load_3 fails with a chosen HRESULT when the script has a "load-fails" line
// or the environment variable VT_TEST_LOAD_FAILS holds one (0x... or decimal).
//
// Every object lives as long as the process; reference counts are kept but
// nothing is freed.
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scripted_ui/scripted_ui.h"
#include "wizard_com.h"

namespace vt::testhost {

namespace {

using platform::TransferFailure;

constexpr HRESULT kTypeLoadFailure = static_cast<HRESULT>(0x80131522);  // COR_E_TYPELOAD
// AssemblyObject::CreateInstance compares the requested name with this one exactly, including
// case.
const wchar_t kWizardType[] = L"InstallerWPFUI.TransferToUI";

// Flushes each line so that it is already out if the process ends abruptly afterwards, even when
// stderr goes to a file or pipe.
void Note(const std::string& text) {
  fprintf(stderr, "test runtime host: %s\n", text.c_str());
  fflush(stderr);
}

// Converts in two passes, the first only asking for the size. The explicit length keeps embedded
// nulls and adds no terminator: the two UTF-8 bytes of "é" become a string of size 1.
std::wstring Wide(const std::string& text) {
  // The conversion function treats a length of zero as an error, so empty text is answered without
  // calling it.
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

// The reverse of Wide; length counts UTF-16 units, not bytes.
std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), out.data(), n, nullptr, nullptr);
  return out;
}

// A null BSTR and an empty one both give an empty string. Where the difference matters, the caller
// has to ask OutBstr::IsNull first. SysStringLen supplies the length, so embedded nulls survive.
std::string FromBstr(BSTR text) { return text ? Utf8(text, ::SysStringLen(text)) : std::string(); }

// A BSTR that is freed with the object.
class Bstr {
 public:
  explicit Bstr(const std::string& text) {
    const std::wstring w = Wide(text);
    value_ = ::SysAllocStringLen(w.data(), UINT(w.size()));
  }
  ~Bstr() { ::SysFreeString(value_); }
  // A copy would hold the same pointer, and both destructors would free it.
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // Lends the string without giving it up: the pointer is valid only while this object lives, so
  // callers keep the Bstr in a local variable across the COM call.
  operator BSTR() const { return value_; }

 private:
  BSTR value_;
};

// An out-argument BSTR: null before the call, freed after reading.
class OutBstr {
 public:
  ~OutBstr() { ::SysFreeString(value_); }
  // Lets a call pass &text as if text were a plain BSTR. Use one object for one call: a second
  // callee would overwrite the first string without freeing it.
  BSTR* operator&() { return &value_; }
  bool IsNull() const { return value_ == nullptr; }
  std::string Text() const { return FromBstr(value_); }

 private:
  BSTR value_ = nullptr;
};

// Checks a one-dimensional SAFEARRAY of the element type the interface
// promises; raises what is wrong.
void CheckArray(SAFEARRAY* array, VARTYPE expected, const char* what) {
  // The array must not be null; callers that can receive a null deal with it beforehand. The type
  // starts as VT_EMPTY so that the message has a defined number even if the query fails.
  VARTYPE type = VT_EMPTY;
  if (FAILED(::SafeArrayGetVartype(array, &type)) || type != expected)
    throw TransferFailure(std::string(what) + ": the array holds elements of type " + std::to_string(type));
  // The readers ask for the bounds of dimension 1 only, so further dimensions would be silently
  // ignored without this test.
  if (::SafeArrayGetDim(array) != 1) throw TransferFailure(std::string(what) + ": the array is not one-dimensional");
}

std::vector<std::string> ReadStrings(SAFEARRAY* array, const char* what) {
  std::vector<std::string> out;
  // A null array counts as an empty list, before CheckArray would refuse it.
  if (!array) return out;
  CheckArray(array, VT_BSTR, what);
  // These starting values describe an empty range, so the loop does nothing if the bounds are not
  // filled in. The lower bound is not assumed to be 0: an array with bounds 1 to 3 gives three
  // strings.
  LONG lower = 0, upper = -1;
  ::SafeArrayGetLBound(array, 1, &lower);
  ::SafeArrayGetUBound(array, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    // SafeArrayGetElement hands over a copy of the string that belongs to the caller, so it is
    // freed after conversion.
    BSTR item = nullptr;
    if (FAILED(::SafeArrayGetElement(array, &i, &item))) throw TransferFailure(std::string(what) + ": unreadable element");
    out.push_back(FromBstr(item));
    ::SysFreeString(item);
  }
  return out;
}

// Copies the bytes out, so the result does not depend on the array afterwards. Unlike ReadStrings
// it does not accept null; GetLocaleResources, SetBanner and Load_3 each handle null themselves.
std::vector<uint8_t> ReadBytes(SAFEARRAY* array, const char* what) {
  CheckArray(array, VT_UI1, what);
  LONG lower = 0, upper = -1;
  ::SafeArrayGetLBound(array, 1, &lower);
  ::SafeArrayGetUBound(array, 1, &upper);
  std::vector<uint8_t> out;
  // An empty array has an upper bound one below its lower bound, such as 0 and -1.
  if (upper < lower) return out;
  void* data = nullptr;
  if (FAILED(::SafeArrayAccessData(array, &data))) throw TransferFailure(std::string(what) + ": cannot read the bytes");
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Both bounds are inclusive, hence the + 1: bounds 0 and 9 give 10 bytes. The copy has to be
  // made before the array is unlocked, because the pointer is valid only until then.
  out.assign(bytes, bytes + (upper - lower + 1));
  ::SafeArrayUnaccessData(array);
  return out;
}

// An out-argument SAFEARRAY: null before the call, destroyed after reading.
class OutArray {
 public:
  ~OutArray() {
    if (value_) ::SafeArrayDestroy(value_);
  }
  // Passes the address of the held pointer to the callee, as OutBstr does, and likewise serves one
  // call only.
  SAFEARRAY** operator&() { return &value_; }
  SAFEARRAY* Get() const { return value_; }

 private:
  SAFEARRAY* value_ = nullptr;
};

// An in-argument SAFEARRAY of BSTR, destroyed after the call.
class InStrings {
 public:
  // Builds a zero-based vector. An empty list becomes an array with no elements, not a null
  // pointer.
  explicit InStrings(const std::vector<std::string>& items) {
    value_ = ::SafeArrayCreateVector(VT_BSTR, 0, ULONG(items.size()));
    for (LONG i = 0; i < LONG(items.size()); ++i) {
      // The temporary string may be freed at the end of each round because the array keeps its own
      // copy.
      Bstr item(items[size_t(i)]);
      ::SafeArrayPutElement(value_, &i, static_cast<BSTR>(item));  // copies the string
    }
  }
  ~InStrings() { ::SafeArrayDestroy(value_); }
  operator SAFEARRAY*() const { return value_; }

 private:
  SAFEARRAY* value_;
};

// Turns a failed COM call into an exception that names the method and carries the HRESULT, which
// WizardObject::Call can return to the program. Success codes other than S_OK, such as S_FALSE,
// pass.
void Check(HRESULT hr, const char* method) {
  if (FAILED(hr)) {
    char text[32];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    throw TransferFailure(std::string(method) + " returned " + text, hr);
  }
}

// A VARIANT_BOOL must be -1 or 0.
bool FromBool(VARIANT_BOOL value, const char* method) {
  // Only the two exact values are accepted. A callee that writes 1 for true raises an error here,
  // where an ordinary C++ test for nonzero would hide the mistake.
  if (value == VARIANT_TRUE) return true;
  if (value == VARIANT_FALSE) return false;
  throw TransferFailure(std::string(method) + " gave the boolean " + std::to_string(value) +
                        " (neither -1 nor 0)");
}

VARIANT_BOOL ToBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// The program's COM ITransferToCore as the scripted wizard's core.
class CoreAdapter : public platform::ITransferToCore {
 public:
  // Takes its own reference, given back in the destructor, so the core stays valid for the
  // adapter's life whatever the caller does with its pointer.
  explicit CoreAdapter(TransferToCore* core) : c_(core) { c_->AddRef(); }
  ~CoreAdapter() override { c_->Release(); }

  std::string GetInstallationCaption() override { return String(&TransferToCore::GetInstallationCaption, "GetInstallationCaption"); }
  std::string GetInstallationAnnotation() override {
    return String(&TransferToCore::GetInstallationAnnotation, "GetInstallationAnnotation");
  }
  std::string GetVersion() override { return String(&TransferToCore::GetVersion, "GetVersion"); }
  std::string GetUpdateWebInstallerLink() override {
    return String(&TransferToCore::GetUpdateWebInstallerLink, "GetUpdateWebInstallerLink");
  }
  std::string GetWhatsNewLink() override { return String(&TransferToCore::GetWhatsNewLink, "GetWhatsNewLink"); }
  int32_t GetLocale() override {
    INT32 value = 0;
    Check(c_->GetLocale(&value), "GetLocale");
    return value;
  }
  std::optional<std::vector<uint8_t>> GetLocaleResources(int32_t locale) override {
    OutArray bytes;
    Check(c_->GetLocaleResources(locale, &bytes), "GetLocaleResources");
    // A null array means that there are no resources for the locale and gives nullopt, while an
    // empty array gives a present but empty vector.
    if (!bytes.Get()) return std::nullopt;
    return ReadBytes(bytes.Get(), "GetLocaleResources");
  }
  bool IsRemoveInstallator() override { return Flag(&TransferToCore::IsRemoveInstallator, "IsRemoveInstallator"); }
  void SetInstallType(platform::InstallType type) override {
    Check(c_->SetInstallType(static_cast<INT32>(type)), "SetInstallType");
  }
  void Install() override { Check(c_->Install(), "Install"); }
  void Finish() override { Check(c_->Finish(), "Finish"); }
  std::string GetDestination() override { return String(&TransferToCore::GetDestination, "GetDestination"); }
  void SetDestination(const std::string& destination) override {
    Bstr d(destination);
    Check(c_->SetDestination(d), "SetDestination");
  }
  bool IsNeedDestination() override { return Flag(&TransferToCore::IsNeedDestination, "IsNeedDestination"); }
  void ValidateBeforeInstall() override { Check(c_->ValidateBeforeInstall(), "ValidateBeforeInstall"); }
  platform::InstallState GetInstallState() override {
    INT32 value = 0;
    Check(c_->GetInstallState(&value), "GetInstallState");
    // The number is cast without a range check, so a value outside the enumeration reaches the
    // scripted wizard as it is.
    return static_cast<platform::InstallState>(value);
  }
  std::vector<std::string> GetEulasNames(bool ignored, const std::vector<std::string>& products, bool demos,
                                         bool sources) override {
    // The input array must outlive the call that borrows it; as a local it is destroyed when the
    // method ends.
    InStrings in(products);
    OutArray names;
    Check(c_->GetEulasNames(ToBool(ignored), in, ToBool(demos), ToBool(sources), &names), "GetEulasNames");
    return ReadStrings(names.Get(), "GetEulasNames");
  }
  std::string GetEula(const std::string& eulaName) override {
    Bstr name(eulaName);
    OutBstr text;
    Check(c_->GetEula(name, &text), "GetEula");
    return text.Text();
  }
  void SaveLog(const std::string& path) override {
    Bstr p(path);
    Check(c_->SaveLog(p), "SaveLog");
  }
  platform::InstallAvailability GetInstallAvailability(std::vector<std::string>& resultInfo) override {
    OutArray info;
    INT32 value = 0;
    Check(c_->GetInstallAvailability(&info, &value), "GetInstallAvailability");
    // Filled only after Check has passed, so a failed call leaves the caller's list as it was.
    resultInfo = ReadStrings(info.Get(), "GetInstallAvailability");
    return static_cast<platform::InstallAvailability>(value);
  }
  bool IsDownloadFromWeb() override { return Flag(&TransferToCore::IsDownloadFromWeb, "IsDownloadFromWeb"); }
  bool IsCombinedInstallation() override {
    return Flag(&TransferToCore::IsCombinedInstallation, "IsCombinedInstallation");
  }
  bool IsNeedSubscribe() override { return Flag(&TransferToCore::IsNeedSubscribe, "IsNeedSubscribe"); }
  std::string GetOfflineInstallerLink() override {
    return String(&TransferToCore::GetOfflineInstallerLink, "GetOfflineInstallerLink");
  }
  void GetDemos(std::vector<std::string>& names, std::vector<std::string>& paths) override {
    OutArray n, p;
    Check(c_->GetDemos(&n, &p), "GetDemos");
    // Both arrays come from one call but are read independently; their lengths are not compared
    // here.
    names = ReadStrings(n.Get(), "GetDemos");
    paths = ReadStrings(p.Get(), "GetDemos");
  }
  std::optional<std::string> GetProcessErrors() override {
    OutBstr text;
    Check(c_->GetProcessErrors(&text), "GetProcessErrors");
    // Null and empty are different answers here: null gives nullopt, and an empty BSTR gives a
    // present, empty string. Text alone would merge the two.
    if (text.IsNull()) return std::nullopt;
    return text.Text();
  }
  void LogError(const std::string& text) override {
    Bstr t(text);
    Check(c_->LogError(t), "LogError");
  }
  bool IsIDEToolsInstallation() override {
    return Flag(&TransferToCore::IsIDEToolsInstallation, "IsIDEToolsInstallation");
  }
  bool HasToolboxProblems() override { return Flag(&TransferToCore::HasToolboxProblems, "HasToolboxProblems"); }
  bool IsFewMemory(std::string& gBytes) override {
    OutBstr text;
    // Starts with a value that FromBool refuses, so a callee that returns success without setting
    // the flag is caught.
    VARIANT_BOOL few = 7;
    Check(c_->IsFewMemory(&text, &few), "IsFewMemory");
    gBytes = text.Text();
    return FromBool(few, "IsFewMemory");
  }
  std::vector<std::string> GetProductNames() override {
    OutArray names;
    Check(c_->GetProductNames(&names), "GetProductNames");
    return ReadStrings(names.Get(), "GetProductNames");
  }
  void GetProduct(const std::string& productName, std::string& displayName, bool& isDisabled) override {
    Bstr name(productName);
    OutBstr display;
    VARIANT_BOOL disabled = 7;
    Check(c_->GetProduct(name, &display, &disabled), "GetProduct");
    displayName = display.Text();
    isDisabled = FromBool(disabled, "GetProduct");
  }
  std::string GetDisabledItemMessage(const std::string& name) override {
    return NamedString(&TransferToCore::GetDisabledItemMessage, name, "GetDisabledItemMessage");
  }
  std::string GetShortName(const std::string& name) override {
    return NamedString(&TransferToCore::GetShortName, name, "GetShortName");
  }
  std::string GetInstallationSizeMb(const std::vector<std::string>& products) override {
    InStrings in(products);
    OutBstr text;
    Check(c_->GetInstallationSizeMb(in, &text), "GetInstallationSizeMb");
    return text.Text();
  }
  std::string GetProductDescription(const std::string& productName) override {
    return NamedString(&TransferToCore::GetProductDescription, productName, "GetProductDescription");
  }
  std::string GetGetStartedLink() override { return String(&TransferToCore::GetGetStartedLink, "GetGetStartedLink"); }
  std::vector<std::string> GetProductIncludes(const std::string& productName) override {
    Bstr name(productName);
    OutArray items;
    Check(c_->GetProductIncludes(name, &items), "GetProductIncludes");
    return ReadStrings(items.Get(), "GetProductIncludes");
  }
  bool IsInstalled(const std::string& itemName) override {
    Bstr name(itemName);
    VARIANT_BOOL value = 7;
    Check(c_->IsInstalled(name, &value), "IsInstalled");
    return FromBool(value, "IsInstalled");
  }
  void GetGetDemosSourcesSelected(bool& demos, bool& sources) override {
    // Each flag has its own invalid starting value, so setting just one of them still raises an
    // error.
    VARIANT_BOOL d = 7, s = 7;
    Check(c_->GetGetDemosSourcesSelected(&d, &s), "GetGetDemosSourcesSelected");
    demos = FromBool(d, "GetGetDemosSourcesSelected");
    sources = FromBool(s, "GetGetDemosSourcesSelected");
  }
  void RiseProcessErrorResult(platform::ProcessErrorResult result) override {
    Check(c_->RiseProcessErrorResult(static_cast<INT32>(result)), "RiseProcessErrorResult");
  }
  bool Pellbrook() override { return Flag(&TransferToCore::Pellbrook, "Pellbrook"); }
  void RunPellbrook(bool run) override { Check(c_->RunPellbrook(ToBool(run)), "RunPellbrook"); }

 private:
  // Shared path of the getters that take nothing and return a string. The member pointer selects
  // the COM method; name serves only the error text.
  std::string String(HRESULT (STDMETHODCALLTYPE TransferToCore::*method)(BSTR*), const char* name) {
    OutBstr text;
    Check((c_->*method)(&text), name);
    return text.Text();
  }
  // As String, for getters that take one string. The argument is held in a local so that it
  // outlives the call.
  std::string NamedString(HRESULT (STDMETHODCALLTYPE TransferToCore::*method)(BSTR, BSTR*), const std::string& arg,
                          const char* name) {
    Bstr in(arg);
    OutBstr text;
    Check((c_->*method)(in, &text), name);
    return text.Text();
  }
  // Shared path of the getters that return one boolean. Failure of the call is checked first, so
  // the value is judged only after a success.
  bool Flag(HRESULT (STDMETHODCALLTYPE TransferToCore::*method)(VARIANT_BOOL*), const char* name) {
    VARIANT_BOOL value = 7;  // neither true nor false: the callee must set it
    Check((c_->*method)(&value), name);
    return FromBool(value, name);
  }

  TransferToCore* c_;
};

// Refcounted without freeing (objects of the process's life).
template <class Base>
class Lasting : public Base {
 public:
  // A new object starts with a count of 1, which belongs to whoever created it.
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
  // Stops at zero and never deletes, so surplus releases cannot drive the count negative or leave
  // a dangling pointer.
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(refs_ > 0 ? --refs_ : 0); }

 protected:
  long refs_ = 1;
};

// IDispatch of the objects the runtime exports: no type information.
template <class Base>
class NoDispatch : public Lasting<Base> {
 public:
  // Zero tells the caller that no type information is offered. With the name lookup and Invoke
  // also unimplemented, late binding is impossible and callers have to use the typed interfaces.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// The driver of the scripted wizard: a message-only window of the main
// thread with a 10 ms timer (a message-only window needs no display).
std::function<void()> g_step;
// Runs one step of the wizard for each timer message. It depends on the thread that made the
// window pumping messages; without a message loop the script does not advance.
LRESULT CALLBACK DriverProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  // A timer message that arrives while no step is set falls through to the default handling.
  if (message == WM_TIMER && g_step) {
    g_step();
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

// Returns null on failure, with the reason in GetLastError. The registration result is not
// examined: if the class is already registered, creating the window still works with it.
HWND MakeDriverWindow() {
  WNDCLASSW c = {};
  c.lpfnWndProc = DriverProc;
  c.hInstance = ::GetModuleHandleW(nullptr);
  c.lpszClassName = L"VtScriptedWizard";
  ::RegisterClassW(&c);
  return ::CreateWindowExW(0, c.lpszClassName, L"Scripted wizard", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           c.hInstance, nullptr);
}

// The wizard object: the program's ITransferToUI over the scripted wizard.
class WizardObject : public NoDispatch<IDispatch>, public TransferToUI {
 public:
  explicit WizardObject(std::string script) : script_(std::move(script)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // COM requires the same pointer for every IUnknown request on an object. With two bases the
    // choice has to be fixed, and it is the IDispatch side.
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
    } else if (riid == kIidTransferToUI) {
      *object = static_cast<TransferToUI*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return NoDispatch<IDispatch>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return NoDispatch<IDispatch>::Release(); }

  // Must come before all other calls of the interface and can succeed only once. It wraps the
  // program's core, makes the driver window, builds the scripted wizard and shows it, in that
  // order, since each step uses the earlier ones.
  HRESULT STDMETHODCALLTYPE Show(TransferToCore* core, INT_PTR* window) override {
    if (!core || !window) return E_POINTER;
    // A second wizard would replace the adapter and the timer step while the first one still uses
    // them.
    if (ui_) return E_UNEXPECTED;
    core_ = std::make_unique<CoreAdapter>(core);
    HWND driver = MakeDriverWindow();
    if (!driver) {
      // Read before Note, whose output could change the thread's last error. At this point ui_ is
      // still null, so later calls keep returning E_UNEXPECTED and Show may be tried again.
      const DWORD error = ::GetLastError();
      Note("the driver window cannot be made - " + std::to_string(error));
      return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    // The wizard does not own a timer; it passes its step to the callback given here, which ties
    // the step to the driver window.
    ui_ = std::make_unique<testing::ScriptedUi>(
        script_,
        [driver](std::function<void()> step) {
          // The step is stored before the timer starts so that the first tick finds it. There is a
          // single global slot, so a later wizard's step replaces the earlier one.
          g_step = std::move(step);
          ::SetTimer(driver, 1, 10, nullptr);
        },
        reinterpret_cast<uintptr_t>(driver));
    *window = static_cast<INT_PTR>(ui_->Show(*core_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressInstall(INT32 value, INT32 maxValue) override {
    return Call([&] { ui_->SetProgressInstall(value, maxValue); });
  }
  HRESULT STDMETHODCALLTYPE SetProgressDownload(INT32 value, INT32 maxValue) override {
    return Call([&] { ui_->SetProgressDownload(value, maxValue); });
  }
  HRESULT STDMETHODCALLTYPE ValidateBeforeInstallFinish() override {
    return Call([&] { ui_->ValidateBeforeInstallFinish(); });
  }
  HRESULT STDMETHODCALLTYPE Finish() override { return Call([&] { ui_->Finish(); }); }
  HRESULT STDMETHODCALLTYPE RiseCriticalError(BSTR text) override {
    // The BSTR is converted inside the call, so the wizard gets its own UTF-8 string and the
    // program's BSTR is neither kept nor freed.
    return Call([&] { ui_->RiseCriticalError(FromBstr(text)); });
  }
  HRESULT STDMETHODCALLTYPE RiseProcessError(INT32 error) override {
    return Call([&] { ui_->RiseProcessError(static_cast<platform::ProcessErrorType>(error)); });
  }
  HRESULT STDMETHODCALLTYPE SetProgress(INT32 action, INT32 value, INT32 maxValue) override {
    return Call([&] { ui_->SetProgress(static_cast<platform::ProgressAction>(action), value, maxValue); });
  }
  HRESULT STDMETHODCALLTYPE SetBanner(SAFEARRAY* banner) override {
    // A null banner becomes an empty byte list, because ReadBytes does not accept null. Reading
    // happens inside Call, so a wrong element type comes back as an HRESULT.
    return Call([&] { ui_->SetBanner(banner ? ReadBytes(banner, "SetBanner") : std::vector<uint8_t>()); });
  }

 private:
  template <class F>
  HRESULT Call(F&& f) {
    // Guards every method that forwards to the wizard, so the lambdas may dereference ui_ without
    // a test of their own.
    if (!ui_) return E_UNEXPECTED;  // before Show
    try {
      f();
      return S_OK;
    } catch (const TransferFailure& e) {
      Note(e.what());
      // C++ exceptions must not cross a COM interface, so the failure is logged and its HRESULT
      // returned. If the wizard fails because a core call failed, this is the code that Check
      // stored.
      return e.HResult();
    }
  }

  std::string script_;
  std::unique_ptr<CoreAdapter> core_;
  std::unique_ptr<testing::ScriptedUi> ui_;
};

// Stands for the loaded assembly and only keeps the script; nothing of it runs until a wizard is
// created and shown.
class AssemblyObject : public NoDispatch<Assembly> {
 public:
  explicit AssemblyObject(std::string script) : script_(std::move(script)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // The single interface base makes one pointer right for all three identifiers.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIidAssembly) {
      *object = static_cast<Assembly*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(BSTR typeName, VARIANT* result) override {
    if (!result) return E_POINTER;
    ::VariantInit(result);
    // The name is compared by its stored length, so text after an embedded null counts too. A null
    // name takes the same failing path, and FromBstr logs it as an empty string.
    if (!typeName || std::wstring(typeName, ::SysStringLen(typeName)) != kWizardType) {
      Note("CreateInstance of an unknown type \"" + FromBstr(typeName) + "\"");
      return kTypeLoadFailure;
    }
    // The runtime gives a managed object in a VARIANT as its IDispatch.
    auto* wizard = new WizardObject(script_);
    // The new object's initial reference passes to the caller, so there is no AddRef. The caller
    // gets the IDispatch pointer and reaches the wizard's own interface through QueryInterface.
    // Each call makes a separate wizard with its own copy of the script.
    result->vt = VT_DISPATCH;
    result->pdispVal = static_cast<IDispatch*>(wizard);
    return S_OK;
  }

 private:
  std::string script_;
};

class DomainObject : public NoDispatch<AppDomain> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIidAppDomain) {
      *object = static_cast<AppDomain*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Turns the bytes of the "assembly" into a script without running it. The result is nulled
  // first, so each later failure leaves the caller a null pointer.
  HRESULT STDMETHODCALLTYPE Load_3(SAFEARRAY* rawAssembly, Assembly** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!rawAssembly) return E_POINTER;
    std::vector<uint8_t> bytes;
    try {
      bytes = ReadBytes(rawAssembly, "Load_3");
    } catch (const TransferFailure& e) {
      Note(e.what());
      // Every malformed array is reported as a bad argument, whatever HRESULT the exception
      // carries; the detail is only in the note.
      return E_INVALIDARG;
    }
    const std::string script(bytes.begin(), bytes.end());
    std::optional<int32_t> failure = testing::ScriptedUi::LoadFailure(script);
    // A non-empty variable replaces the script's own choice. Its value is put behind the same
    // keyword and parsed by the same function: 0x80131522 becomes the line "load-fails 0x80131522"
    // and Load_3 returns that HRESULT.
    if (const char* env = std::getenv("VT_TEST_LOAD_FAILS"); env && *env)
      failure = testing::ScriptedUi::LoadFailure(std::string("load-fails ") + env);
    if (failure) return static_cast<HRESULT>(*failure);
    *result = new AssemblyObject(script);
    return S_OK;
  }
};

// The entry to the object chain: GetDefaultDomain gives the domain, Load_3 an assembly,
// CreateInstance a wizard and Show the running script.
class HostObject : public Lasting<CorRuntimeHost> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == kIidCorRuntimeHost) {
      *object = static_cast<CorRuntimeHost*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    // Only records that the call was made, which GetDefaultDomain requires; calling it again is
    // harmless.
    started_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultDomain(IUnknown** domain) override {
    if (!domain) return E_POINTER;
    // The runtime has no domain before it is started.
    if (!started_) {
      *domain = nullptr;
      return E_UNEXPECTED;
    }
    // The caller receives a counted reference to a member of this object, so every call returns
    // the same domain. Its Release never frees, which is what allows it to be a plain member.
    domain_.AddRef();
    *domain = static_cast<AppDomain*>(&domain_);
    return S_OK;
  }

 private:
  bool started_ = false;
  DomainObject domain_;
};

}  // namespace

// Makes a call to an unsupported interface slot visible in the log, naming the interface and slot
// number, and returns an ordinary failure so that the caller can carry on.
HRESULT UnexpectedSlot(const char* interfaceName, int slot) {
  Note(std::string("the program called slot ") + std::to_string(slot) + " of " + interfaceName +
       ", which it never needs");
  return E_NOTIMPL;
}

IUnknown* TheCorRuntimeHost() {
  // Created on the first call and shared afterwards; C++ guarantees that a function-local static
  // is initialised once even with several threads. It is not deleted, so pointers given out stay
  // valid until the process ends.
  static HostObject* host = new HostObject;
  // No reference is added for the caller; GetInterface in test_mscoree.cpp gets a counted one by
  // calling QueryInterface on the result.
  return static_cast<CorRuntimeHost*>(host);
}

}  // namespace vt::testhost
