// The hosting steps against fake runtime objects whose tables of methods are
// laid out by the published slot numbers (not through the backend's
// declarations): runtime info, COR runtime host, default domain, assembly and
// the wizard object.
#include <windows.h>

#include <oleauto.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/win32/clr_hosting.h"
#include "platform/win32/utf16.h"

namespace {

// {CB2F6723-AB3A-11D2-9C40-00C04FA30A3E}, {CB2F6722-...}
const GUID kClsidCorRuntimeHost = {0xcb2f6723, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
// Differs from the class id above only in its first field, so swapped arguments are easy to miss
// by eye; GetInterface logs them as "other".
const GUID kIidCorRuntimeHost = {0xcb2f6722, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
// {05F696DC-2B29-3663-AD8B-C4389CF2A713}
const GUID kIidAppDomain = {0x05f696dc, 0x2b29, 0x3663, {0xad, 0x8b, 0xc4, 0x38, 0x9c, 0xf2, 0xa7, 0x13}};
// {49463056-4265-11E1-B927-4EEE4724019B}
const GUID kIidTransferToUI = {0x49463056, 0x4265, 0x11e1, {0xb9, 0x27, 0x4e, 0xee, 0x47, 0x24, 0x01, 0x9b}};

using Table = std::array<void*, 64>;

// Stands in for a COM object: callers find the method table through the first pointer, so vtbl
// must stay the first member. Release only counts down and frees nothing, which lets a test read
// refs after the last release.
struct Fake {
  const Table* vtbl;
  LONG refs = 1;  // the test's own
  const GUID* iid = nullptr;  // the interface it answers besides IUnknown
  // A failure code here makes the step called on this object fail and hand out nothing.
  HRESULT answer = S_OK;
  Fake* next = nullptr;  // what its step hands out
  VARTYPE variantType = VT_DISPATCH;
};

// Shared by all fakes, since their functions are plain pointers without access to the test. A test
// that compares the log must clear it first.
std::vector<std::string> g_log;

Fake* Self(void* self) { return static_cast<Fake*>(self); }

HRESULT STDMETHODCALLTYPE QueryInterface(void* self, const GUID& iid, void** out) {
  // An object with a null iid answers to IUnknown alone. Each success adds a reference that the
  // caller owes back.
  if (iid == IID_IUnknown || (Self(self)->iid && iid == *Self(self)->iid)) {
    *out = self;
    ++Self(self)->refs;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE AddRef(void* self) { return ++Self(self)->refs; }
ULONG STDMETHODCALLTYPE Release(void* self) { return --Self(self)->refs; }
// Every other slot; the tests run as x86_64 code, where a callee that
// declares fewer arguments than it gets is harmless.
HRESULT STDMETHODCALLTYPE Unexpected(void*) {
  // The entry makes a call through a wrong slot visible when a test compares the log.
  g_log.push_back("unexpected slot");
  return E_NOTIMPL;
}

// Common part of the steps that hand out the next object. The call is logged before the answer is
// looked at, so failed steps appear in the log too. A failure leaves out untouched; a success adds
// a reference for the caller.
HRESULT Hand(Fake* from, void** out, const std::string& call) {
  g_log.push_back(call);
  if (FAILED(from->answer)) return from->answer;
  *out = from->next;
  ++from->next->refs;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE GetInterface(void* self, const GUID& clsid, const GUID& iid, void** out) {
  // Wrong ids do not fail the call; they only change the logged text, which the test then
  // compares.
  bool right = clsid == kClsidCorRuntimeHost && iid == kIidCorRuntimeHost;
  return Hand(Self(self), out, right ? "GetInterface(CorRuntimeHost)" : "GetInterface(other)");
}
HRESULT STDMETHODCALLTYPE Start(void*) {
  g_log.push_back("Start");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE GetDefaultDomain(void* self, void** out) { return Hand(Self(self), out, "GetDefaultDomain"); }
HRESULT STDMETHODCALLTYPE Load3(void* self, SAFEARRAY* bytes, void** out) {
  VARTYPE type = VT_EMPTY;
  ::SafeArrayGetVartype(bytes, &type);
  std::string call = "Load_3(";
  // These starting values describe an empty array, so the loop does not run and the entry reads
  // Load_3().
  LONG lower = 0, upper = -1;
  ::SafeArrayGetLBound(bytes, 1, &lower);
  ::SafeArrayGetUBound(bytes, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    uint8_t b = 0;
    ::SafeArrayGetElement(bytes, &i, &b);
    call += (i > lower ? " " : "") + std::to_string(b);
  }
  // The bytes must arrive as a one-dimensional array of VT_UI1; any other form spoils the logged
  // text.
  call += type == VT_UI1 && ::SafeArrayGetDim(bytes) == 1 ? ")" : ") of the wrong form";
  return Hand(Self(self), out, call);
}
HRESULT STDMETHODCALLTYPE CreateInstance(void* self, BSTR typeName, VARIANT* result) {
  Fake* assembly = Self(self);
  // Takes the length from the BSTR itself, so the logged name covers all of it rather than
  // stopping at a NUL.
  g_log.push_back("CreateInstance(" + vt::win32::Narrow(std::wstring(typeName, ::SysStringLen(typeName))) + ")");
  if (FAILED(assembly->answer)) return assembly->answer;
  result->vt = assembly->variantType;
  // Both kinds keep their pointer in the same place of the VARIANT's union, so punkVal serves for
  // either. The added reference belongs to the VARIANT and must be released with it.
  if (assembly->variantType == VT_UNKNOWN || assembly->variantType == VT_DISPATCH) {
    result->punkVal = reinterpret_cast<IUnknown*>(assembly->next);
    ++assembly->next->refs;
  } else {
    // No pointer at all: a caller that skips the type check would treat 5 as an address.
    result->lVal = 5;
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE WizardFinish(void*) {
  g_log.push_back("wizard Finish");
  return S_OK;
}

// Fills the table with Unexpected first, then puts in the IUnknown methods at 0 to 2, then the
// given slots. The fill must come first or it would wipe out the others.
Table MakeTable(std::initializer_list<std::pair<int, void*>> slots) {
  Table t;
  t.fill(reinterpret_cast<void*>(&Unexpected));
  t[0] = reinterpret_cast<void*>(&QueryInterface);
  t[1] = reinterpret_cast<void*>(&AddRef);
  t[2] = reinterpret_cast<void*>(&Release);
  for (auto& [slot, function] : slots) t[slot] = function;
  return t;
}

const Table kRuntimeInfo = MakeTable({{9, reinterpret_cast<void*>(&GetInterface)}});
const Table kCorRuntimeHost = MakeTable({{10, reinterpret_cast<void*>(&Start)},
                                         {13, reinterpret_cast<void*>(&GetDefaultDomain)}});
const Table kAppDomain = MakeTable({{45, reinterpret_cast<void*>(&Load3)}});
const Table kAssembly = MakeTable({{41, reinterpret_cast<void*>(&CreateInstance)}});
// Slots 0 to 2 belong to IUnknown and 3 to 6 to IDispatch, so 7 is the first method of the
// interface's own.
const Table kWizard = MakeTable({{7, reinterpret_cast<void*>(&WizardFinish)}});

// Linked back to front: runtime hands out host, then domain, assembly and wizard. The links point
// into the same Chain, so a copy would still lead to the original's objects. Each count starts at
// 1, and any surplus at the end is a leak.
struct Chain {
  Fake wizard{&kWizard, 1, &kIidTransferToUI};
  Fake assembly{&kAssembly, 1, nullptr, S_OK, &wizard};
  Fake domain{&kAppDomain, 1, &kIidAppDomain, S_OK, &assembly};
  Fake host{&kCorRuntimeHost, 1, nullptr, S_OK, &domain};
  Fake runtime{&kRuntimeInfo, 1, nullptr, S_OK, &host};
  vt::win32::clr::ICLRRuntimeInfo* Runtime() { return reinterpret_cast<vt::win32::clr::ICLRRuntimeInfo*>(&runtime); }
  std::vector<LONG> Refs() const { return {runtime.refs, host.refs, domain.refs, assembly.refs, wizard.refs}; }
};

TEST(ClrHosting, FromTheRuntimeToTheWizard) {
  g_log.clear();
  Chain chain;
  {
    std::unique_ptr<vt::platform::ITransferToUI> ui;
    {
      // Lives in the inner scope so that it is destroyed before ui, which shows what the proxy
      // holds by itself.
      vt::win32::ClrHosting hosting;
      EXPECT_EQ(hosting.GetCorRuntimeHost(chain.Runtime()), S_OK);
      EXPECT_EQ(hosting.StartHost(), S_OK);
      EXPECT_EQ(hosting.GetDefaultDomain(), S_OK);
      // Includes 0 and 255, the ends of the byte range, to show that the data passes through
      // unchanged.
      EXPECT_EQ(hosting.LoadAssembly({77, 90, 0, 255}), S_OK);
      EXPECT_EQ(hosting.CreateUi("InstallerWPFUI.TransferToUI", ui), S_OK);
      ASSERT_NE(ui, nullptr);
      // Each step keeps one reference of what it got; the VARIANT's is gone.
      EXPECT_EQ(chain.Refs(), (std::vector<LONG>{1, 2, 2, 2, 2}));
    }
    EXPECT_EQ(chain.Refs(), (std::vector<LONG>{1, 1, 1, 1, 2})) << "the wizard lives as long as its proxy";
    // The hosting object is gone by now, so this call works through the proxy's own reference.
    ui->Finish();
  }
  EXPECT_EQ(chain.wizard.refs, 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"GetInterface(CorRuntimeHost)", "Start", "GetDefaultDomain",
                                             "Load_3(77 90 0 255)", "CreateInstance(InstallerWPFUI.TransferToUI)",
                                             "wizard Finish"}));
}

TEST(ClrHosting, AStepWithoutTheObjectBeforeItIsAPointerError) {
  vt::win32::ClrHosting hosting;
  std::unique_ptr<vt::platform::ITransferToUI> ui;
  // With no runtime given, no step obtains an object, and each later one must report that instead
  // of calling through a null pointer.
  EXPECT_EQ(hosting.GetCorRuntimeHost(nullptr), E_POINTER);
  EXPECT_EQ(hosting.StartHost(), E_POINTER);
  EXPECT_EQ(hosting.GetDefaultDomain(), E_POINTER);
  EXPECT_EQ(hosting.LoadAssembly({1}), E_POINTER);
  EXPECT_EQ(hosting.CreateUi("InstallerWPFUI.TransferToUI", ui), E_POINTER);
  EXPECT_EQ(ui, nullptr);
}

TEST(ClrHosting, FailuresArePassedOnAndStopTheChain) {
  const HRESULT badImage = static_cast<HRESULT>(0x8007000B);
  g_log.clear();
  Chain chain;
  // LoadAssembly is a call on the domain, so the domain's answer decides its result.
  chain.domain.answer = badImage;
  {
    vt::win32::ClrHosting hosting;
    std::unique_ptr<vt::platform::ITransferToUI> ui;
    ASSERT_EQ(hosting.GetCorRuntimeHost(chain.Runtime()), S_OK);
    // StartHost is left out on purpose of the sequence: this step needs only the host object, not
    // a started host.
    ASSERT_EQ(hosting.GetDefaultDomain(), S_OK);
    EXPECT_EQ(hosting.LoadAssembly({}), badImage);
    // The failed load left no assembly, so this is refused without a call, and the log below has
    // no CreateInstance entry.
    EXPECT_EQ(hosting.CreateUi("InstallerWPFUI.TransferToUI", ui), E_POINTER);
    EXPECT_EQ(ui, nullptr);
  }
  EXPECT_EQ(chain.Refs(), (std::vector<LONG>{1, 1, 1, 1, 1}));
  EXPECT_EQ(g_log, (std::vector<std::string>{"GetInterface(CorRuntimeHost)", "GetDefaultDomain", "Load_3()"}));

  // Here the very first step fails, so no host is kept for StartHost to use.
  Chain refused;
  refused.runtime.answer = CLASS_E_CLASSNOTAVAILABLE;
  vt::win32::ClrHosting hosting;
  EXPECT_EQ(hosting.GetCorRuntimeHost(refused.Runtime()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(hosting.StartHost(), E_POINTER);
}

TEST(ClrHosting, TheInstanceMustBeAnObjectWithTheWizardInterface) {
  struct Case {
    VARTYPE type;
    // The last case swaps in a foreign id: the object exists, but its QueryInterface turns the
    // wizard interface down.
    const GUID* wizardInterface;
    HRESULT expected;
  };
  const Case cases[] = {
      {VT_UNKNOWN, &kIidTransferToUI, S_OK},
      {VT_DISPATCH, &kIidTransferToUI, S_OK},
      {VT_I4, &kIidTransferToUI, E_NOINTERFACE},
      {VT_DISPATCH, &kIidAppDomain, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Chain chain;
    chain.assembly.variantType = c.type;
    chain.wizard.iid = c.wizardInterface;
    {
      vt::win32::ClrHosting hosting;
      std::unique_ptr<vt::platform::ITransferToUI> ui;
      ASSERT_EQ(hosting.GetCorRuntimeHost(chain.Runtime()), S_OK);
      ASSERT_EQ(hosting.GetDefaultDomain(), S_OK);
      ASSERT_EQ(hosting.LoadAssembly({1}), S_OK);
      EXPECT_EQ(hosting.CreateUi("InstallerWPFUI.TransferToUI", ui), c.expected);
      // The proxy is set exactly when the call succeeds.
      EXPECT_EQ(ui != nullptr, c.expected == S_OK);
    }
    // Holds for the failures too: when the interface is refused, the reference in the VARIANT must
    // still be given back.
    EXPECT_EQ(chain.wizard.refs, 1);
  }
}

}  // namespace
