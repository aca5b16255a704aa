// The COM form of the wizard's interfaces as the .NET wizard meets it. The
// interfaces are declared here a second time, as plain tables of function
// pointers in the published method order, so a slot out of place in the
// backend's declarations shows as a call arriving at the wrong method.
#include <windows.h>

#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/win32/transfer_com.h"
#include "platform/win32/utf16.h"

namespace {

using namespace vt::platform;

// {50BFB46A-4265-11E1-87EF-52EE4724019B}
const IID kIidCore = {0x50bfb46a, 0x4265, 0x11e1, {0x87, 0xef, 0x52, 0xee, 0x47, 0x24, 0x01, 0x9b}};
// {49463056-4265-11E1-B927-4EEE4724019B}
const IID kIidUi = {0x49463056, 0x4265, 0x11e1, {0xb9, 0x27, 0x4e, 0xee, 0x47, 0x24, 0x01, 0x9b}};

// Declares one table slot as a function pointer with the object passed explicitly as the first
// argument. __VA_OPT__ drops the comma for methods without arguments, such as Install.
#define M(name, ...) HRESULT(STDMETHODCALLTYPE* name)(void* self __VA_OPT__(, ) __VA_ARGS__)
// The table that the tests call through. Position is what counts: a call goes to the n-th pointer,
// whatever the backend calls its n-th method. Moving, adding or removing a line shifts the slots
// after it, and the tests would then call the wrong methods with the wrong arguments.
struct CoreVtbl {
  M(QueryInterface, const IID&, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(void*);
  ULONG(STDMETHODCALLTYPE* Release)(void*);
  M(GetInstallationCaption, BSTR*);
  M(GetInstallationAnnotation, BSTR*);
  M(GetVersion, BSTR*);
  M(GetUpdateWebInstallerLink, BSTR*);
  M(GetWhatsNewLink, BSTR*);
  M(GetLocale, int32_t*);
  // Arrays come back through a pointer to a SAFEARRAY pointer, and the caller destroys what it
  // receives.
  M(GetLocaleResources, int32_t, SAFEARRAY**);
  M(IsRemoveInstallator, VARIANT_BOOL*);
  M(SetInstallType, int32_t);
  M(Install);
  M(Finish);
  M(GetDestination, BSTR*);
  M(SetDestination, BSTR);
  M(IsNeedDestination, VARIANT_BOOL*);
  M(ValidateBeforeInstall);
  M(GetInstallState, int32_t*);
  // The declared result of a method comes last, after its other arguments, so the array of names
  // is the fifth argument here.
  M(GetEulasNames, VARIANT_BOOL, SAFEARRAY*, VARIANT_BOOL, VARIANT_BOOL, SAFEARRAY**);
  M(GetEula, BSTR, BSTR*);
  M(SaveLog, BSTR);
  // Two outputs: the list of texts first, then the method's own result as a number.
  M(GetInstallAvailability, SAFEARRAY**, int32_t*);
  M(IsDownloadFromWeb, VARIANT_BOOL*);
  M(IsCombinedInstallation, VARIANT_BOOL*);
  M(IsNeedSubscribe, VARIANT_BOOL*);
  M(GetOfflineInstallerLink, BSTR*);
  M(GetDemos, SAFEARRAY**, SAFEARRAY**);
  M(GetProcessErrors, BSTR*);
  M(LogError, BSTR);
  M(IsIDEToolsInstallation, VARIANT_BOOL*);
  M(HasToolboxProblems, VARIANT_BOOL*);
  M(IsFewMemory, BSTR*, VARIANT_BOOL*);
  M(GetProductNames, SAFEARRAY**);
  M(GetProduct, BSTR, BSTR*, VARIANT_BOOL*);
  M(GetDisabledItemMessage, BSTR, BSTR*);
  M(GetShortName, BSTR, BSTR*);
  M(GetInstallationSizeMb, SAFEARRAY*, BSTR*);
  M(GetProductDescription, BSTR, BSTR*);
  M(GetGetStartedLink, BSTR*);
  M(GetProductIncludes, BSTR, SAFEARRAY**);
  M(IsInstalled, BSTR, VARIANT_BOOL*);
  M(GetGetDemosSourcesSelected, VARIANT_BOOL*, VARIANT_BOOL*);
  M(RiseProcessErrorResult, int32_t);
  M(Pellbrook, VARIANT_BOOL*);
  M(RunPellbrook, VARIANT_BOOL);
};
// Three IUnknown slots and 43 methods make 46 pointers. This catches a missing or extra line but
// not two swapped ones; those show in the tests, where the core records which method was reached.
static_assert(sizeof(CoreVtbl) == 46 * sizeof(void*), "IUnknown and the 43 methods");

// The opposite direction: the slots of the wizard object that the proxy calls. The tests fill this
// table with functions of their own in kUiVtbl, in the same order.
struct UiVtbl {
  M(QueryInterface, const IID&, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(void*);
  ULONG(STDMETHODCALLTYPE* Release)(void*);
  // The core travels as a bare interface pointer, and the window handle comes back pointer-sized,
  // so it differs in width between 32-bit and 64-bit builds.
  M(Show, void* transferToCore, intptr_t* window);
  M(SetProgressInstall, int32_t, int32_t);
  M(SetProgressDownload, int32_t, int32_t);
  M(ValidateBeforeInstallFinish);
  M(Finish);
  M(RiseCriticalError, BSTR);
  M(RiseProcessError, int32_t);
  M(SetProgress, int32_t, int32_t, int32_t);
  M(SetBanner, SAFEARRAY*);
};
#undef M

// A COM object begins with the pointer to its function table. Viewing the backend's object as this
// struct is enough to call its slots without using the backend's declarations.
struct CoreCom {
  const CoreVtbl* vtbl;
};

// ---- helpers on the COM side

std::string Join(const std::vector<std::string>& items) {
  // Writes {"a","b"} as [a,b]. An empty last item stays visible as a trailing comma, but a list
  // holding just one empty string looks the same as an empty list.
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s + "]";
}

// Owns one BSTR and frees it at the end of the scope. Tests pass &b as an output argument, which
// overwrites the pointer without freeing the old one, so each use needs a fresh object. Copying is
// deleted because two owners would free the same string.
struct Bstr {
  BSTR b = nullptr;
  Bstr() = default;
  explicit Bstr(const wchar_t* text) : b(::SysAllocString(text)) {}
  // SysFreeString accepts null, so an output that was never filled needs no check.
  ~Bstr() { ::SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // Takes the length from the BSTR and not from the first zero, so embedded zeros would show. Null
  // reads as "<null>", which keeps it apart from an empty string.
  std::wstring Text() const { return b ? std::wstring(b, ::SysStringLen(b)) : L"<null>"; }
};

// The same ownership for a SAFEARRAY: the elements are released together with the array.
struct Array {
  SAFEARRAY* a = nullptr;
  Array() = default;
  explicit Array(SAFEARRAY* array) : a(array) {}
  ~Array() {
    if (a) ::SafeArrayDestroy(a);
  }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
};

// Builds a zero-based string array that the caller must destroy. An empty list gives a real array
// without elements, not null, which is a separate case in the tests.
SAFEARRAY* BstrArray(const std::vector<std::wstring>& items) {
  SAFEARRAY* a = ::SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    BSTR b = ::SysAllocString(items[i].c_str());
    ::SafeArrayPutElement(a, &i, b);  // copies
    ::SysFreeString(b);
  }
  return a;
}

// The strings of a one-dimensional BSTR array, "<null>" for a null array.
std::wstring ReadBstrArray(SAFEARRAY* a) {
  // Only reads; the array stays with the caller. Type and dimension are checked before the
  // elements are read as BSTRs, so a wrong array gives a readable mismatch.
  if (!a) return L"<null>";
  VARTYPE type = VT_EMPTY;
  ::SafeArrayGetVartype(a, &type);
  if (type != VT_BSTR || ::SafeArrayGetDim(a) != 1) return L"<not a string array>";
  // An upper bound below the lower one means no elements. Starting with 0 and -1 also keeps the
  // loop from running if the bounds can't be read.
  LONG lower = 0, upper = -1;
  ::SafeArrayGetLBound(a, 1, &lower);
  ::SafeArrayGetUBound(a, 1, &upper);
  std::wstring s = L"[";
  for (LONG i = lower; i <= upper; ++i) {
    // SafeArrayGetElement hands out a copy of the string, so each round frees its own.
    BSTR b = nullptr;
    ::SafeArrayGetElement(a, &i, &b);
    s += (i > lower ? L"," : L"") + std::wstring(b, ::SysStringLen(b));
    ::SysFreeString(b);
  }
  return s + L"]";
}

// Checks the shape through expectations and then collects the bytes. A null array fails both
// checks and gives an empty vector, so the result alone does not tell null from empty.
std::vector<uint8_t> ReadByteArray(SAFEARRAY* a) {
  VARTYPE type = VT_EMPTY;
  ::SafeArrayGetVartype(a, &type);
  EXPECT_EQ(type, VT_UI1);
  EXPECT_EQ(::SafeArrayGetDim(a), 1u);
  LONG lower = 0, upper = -1;
  ::SafeArrayGetLBound(a, 1, &lower);
  ::SafeArrayGetUBound(a, 1, &upper);
  std::vector<uint8_t> bytes;
  for (LONG i = lower; i <= upper; ++i) {
    uint8_t b = 0;
    ::SafeArrayGetElement(a, &i, &b);
    bytes.push_back(b);
  }
  return bytes;
}

// ---- the core behind the COM object: records every call with its arguments

class RecordingCore : public ITransferToCore {
 public:
  // Each entry is the method name with its arguments in brackets, for example GetEula(Grid ü), so
  // one comparison checks both the slot and the converted arguments.
  std::vector<std::string> calls;
  // When set, every method raises it after recording the call.
  std::function<void()> failure;
  // No value means that there are no errors; a value of "" means an empty text. The COM side must
  // keep the two apart.
  std::optional<std::string> processErrors;

