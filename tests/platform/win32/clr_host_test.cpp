// The hosting interfaces' declarations against the published slot numbers:
// each call through a declaration must land in the slot the runtime's own
// objects have for that method.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "platform/win32/clr_host.h"

namespace {

using namespace vt::win32::clr;

int g_slot = -1;

// Every slot of the fake object records its own number. The tests run as
// x86_64 code, where a callee that declares fewer arguments than it gets is
// harmless.
template <int N>
HRESULT STDMETHODCALLTYPE Slot(void*) {
  g_slot = N;
  return S_OK;
}

using Entry = HRESULT(STDMETHODCALLTYPE*)(void*);

template <int... N>
constexpr std::array<Entry, sizeof...(N)> Slots(std::integer_sequence<int, N...>) {
  return {&Slot<N>...};
}

const auto kSlots = Slots(std::make_integer_sequence<int, 64>());

struct Fake {
  const Entry* vtbl = kSlots.data();
};

template <class Interface, class Call>
int SlotOf(Call call) {
  Fake fake;
  g_slot = -1;
  call(reinterpret_cast<Interface*>(&fake));
  return g_slot;
}

TEST(ClrHostDeclarations, MethodsSitInThePublishedSlots) {
  EXPECT_EQ(SlotOf<ICLRRuntimeInfo>([](auto* o) { o->GetInterface(CLSID_CorRuntimeHost, IID_ICorRuntimeHost, nullptr); }), 9);
  EXPECT_EQ(SlotOf<ICorRuntimeHost>([](auto* o) { o->Start(); }), 10);
  EXPECT_EQ(SlotOf<ICorRuntimeHost>([](auto* o) { o->GetDefaultDomain(nullptr); }), 13);
  EXPECT_EQ(SlotOf<ICorRuntimeHost>([](auto* o) { o->CurrentDomain(nullptr); }), 21);
  EXPECT_EQ(SlotOf<AppDomain>([](auto* o) { o->get_ToString(nullptr); }), 7);
  EXPECT_EQ(SlotOf<AppDomain>([](auto* o) { o->DefineDynamicAssembly(nullptr, 0, nullptr); }), 28);
  EXPECT_EQ(SlotOf<AppDomain>([](auto* o) { o->CreateInstance(nullptr, nullptr, nullptr); }), 37);
  EXPECT_EQ(SlotOf<AppDomain>([](auto* o) { o->Load_3(nullptr, nullptr); }), 45);
  EXPECT_EQ(SlotOf<Assembly>([](auto* o) { o->get_FullName(nullptr); }), 15);
  EXPECT_EQ(SlotOf<Assembly>([](auto* o) { o->CreateInstance(nullptr, nullptr); }), 41);
}

}  // namespace
