// Shell links through the shell's link object, read back through it: target,
// arguments, working folder, icon location and the application identity.
#include <windows.h>

#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win32/utf16.h"
#include "support/test_platform.h"

namespace {

using namespace vt::platform;
using vt::win32::Narrow;
using vt::win32::Widen;

// What Load recovers from a saved link, in UTF-8 so that each field compares directly with the
// string that was saved.
struct ReadLink {
  std::string path, arguments, workingDirectory, iconFile, identity;
  // Differs from the index 2 the test saves, so an icon location that was never read cannot pass
  // for the right one.
  int iconIndex = -1;
};

// Needs COM initialised on the calling thread. True means that the file loaded, not that every
// field was found: identity stays empty when the property store gives no string. On false, out is
// left untouched.
bool Load(const std::string& file, ReadLink& out) {
  IShellLinkW* link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
    return false;
  IPersistFile* persist = nullptr;
  // The && keeps persist from being used when the query failed. When only the file load fails,
  // persist is set and still has to be released below.
  bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
            SUCCEEDED(persist->Load(Widen(file).c_str(), STGM_READ));
  if (ok) {
    wchar_t buffer[MAX_PATH * 2] = {};
    // SLGP_RAWPATH gives the path as stored, with environment variables left unexpanded.
    link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
    out.path = Narrow(buffer);
    // The getters share one buffer; emptying it keeps the previous field's text from showing up in
    // the next if a getter writes nothing.
    buffer[0] = 0;
    link->GetArguments(buffer, MAX_PATH * 2);
    out.arguments = Narrow(buffer);
    buffer[0] = 0;
    link->GetWorkingDirectory(buffer, MAX_PATH * 2);
    out.workingDirectory = Narrow(buffer);
    buffer[0] = 0;
    link->GetIconLocation(buffer, MAX_PATH * 2, &out.iconIndex);
    out.iconFile = Narrow(buffer);
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
      const PROPERTYKEY key = {{0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
      PROPVARIANT value;
      ::PropVariantInit(&value);
      // pwszVal is a union member, meaningful only once vt says VT_LPWSTR. Narrow makes its own
      // string before PropVariantClear frees this one.
      if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
        out.identity = Narrow(value.pwszVal);
      ::PropVariantClear(&value);
      store->Release();
    }
  }
  // Each interface obtained holds its own reference, so persist is released separately from link.
  if (persist) persist->Release();
  link->Release();
  return ok;
}

TEST(Win32ShellLink, SavedLinksReadBackWithTheirIdentity) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::string dir = vt::test::ScratchDirectory();
  const std::string target = dir + "\\Demos\\DemoCenter.exe";
  ::CreateDirectoryW(Widen(dir + "\\Demos").c_str(), nullptr);
  ::CloseHandle(::CreateFileW(Widen(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  vt::platform::ShellLink link;
  link.target = target;
  // The space and the quotes must come back exactly, as one unsplit argument string.
  link.arguments = "/start \"a b\"";
  link.workingDirectory = dir + "\\Demos\\";
  link.iconFile = dir + "\\Demos\\app.ico";
  link.iconIndex = 2;
  link.appUserModelId = "Components_15_2_Demo_Center_15_2";
  const std::string file = dir + "\\Demo Center 15.2.lnk";
  vt::platform::ShellLinkResult result = Files().SaveShellLink(file, link);
  // Stops the test before Load when saving failed, printing the HRESULT.
  ASSERT_EQ(result.stage, vt::platform::ShellLinkResult::Stage::Saved) << result.hresult;
  ReadLink read;
  ASSERT_TRUE(Load(file, read));
  EXPECT_EQ(read.path, target);
  EXPECT_EQ(read.arguments, link.arguments);
  EXPECT_EQ(read.workingDirectory, link.workingDirectory);
  EXPECT_EQ(read.iconFile, link.iconFile);
  EXPECT_EQ(read.iconIndex, 2);
  // Wine's link object answers SetValue on its property store but keeps
  // nothing (GetValue is not implemented there), so only Windows reads the
  // identity back.
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine) {
    EXPECT_EQ(read.identity, link.appUserModelId);
  }
  ::CoUninitialize();
}

}  // namespace