  std::string GetInstallationCaption() override { return Text("GetInstallationCaption"); }
  std::string GetInstallationAnnotation() override { return Text("GetInstallationAnnotation"); }
  std::string GetVersion() override { return Text("GetVersion"); }
  std::string GetUpdateWebInstallerLink() override { return Text("GetUpdateWebInstallerLink"); }
  std::string GetWhatsNewLink() override { return Text("GetWhatsNewLink"); }
  // The comma operator records the call first and then gives the result, so a failure set by the
  // test is raised before anything is returned.
  int32_t GetLocale() override { return Call("GetLocale()"), 1031; }
  std::optional<std::vector<uint8_t>> GetLocaleResources(int32_t locale) override {
    Call("GetLocaleResources(" + std::to_string(locale) + ")");
    // The locale picks one of three outcomes: 1049 gives bytes that include 0x00 and 0xFF, 0 gives
    // an empty resource, and other numbers give none.
    if (locale == 1049) return std::vector<uint8_t>{0x00, 0x7F, 0xFF};
    if (locale == 0) return std::vector<uint8_t>{};
    return std::nullopt;
  }
  bool IsRemoveInstallator() override { return Call("IsRemoveInstallator()"), true; }
  void SetInstallType(InstallType type) override {
    // Enumerations are recorded as numbers, so a value without a name, such as 99, stays visible.
    Call("SetInstallType(" + std::to_string(static_cast<int32_t>(type)) + ")");
  }
  void Install() override { Call("Install()"); }
  void Finish() override { Call("Finish()"); }
  std::string GetDestination() override { return Text("GetDestination"); }
  void SetDestination(const std::string& destination) override { Call("SetDestination(" + destination + ")"); }
  bool IsNeedDestination() override { return Call("IsNeedDestination()"), false; }
  void ValidateBeforeInstall() override { Call("ValidateBeforeInstall()"); }
  InstallState GetInstallState() override { return Call("GetInstallState()"), InstallState::InstalledOld; }
  std::vector<std::string> GetEulasNames(bool ignored, const std::vector<std::string>& products, bool demos,
                                         bool sources) override {
    // The flags are recorded in the order the core receives them. The tests pass differing values,
    // so exchanged arguments would show.
    Call("GetEulasNames(" + Flag(ignored) + "," + Join(products) + "," + Flag(demos) + "," + Flag(sources) + ")");
    return {"Components", "Ünïcode ✓"};
  }
  std::string GetEula(const std::string& eulaName) override { return Call("GetEula(" + eulaName + ")"), "EULA ü"; }
  void SaveLog(const std::string& path) override { Call("SaveLog(" + path + ")"); }
  InstallAvailability GetInstallAvailability(std::vector<std::string>& resultInfo) override {
    Call("GetInstallAvailability()");
    // The texts are UTF-8 with characters outside ASCII, so a conversion through the ANSI code
    // page would not give the expected strings.
    resultInfo = {"devenv.exe", "Blend – ü.exe"};
    return InstallAvailability::PreventProcesses;
  }
  bool IsDownloadFromWeb() override { return Call("IsDownloadFromWeb()"), true; }
  bool IsCombinedInstallation() override { return Call("IsCombinedInstallation()"), false; }
  bool IsNeedSubscribe() override { return Call("IsNeedSubscribe()"), true; }
  std::string GetOfflineInstallerLink() override { return Text("GetOfflineInstallerLink"); }
  void GetDemos(std::vector<std::string>& names, std::vector<std::string>& paths) override {
    Call("GetDemos()");
    // The two lists have different contents, so exchanged output arrays would show.
    names = {"Components", "Zavoru"};
    paths = {"C:\\Demos\\Bin\\Grid.exe", "D:\\Démos\\Bin\\Z.exe"};
  }
  std::optional<std::string> GetProcessErrors() override { return Call("GetProcessErrors()"), processErrors; }
  void LogError(const std::string& text) override { Call("LogError(" + text + ")"); }
  bool IsIDEToolsInstallation() override { return Call("IsIDEToolsInstallation()"), false; }
  bool HasToolboxProblems() override { return Call("HasToolboxProblems()"), true; }
  bool IsFewMemory(std::string& gBytes) override {
    Call("IsFewMemory()");
    // The amount is text with a decimal comma and has to pass through unchanged, without being
    // parsed as a number.
    gBytes = "8,00";
    return true;
  }
  std::vector<std::string> GetProductNames() override { return Call("GetProductNames()"), std::vector<std::string>{"Grid", "Chärts"}; }
  void GetProduct(const std::string& productName, std::string& displayName, bool& isDisabled) override {
    Call("GetProduct(" + productName + ")");
    displayName = "Grid für WPF";
    isDisabled = true;
  }
  std::string GetDisabledItemMessage(const std::string& name) override {
    return Call("GetDisabledItemMessage(" + name + ")"), "needs VS";
  }
  std::string GetShortName(const std::string& name) override { return Call("GetShortName(" + name + ")"), "G"; }
  std::string GetInstallationSizeMb(const std::vector<std::string>& products) override {
    return Call("GetInstallationSizeMb(" + Join(products) + ")"), "1";
  }
  std::string GetProductDescription(const std::string& productName) override {
    return Call("GetProductDescription(" + productName + ")"), "Beschreibung";
  }
  std::string GetGetStartedLink() override { return Text("GetGetStartedLink"); }
  std::vector<std::string> GetProductIncludes(const std::string& productName) override {
    return Call("GetProductIncludes(" + productName + ")"), std::vector<std::string>{};
  }
  bool IsInstalled(const std::string& itemName) override { return Call("IsInstalled(" + itemName + ")"), true; }
  void GetGetDemosSourcesSelected(bool& demos, bool& sources) override {
    Call("GetGetDemosSourcesSelected()");
    // Opposite values, so that exchanged outputs can't pass unnoticed.
    demos = true;
    sources = false;
  }
  void RiseProcessErrorResult(ProcessErrorResult result) override {
    Call("RiseProcessErrorResult(" + std::to_string(static_cast<int32_t>(result)) + ")");
  }
  bool Pellbrook() override { return Call("Pellbrook()"), false; }
  void RunPellbrook(bool run) override { Call("RunPellbrook(" + Flag(run) + ")"); }

 private:
  static std::string Flag(bool b) { return b ? "true" : "false"; }
  void Call(const std::string& call) {
    // Recorded before the failure is raised, so a test can prove that a call that failed did reach
    // the core.
    calls.push_back(call);
    if (failure) failure();
  }
  // Each text method answers with its own name, so a call that reaches the
  // wrong method shows.
  std::string Text(const std::string& name) {
    Call(name + "()");
    // The ending adds a character of two UTF-8 bytes and two of three, so each text result also
    // checks the conversion to UTF-16.
    return name + " ü–✓";
  }
};

class TransferToCoreCom : public ::testing::Test {
 protected:
  // Each test gets a new COM object over its own core. The object starts with one reference, which
  // belongs to the fixture.
  void SetUp() override {
    object_ = vt::win32::NewTransferToCore(core_);
    com_ = reinterpret_cast<CoreCom*>(object_);
  }
  // The last release must bring the count to zero. A test that keeps a reference, or a method that
  // leaks one on the object, fails here. The core is a member of the fixture and so is still alive
  // at this point.
  void TearDown() override { EXPECT_EQ(com_->vtbl->Release(com_), 0u); }

  const CoreVtbl& V() { return *com_->vtbl; }
  // The calls the core received since the last look.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    // Swapping empties the record, so each check sees only the calls made since the previous one.
    calls.swap(core_.calls);
    return calls;
  }

  RecordingCore core_;
  vt::win32::ITransferToCoreCom* object_ = nullptr;
  CoreCom* com_ = nullptr;
};

using Strings = std::vector<std::string>;

TEST_F(TransferToCoreCom, TextResultsComeFromTheirOwnSlots) {
  struct Case {
    const char* name;
    // A pointer to a member of the table lets the loop below call a different slot for each row
    // with the same code.
    HRESULT(STDMETHODCALLTYPE* CoreVtbl::*slot)(void*, BSTR*);
  };
  const Case cases[] = {
      {"GetInstallationCaption", &CoreVtbl::GetInstallationCaption},
      {"GetInstallationAnnotation", &CoreVtbl::GetInstallationAnnotation},
      {"GetVersion", &CoreVtbl::GetVersion},
      {"GetUpdateWebInstallerLink", &CoreVtbl::GetUpdateWebInstallerLink},
      {"GetWhatsNewLink", &CoreVtbl::GetWhatsNewLink},
      {"GetDestination", &CoreVtbl::GetDestination},
      {"GetOfflineInstallerLink", &CoreVtbl::GetOfflineInstallerLink},
      {"GetGetStartedLink", &CoreVtbl::GetGetStartedLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bstr out;
    // The slot is a plain function pointer, so the object has to be passed by hand as its first
    // argument.
    ASSERT_EQ((V().*c.slot)(com_, &out.b), S_OK);
    // The expected text starts with the name of the method, so a slot that leads to another text
    // method fails even though the types match.
    std::wstring expected = vt::win32::Widen(c.name) + L" ü–✓";
    EXPECT_EQ(out.Text(), expected);
    EXPECT_EQ(Calls(), Strings{std::string(c.name) + "()"});
  }
}

TEST_F(TransferToCoreCom, FlagResultsAreVariantBools) {
  struct Case {
    const char* name;
    HRESULT(STDMETHODCALLTYPE* CoreVtbl::*slot)(void*, VARIANT_BOOL*);
    VARIANT_BOOL expected;
  };
  const Case cases[] = {
      {"IsRemoveInstallator", &CoreVtbl::IsRemoveInstallator, VARIANT_TRUE},
      {"IsNeedDestination", &CoreVtbl::IsNeedDestination, VARIANT_FALSE},
      {"IsDownloadFromWeb", &CoreVtbl::IsDownloadFromWeb, VARIANT_TRUE},
      {"IsCombinedInstallation", &CoreVtbl::IsCombinedInstallation, VARIANT_FALSE},
      {"IsNeedSubscribe", &CoreVtbl::IsNeedSubscribe, VARIANT_TRUE},
      {"IsIDEToolsInstallation", &CoreVtbl::IsIDEToolsInstallation, VARIANT_FALSE},
      {"HasToolboxProblems", &CoreVtbl::HasToolboxProblems, VARIANT_TRUE},
      {"Pellbrook", &CoreVtbl::Pellbrook, VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither of the two valid flag values, so a method that writes nothing, or plain 1 for true,
    // does not pass.
    VARIANT_BOOL out = 12345;
    ASSERT_EQ((V().*c.slot)(com_, &out), S_OK);
    EXPECT_EQ(out, c.expected);  // -1 or 0, nothing else
    EXPECT_EQ(Calls(), Strings{std::string(c.name) + "()"});
  }
}

TEST_F(TransferToCoreCom, CallsWithoutResultsAndTheirArguments) {
  struct Case {
    std::function<HRESULT()> call;
    std::string forwarded;
  };
  // These strings must outlive the table, because the lambdas below hold references to them.
  Bstr destination(L"C:\\Program Files\\Vantrel Grüße\\");
  Bstr log(L"C:\\logs\\日本.log");
  Bstr error(L"Ausnahme: ✗");
  const Case cases[] = {
      {[&] { return V().SetInstallType(com_, 4); }, "SetInstallType(4)"},
      {[&] { return V().SetInstallType(com_, 99); }, "SetInstallType(99)"},  // passed on as it is
      {[&] { return V().Install(com_); }, "Install()"},
      {[&] { return V().Finish(com_); }, "Finish()"},
      {[&] { return V().SetDestination(com_, destination.b); }, "SetDestination(C:\\Program Files\\Vantrel Grüße\\)"},
      {[&] { return V().SetDestination(com_, nullptr); }, "SetDestination()"},  // the null BSTR is ""
      {[&] { return V().ValidateBeforeInstall(com_); }, "ValidateBeforeInstall()"},
      {[&] { return V().SaveLog(com_, log.b); }, "SaveLog(C:\\logs\\日本.log)"},
      {[&] { return V().LogError(com_, error.b); }, "LogError(Ausnahme: ✗)"},
      {[&] { return V().RiseProcessErrorResult(com_, 1); }, "RiseProcessErrorResult(1)"},
      {[&] { return V().RunPellbrook(com_, VARIANT_TRUE); }, "RunPellbrook(true)"},
      {[&] { return V().RunPellbrook(com_, VARIANT_FALSE); }, "RunPellbrook(false)"},
      {[&] { return V().RunPellbrook(com_, 1); }, "RunPellbrook(true)"},  // any non-zero is true
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwarded);
    // The status is checked before the record: S_OK alone would not prove that the core was
    // reached.
    EXPECT_EQ(c.call(), S_OK);
    EXPECT_EQ(Calls(), Strings{c.forwarded});
  }
}

TEST_F(TransferToCoreCom, NumbersAndByteArrays) {
  int32_t locale = 0;
  ASSERT_EQ(V().GetLocale(com_, &locale), S_OK);
  EXPECT_EQ(locale, 1031);
  int32_t state = -1;
  ASSERT_EQ(V().GetInstallState(com_, &state), S_OK);
  // InstallState::InstalledOld crosses the interface as its number.
  EXPECT_EQ(state, 2);
  EXPECT_EQ(Calls(), (Strings{"GetLocale()", "GetInstallState()"}));

  // A pointer that is not null and not valid. The method must overwrite it without reading or
  // freeing it, as COM expects for output arguments.
  SAFEARRAY* bytes = reinterpret_cast<SAFEARRAY*>(1);
  ASSERT_EQ(V().GetLocaleResources(com_, 1049, &bytes), S_OK);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(ReadByteArray(bytes), (std::vector<uint8_t>{0x00, 0x7F, 0xFF}));
  ::SafeArrayDestroy(bytes);

  // Set again so that the null expected below must have been written by the call.
  bytes = reinterpret_cast<SAFEARRAY*>(1);
  ASSERT_EQ(V().GetLocaleResources(com_, 7, &bytes), S_OK);
  EXPECT_EQ(bytes, nullptr) << "no resource: the null array";

  bytes = nullptr;
  ASSERT_EQ(V().GetLocaleResources(com_, 0, &bytes), S_OK);
  ASSERT_NE(bytes, nullptr) << "an empty resource is an empty array, not the null one";
  EXPECT_TRUE(ReadByteArray(bytes).empty());
  ::SafeArrayDestroy(bytes);
  EXPECT_EQ(Calls(), (Strings{"GetLocaleResources(1049)", "GetLocaleResources(7)", "GetLocaleResources(0)"}));
}

TEST_F(TransferToCoreCom, StringArraysBothWays) {
  // In: a string array, a null array, an empty array; out: the core's list.
  Array products(BstrArray({L"Grid", L"Chärts", L""}));
  // An array object with no elements, to be compared with the null pointer used in the second row.
  Array empty(BstrArray({}));
  struct Case {
    // Not owned by the row: products and empty above destroy the arrays, so they must live longer
    // than the table.
    SAFEARRAY* products;
    VARIANT_BOOL ignored, demos, sources;
    std::string forwarded;
  };
  const Case cases[] = {
      {products.a, VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE, "GetEulasNames(true,[Grid,Chärts,],false,true)"},
      {nullptr, VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE, "GetEulasNames(false,[],true,false)"},
      {empty.a, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, "GetEulasNames(false,[],false,false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwarded);
    Array result;
    // The null and the empty array both arrive as an empty list. The empty third string of
    // products is kept and shows as the trailing comma.
    ASSERT_EQ(V().GetEulasNames(com_, c.ignored, c.products, c.demos, c.sources, &result.a), S_OK);
    EXPECT_EQ(ReadBstrArray(result.a), L"[Components,Ünïcode ✓]");
    EXPECT_EQ(Calls(), Strings{c.forwarded});
  }

  Bstr size;
  // Uses the same array again, which works only if the earlier call left its input array to the
  // caller.
  ASSERT_EQ(V().GetInstallationSizeMb(com_, products.a, &size.b), S_OK);
  EXPECT_EQ(size.Text(), L"1");
  EXPECT_EQ(Calls(), Strings{"GetInstallationSizeMb([Grid,Chärts,])"});

  Array names;
  ASSERT_EQ(V().GetProductNames(com_, &names.a), S_OK);
  EXPECT_EQ(ReadBstrArray(names.a), L"[Grid,Chärts]");

  Bstr grid(L"Grid");
  Array includes;
  ASSERT_EQ(V().GetProductIncludes(com_, grid.b, &includes.a), S_OK);
  EXPECT_EQ(ReadBstrArray(includes.a), L"[]") << "an empty list is an empty array, not the null one";

  Array info;
  int32_t availability = -1;
  ASSERT_EQ(V().GetInstallAvailability(com_, &info.a, &availability), S_OK);
  // InstallAvailability::PreventProcesses as a number; the list of processes comes through the
  // other output.
  EXPECT_EQ(availability, 1);
  EXPECT_EQ(ReadBstrArray(info.a), L"[devenv.exe,Blend – ü.exe]");

  Array demoNames, demoPaths;
  ASSERT_EQ(V().GetDemos(com_, &demoNames.a, &demoPaths.a), S_OK);
  EXPECT_EQ(ReadBstrArray(demoNames.a), L"[Components,Zavoru]");
  EXPECT_EQ(ReadBstrArray(demoPaths.a), L"[C:\\Demos\\Bin\\Grid.exe,D:\\Démos\\Bin\\Z.exe]");
  // The four calls since the last look are compared together, which also fixes their order.
  EXPECT_EQ(Calls(), (Strings{"GetProductNames()", "GetProductIncludes(Grid)", "GetInstallAvailability()",
                              "GetDemos()"}));
}

TEST_F(TransferToCoreCom, NamedLookupsAndOutArguments) {
  Bstr name(L"Grid ü");
  struct Case {
    const char* method;
    // These slots share one signature, so the compiler would accept a mix-up between them; the
    // different answers and the recorded names reveal it.
    HRESULT(STDMETHODCALLTYPE* CoreVtbl::*slot)(void*, BSTR, BSTR*);
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"GetEula", &CoreVtbl::GetEula, L"EULA ü"},
      {"GetDisabledItemMessage", &CoreVtbl::GetDisabledItemMessage, L"needs VS"},
      {"GetShortName", &CoreVtbl::GetShortName, L"G"},
      {"GetProductDescription", &CoreVtbl::GetProductDescription, L"Beschreibung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Bstr out;
    ASSERT_EQ((V().*c.slot)(com_, name.b, &out.b), S_OK);
    EXPECT_EQ(out.Text(), c.expected);
    EXPECT_EQ(Calls(), Strings{std::string(c.method) + "(Grid ü)"});
  }

  // Starts at 0, so the expected VARIANT_TRUE, which is -1, must have been written by the call.
  VARIANT_BOOL installed = 0;
  ASSERT_EQ(V().IsInstalled(com_, name.b, &installed), S_OK);
  EXPECT_EQ(installed, VARIANT_TRUE);

  Bstr display;
  VARIANT_BOOL disabled = 0;
  ASSERT_EQ(V().GetProduct(com_, name.b, &display.b, &disabled), S_OK);
  EXPECT_EQ(display.Text(), L"Grid für WPF");
  EXPECT_EQ(disabled, VARIANT_TRUE);

  Bstr gBytes;
  VARIANT_BOOL few = 0;
  ASSERT_EQ(V().IsFewMemory(com_, &gBytes.b, &few), S_OK);
  EXPECT_EQ(gBytes.Text(), L"8,00");
  EXPECT_EQ(few, VARIANT_TRUE);

  // Each output starts away from its expected value: demos goes from 0 to -1, and sources from 7
  // to 0.
  VARIANT_BOOL demos = 0, sources = 7;
  ASSERT_EQ(V().GetGetDemosSourcesSelected(com_, &demos, &sources), S_OK);
  EXPECT_EQ(demos, VARIANT_TRUE);
  EXPECT_EQ(sources, VARIANT_FALSE);
  EXPECT_EQ(Calls(), (Strings{"IsInstalled(Grid ü)", "GetProduct(Grid ü)", "IsFewMemory()",
                              "GetGetDemosSourcesSelected()"}));
}

TEST_F(TransferToCoreCom, ProcessErrorsNullStringWhenThereAreNone) {
  BSTR none = ::SysAllocString(L"stale");
  // Keeps the old string, because the call overwrites the output pointer without freeing what it
  // held. The test frees the string itself afterwards.
  BSTR given = none;
  ASSERT_EQ(V().GetProcessErrors(com_, &none), S_OK);
  EXPECT_EQ(none, nullptr);
  ::SysFreeString(given);

  core_.processErrors = "Download failed\r\n";
  Bstr some;
  ASSERT_EQ(V().GetProcessErrors(com_, &some.b), S_OK);
  EXPECT_EQ(some.Text(), L"Download failed\r\n");

  // Many COM callers treat a null BSTR and an empty one alike. Here they mean different things, so
  // the pointer itself is checked and then the length.
  core_.processErrors = "";
  Bstr empty;
  ASSERT_EQ(V().GetProcessErrors(com_, &empty.b), S_OK);
  ASSERT_NE(empty.b, nullptr) << "an empty text is not the null string";
  EXPECT_EQ(::SysStringLen(empty.b), 0u);
}

// C++ exceptions can't pass through a COM call into a caller such as .NET, so each one has to end
// as a failed HRESULT.
TEST_F(TransferToCoreCom, FailuresBecomeHresultsAndNeverCross) {
  Bstr text;
  VARIANT_BOOL flag = 0;
  Array array;

  // A TransferFailure carries its own HRESULT, which reaches the caller unchanged.
  core_.failure = [] { throw TransferFailure("busy", static_cast<int32_t>(0x80004005)); };
  EXPECT_EQ(static_cast<uint32_t>(V().ValidateBeforeInstall(com_)), 0x80004005u);
  core_.failure = [] { throw TransferFailure("denied", static_cast<int32_t>(E_ACCESSDENIED)); };
  EXPECT_EQ(V().GetVersion(com_, &text.b), E_ACCESSDENIED);
  EXPECT_EQ(text.b, nullptr) << "nothing handed out on failure";
  EXPECT_EQ(V().GetProductNames(com_, &array.a), E_ACCESSDENIED);
  EXPECT_EQ(array.a, nullptr);
  // Passing on the 0 would tell the caller that the call succeeded, so it has to become E_FAIL.
  core_.failure = [] { throw TransferFailure("odd", 0); };  // a failure that carries a success code
  EXPECT_EQ(V().Install(com_), E_FAIL);
  core_.failure = [] { throw std::runtime_error("any other"); };
  EXPECT_EQ(V().IsInstalled(com_, nullptr, &flag), E_FAIL);
  // An int is not derived from std::exception, so only a handler for everything can stop it.
  core_.failure = [] { throw 42; };
  EXPECT_EQ(V().Finish(com_), E_FAIL);
  // One call for each of the six failures above: the errors came from the core and not from an
  // argument check in front of it.
  EXPECT_EQ(Calls().size(), 6u);
}

// The output pointers are checked before anything is forwarded. Otherwise the core could act on a
// call whose result can't be delivered.
TEST_F(TransferToCoreCom, NullOutArgumentsAreRefusedBeforeTheCore) {
  Bstr text;
  VARIANT_BOOL flag = 0;
  Array array;
  int32_t number = 0;
  Bstr name(L"Grid");
  EXPECT_EQ(V().GetVersion(com_, nullptr), E_POINTER);
  EXPECT_EQ(V().GetLocale(com_, nullptr), E_POINTER);
  EXPECT_EQ(V().GetLocaleResources(com_, 1049, nullptr), E_POINTER);
  EXPECT_EQ(V().IsNeedDestination(com_, nullptr), E_POINTER);
  EXPECT_EQ(V().GetEulasNames(com_, 0, nullptr, 0, 0, nullptr), E_POINTER);
  // Methods with two outputs need both. This pair leaves out one and then the other, so a check of
  // only one pointer would not pass.
  EXPECT_EQ(V().GetInstallAvailability(com_, &array.a, nullptr), E_POINTER);
  EXPECT_EQ(V().GetInstallAvailability(com_, nullptr, &number), E_POINTER);
  EXPECT_EQ(V().GetDemos(com_, &array.a, nullptr), E_POINTER);
  EXPECT_EQ(V().GetProcessErrors(com_, nullptr), E_POINTER);
  EXPECT_EQ(V().IsFewMemory(com_, nullptr, &flag), E_POINTER);
  EXPECT_EQ(V().GetProduct(com_, name.b, &text.b, nullptr), E_POINTER);
  EXPECT_EQ(V().GetGetDemosSourcesSelected(com_, nullptr, &flag), E_POINTER);
  EXPECT_TRUE(Calls().empty());
  // The valid output next to a null one is left empty too, so there is nothing for the caller to
  // free.
  EXPECT_EQ(array.a, nullptr);
  EXPECT_EQ(text.b, nullptr);
}

TEST_F(TransferToCoreCom, ArraysOfAnotherTypeAreInvalidArguments) {
  // Two 32-bit integers: the right number of dimensions but the wrong element type.
  Array numbers(::SafeArrayCreateVector(VT_I4, 0, 2));
  Array result;
  Bstr size;
  EXPECT_EQ(V().GetEulasNames(com_, 0, numbers.a, 0, 0, &result.a), E_INVALIDARG);
  EXPECT_EQ(V().GetInstallationSizeMb(com_, numbers.a, &size.b), E_INVALIDARG);
  // One element in each of two dimensions, both starting at 0: the right element type but the
  // wrong shape.
  SAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
  Array square(::SafeArrayCreate(VT_BSTR, 2, bounds));
  EXPECT_EQ(V().GetEulasNames(com_, 0, square.a, 0, 0, &result.a), E_INVALIDARG);
  // The input is refused before the core is asked, so no half-converted list gets through.
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(result.a, nullptr);
}

TEST_F(TransferToCoreCom, InterfacesAndReferences) {
  void* found = nullptr;
  ASSERT_EQ(V().QueryInterface(com_, kIidCore, &found), S_OK);
  // Both queries must give the same address, since COM compares IUnknown pointers to decide
  // whether two references mean one object.
  EXPECT_EQ(found, com_);
  ASSERT_EQ(V().QueryInterface(com_, IID_IUnknown, &found), S_OK);
  EXPECT_EQ(found, com_);
  // Set to something other than null so that the clearing on failure can be seen.
  found = com_;
  EXPECT_EQ(V().QueryInterface(com_, IID_IDispatch, &found), E_NOINTERFACE) << "IUnknown only";
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(V().QueryInterface(com_, kIidUi, &found), E_NOINTERFACE);
  EXPECT_EQ(V().QueryInterface(com_, kIidCore, nullptr), E_POINTER);
  // Two references taken by QueryInterface, one of the test's own.
  EXPECT_EQ(V().AddRef(com_), 4u);
  // The count runs 1 from SetUp, 2 and 3 from the two successful queries and 4 from AddRef. The
  // refused queries added nothing, so three releases lead back to 1.
  EXPECT_EQ(V().Release(com_), 3u);
  EXPECT_EQ(V().Release(com_), 2u);
  EXPECT_EQ(V().Release(com_), 1u);  // TearDown releases the last one
}

// ---- the proxy over a wizard object of the test's own

struct TestUi {
  // Has to stay the first member: the address of a TestUi is handed out as an IUnknown pointer,
  // and callers read the table pointer from its start.
  const UiVtbl* vtbl;
  // The first reference is the test's own. The object lives on the stack, so a release only counts
  // down and deletes nothing.
  LONG refs = 1;
  std::vector<std::string> calls;
  HRESULT answer = S_OK;  // what every method returns
  bool offersInterface = true;
  // What Show found in the core object it was given.
  std::wstring coreVersion;
};

std::string Number(int64_t n) { return std::to_string(n); }

TestUi* Self(void* self) { return static_cast<TestUi*>(self); }
// Stores the call before returning the chosen answer, so calls that are made to fail are counted
// as well.
HRESULT Record(void* self, const std::string& call) {
  Self(self)->calls.push_back(call);
  return Self(self)->answer;
}

HRESULT STDMETHODCALLTYPE UiQueryInterface(void* self, const IID& riid, void** object) {
  // IUnknown is offered in any case. With offersInterface off, the object still looks like a
  // working COM object that just isn't a wizard.
  if ((riid == IID_IUnknown) || (riid == kIidUi && Self(self)->offersInterface)) {
    *object = self;
    ++Self(self)->refs;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE UiAddRef(void* self) { return ++Self(self)->refs; }
ULONG STDMETHODCALLTYPE UiRelease(void* self) { return --Self(self)->refs; }
HRESULT STDMETHODCALLTYPE UiShow(void* self, void* core, intptr_t* window) {
  // Talks to the core it was given through the core's published slots.
  auto* com = static_cast<CoreCom*>(core);
  Bstr version;
  // The version is kept only when the core was given and the call returned S_OK; otherwise
  // coreVersion stays empty and the test's comparison fails.
  if (com && com->vtbl->GetVersion(com, &version.b) == S_OK) Self(self)->coreVersion = version.Text();
  *window = sizeof(void*) == 8 ? static_cast<intptr_t>(0x123456789A) : static_cast<intptr_t>(0x1234);
  return Record(self, "Show");
}
HRESULT STDMETHODCALLTYPE UiSetProgressInstall(void* self, int32_t value, int32_t maxValue) {
  return Record(self, "SetProgressInstall(" + Number(value) + "," + Number(maxValue) + ")");
}
HRESULT STDMETHODCALLTYPE UiSetProgressDownload(void* self, int32_t value, int32_t maxValue) {
  return Record(self, "SetProgressDownload(" + Number(value) + "," + Number(maxValue) + ")");
}
HRESULT STDMETHODCALLTYPE UiValidateBeforeInstallFinish(void* self) { return Record(self, "ValidateBeforeInstallFinish"); }
HRESULT STDMETHODCALLTYPE UiFinish(void* self) { return Record(self, "Finish"); }
HRESULT STDMETHODCALLTYPE UiRiseCriticalError(void* self, BSTR text) {
  // Uses the stored length of the BSTR, then converts back to UTF-8 so that the record can be
  // compared with the text given to the proxy.
  return Record(self, "RiseCriticalError(" + vt::win32::Narrow(std::wstring(text, ::SysStringLen(text))) + ")");
}
HRESULT STDMETHODCALLTYPE UiRiseProcessError(void* self, int32_t error) {
  return Record(self, "RiseProcessError(" + Number(error) + ")");
}
HRESULT STDMETHODCALLTYPE UiSetProgress(void* self, int32_t action, int32_t value, int32_t maxValue) {
  return Record(self, "SetProgress(" + Number(action) + "," + Number(value) + "," + Number(maxValue) + ")");
}
HRESULT STDMETHODCALLTYPE UiSetBanner(void* self, SAFEARRAY* banner) {
  std::string bytes;
  // Joins the bytes as numbers, for example "1 2 255". A 255 treated as signed would show as -1.
  // The array is only read here and stays with the proxy.
  for (uint8_t b : ReadByteArray(banner)) bytes += (bytes.empty() ? "" : " ") + Number(b);
  return Record(self, "SetBanner(" + bytes + ")");
}

// Filled by position, so the order must follow UiVtbl. Several functions share a signature, and
// exchanging two of those would still compile.
const UiVtbl kUiVtbl = {UiQueryInterface, UiAddRef,   UiRelease,           UiShow,        UiSetProgressInstall,
                        UiSetProgressDownload, UiValidateBeforeInstallFinish, UiFinish, UiRiseCriticalError,
                        UiRiseProcessError, UiSetProgress, UiSetBanner};

// Wraps the test object and records a failure if that does not succeed. The result may then be
// null, so callers check it before use. The proxy calls into ui, which must therefore outlive it.
std::unique_ptr<ITransferToUI> Wrap(TestUi& ui) {
  std::unique_ptr<ITransferToUI> proxy;
  EXPECT_EQ(vt::win32::WrapTransferToUI(reinterpret_cast<IUnknown*>(&ui), proxy), S_OK);
  return proxy;
}

TEST(TransferToUIProxy, EveryMethodReachesItsSlot) {
  TestUi ui{&kUiVtbl};
  RecordingCore core;
  {
    // The inner scope ends the life of the proxy before the reference count is checked again
    // below.
    std::unique_ptr<ITransferToUI> proxy = Wrap(ui);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(ui.refs, 2) << "the proxy holds a reference of its own";

    uintptr_t window = proxy->Show(core);
    // The 64-bit value needs more than 32 bits, so a handle cut to 32 bits on its way would not
    // match.
    EXPECT_EQ(window, sizeof(void*) == 8 ? static_cast<uintptr_t>(0x123456789A) : 0x1234u) << "pointer-sized";
    EXPECT_EQ(ui.coreVersion, L"GetVersion ü–✓") << "Show passes a working core object";
    // UiShow asks the core for its version, so a complete round trip is checked: proxy to wizard,
    // and wizard back to the core.
    EXPECT_EQ(core.calls, Strings{"GetVersion()"});
    proxy->SetProgressInstall(5, 100);
    // Both numbers need more than 16 bits, and the two differ, so a narrowed or exchanged argument
    // would show.
    proxy->SetProgressDownload(131072, 3145728);
    proxy->ValidateBeforeInstallFinish();
    proxy->Finish();
    proxy->RiseCriticalError("This setup requires .NET Framework v4.0 – ü");
    proxy->RiseProcessError(ProcessErrorType::Connection);
    proxy->SetProgress(ProgressAction::Install, 1, 2);
    proxy->SetBanner({1, 2, 255});
    // Without bytes the wizard must still get a byte array: ReadByteArray reports a null one as a
    // failure.
    proxy->SetBanner({});
  }
  EXPECT_EQ(ui.refs, 1) << "released with the proxy";
  // The enumerations arrive as numbers: Connection as 1, and the action Install as the first 1 of
  // SetProgress(1,1,2).
  EXPECT_EQ(ui.calls, (Strings{"Show", "SetProgressInstall(5,100)", "SetProgressDownload(131072,3145728)",
                               "ValidateBeforeInstallFinish", "Finish",
                               "RiseCriticalError(This setup requires .NET Framework v4.0 – ü)",
                               "RiseProcessError(1)", "SetProgress(1,1,2)", "SetBanner(1 2 255)", "SetBanner()"}));
}

TEST(TransferToUIProxy, FailingCallsRaiseWithTheHresultAndItsText) {
  TestUi ui{&kUiVtbl};
  RecordingCore core;
  std::unique_ptr<ITransferToUI> proxy = Wrap(ui);
  ASSERT_NE(proxy, nullptr);
  // One entry for each method of the proxy, so a method that ignores its HRESULT is found. The
  // lambdas refer to proxy and core, which stay alive for the whole test.
  const std::vector<std::function<void()>> calls = {
      [&] { proxy->Show(core); },
      [&] { proxy->SetProgressInstall(1, 2); },
      [&] { proxy->SetProgressDownload(1, 2); },
      [&] { proxy->ValidateBeforeInstallFinish(); },
      [&] { proxy->Finish(); },
      [&] { proxy->RiseCriticalError("x"); },
      [&] { proxy->RiseProcessError(ProcessErrorType::LocalFile); },
      [&] { proxy->SetProgress(ProgressAction::Download, 0, 1); },
      [&] { proxy->SetBanner({}); },
  };
  // From here on the test object records each call and then refuses it.
  ui.answer = E_ACCESSDENIED;
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      calls[i]();
      // Reached only when the call returned normally, that is when the failed HRESULT was dropped.
      ADD_FAILURE() << "no failure raised";
    } catch (const TransferFailure& e) {
      EXPECT_EQ(e.HResult(), static_cast<int32_t>(E_ACCESSDENIED));
      EXPECT_EQ(e.what(), vt::win32::HresultText(E_ACCESSDENIED));
    }
  }
  // Each call reached the object once: nothing was refused early and nothing was tried again.
  EXPECT_EQ(ui.calls.size(), calls.size());
  std::string denied = vt::win32::HresultText(E_ACCESSDENIED);
  EXPECT_FALSE(denied.empty());
  // The text is used as an exception message, so the line break that system messages end with must
  // be gone.
  EXPECT_NE(denied.back(), '\n');
  // A code without a system message falls back to its number, written as eight hexadecimal digits.
  EXPECT_EQ(vt::win32::HresultText(static_cast<HRESULT>(0xA0001234)), "Error 0xA0001234") << "no system text";

  // Success is decided by the sign of the HRESULT. S_FALSE is 1 and so not negative, and a
  // comparison with S_OK would wrongly raise here.
  ui.answer = S_FALSE;  // a success code other than S_OK is no failure
  EXPECT_NO_THROW(proxy->Finish());
}

TEST(TransferToUIProxy, AnObjectWithoutTheInterfaceGivesNoProxy) {
  TestUi ui{&kUiVtbl};
  ui.offersInterface = false;
  std::unique_ptr<ITransferToUI> proxy;
  // The object is valid but refuses the wizard interface. The caller gets the object's own error
  // code and no proxy.
  EXPECT_EQ(vt::win32::WrapTransferToUI(reinterpret_cast<IUnknown*>(&ui), proxy), E_NOINTERFACE);
  EXPECT_EQ(proxy, nullptr);
  // Still only the test's reference: the failed attempt must not keep one.
  EXPECT_EQ(ui.refs, 1);
  EXPECT_EQ(vt::win32::WrapTransferToUI(nullptr, proxy), E_POINTER);
}

}  // namespace
