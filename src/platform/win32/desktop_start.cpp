// Opening a file, folder or address as the user of the desktop. The setup
// runs elevated; what the person starts from its last page (a demo in a
// folder every user can write, a tool, a web page) must not inherit that
// token. The desktop's shell (the process that owns the desktop window) runs
// with the desktop user's own token: its ShellExecute, reached through the
// shell windows object, starts the program as its child.
#include <windows.h>

#include <exdisp.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <string>

#include "platform/win32/system_libraries.h"
#include "platform/win32/win32_services.h"

namespace vt::win32 {

using platform::DesktopStart;

namespace {

// Releases the interface it holds.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  T** Out() { return &p_; }
  void** OutVoid() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// A VARIANT cleared when it goes.
struct Variant {
  VARIANT v;
  Variant() { ::VariantInit(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { ::VariantClear(&v); }
};

BSTR MakeBstr(const std::wstring& text) { return ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

DesktopStart Failure(const char* step, HRESULT hr) {
  DesktopStart result;
  result.outcome = DesktopStart::Outcome::Failed;
  result.step = step;
  result.error = static_cast<uint32_t>(hr);
  return result;
}

// The folder a program is started in: the target's own folder when the
// target is a path (as when it is opened from a folder window); nothing for
// an address.
std::wstring WorkingFolder(const std::wstring& target) {
  if (target.find(L"://") != std::wstring::npos) return std::wstring();
  const size_t slash = target.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash == 0) return std::wstring();
  return target.substr(0, slash);
}

// Lets the desktop's shell bring the window it opens to the front.
void LetShellTakeForeground(HWND desktop) {
  using AllowSetForegroundWindowFn = BOOL(WINAPI*)(DWORD);
  HMODULE user = ::GetModuleHandleW(L"user32.dll");
  auto allow = user ? reinterpret_cast<AllowSetForegroundWindowFn>(
                          reinterpret_cast<void*>(::GetProcAddress(user, "AllowSetForegroundWindow")))
                    : nullptr;
  DWORD shellProcess = 0;
  if (allow && desktop && ::GetWindowThreadProcessId(desktop, &shellProcess) && shellProcess) allow(shellProcess);
}

}  // namespace

DesktopStart OpenThroughDesktopShell(const std::string& target) {
  // Any apartment serves (the desktop's shell is another process); a thread
  // without COM gets it for this call.
  const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct Uninitialise {
    bool own;
    ~Uninitialise() {
      if (own) ::CoUninitialize();
    }
  } uninitialise{SUCCEEDED(initialised)};

  ComRef<IShellWindows> windows;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                  windows.OutVoid());
  if (FAILED(hr) || !windows.Get()) return Failure("CoCreateInstance(ShellWindows)", FAILED(hr) ? hr : E_NOINTERFACE);

  Variant location, root;
  location.v.vt = VT_I4;
  location.v.lVal = 0;  // CSIDL_DESKTOP
  LONG desktopWindow = 0;
  ComRef<IDispatch> desktop;
  hr = windows->FindWindowSW(&location.v, &root.v, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH, desktop.Out());
  // S_FALSE: no desktop window is registered (no desktop shell runs).
  if (hr != S_OK || !desktop.Get()) return Failure("IShellWindows.FindWindowSW", hr);

  ComRef<IServiceProvider> provider;
  hr = desktop->QueryInterface(IID_IServiceProvider, provider.OutVoid());
  if (FAILED(hr)) return Failure("IServiceProvider", hr);
  ComRef<IShellBrowser> browser;
  hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.OutVoid());
  if (FAILED(hr) || !browser.Get()) return Failure("IServiceProvider.QueryService", FAILED(hr) ? hr : E_NOINTERFACE);
  ComRef<IShellView> view;
  hr = browser->QueryActiveShellView(view.Out());
  if (FAILED(hr) || !view.Get()) return Failure("IShellBrowser.QueryActiveShellView", FAILED(hr) ? hr : E_NOINTERFACE);
  ComRef<IDispatch> background;
  hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.OutVoid());
  if (FAILED(hr) || !background.Get()) return Failure("IShellView.GetItemObject", FAILED(hr) ? hr : E_NOINTERFACE);
  ComRef<IShellFolderViewDual> folderView;
  hr = background->QueryInterface(IID_IShellFolderViewDual, folderView.OutVoid());
  if (FAILED(hr)) return Failure("IShellFolderViewDual", hr);
  ComRef<IDispatch> application;
  hr = folderView->get_Application(application.Out());
  if (FAILED(hr) || !application.Get())
    return Failure("IShellFolderViewDual.Application", FAILED(hr) ? hr : E_NOINTERFACE);
  ComRef<IShellDispatch2> shell;
  hr = application->QueryInterface(IID_IShellDispatch2, shell.OutVoid());
  if (FAILED(hr)) return Failure("IShellDispatch2", hr);

  const std::wstring wide = Widen(target);
  BSTR file = MakeBstr(wide);
  if (!file) return Failure("IShellDispatch2.ShellExecute", E_OUTOFMEMORY);
  Variant arguments, folder, operation, show;
  const std::wstring working = WorkingFolder(wide);
  if (!working.empty()) {
    folder.v.vt = VT_BSTR;
    folder.v.bstrVal = MakeBstr(working);
  }
  operation.v.vt = VT_BSTR;
  operation.v.bstrVal = MakeBstr(L"open");
  show.v.vt = VT_I4;
  show.v.lVal = SW_SHOWNORMAL;
  LetShellTakeForeground(reinterpret_cast<HWND>(static_cast<intptr_t>(desktopWindow)));
  hr = shell->ShellExecute(file, arguments.v, folder.v, operation.v, show.v);
  ::SysFreeString(file);
  if (FAILED(hr)) return Failure("IShellDispatch2.ShellExecute", hr);
  DesktopStart result;
  result.outcome = DesktopStart::Outcome::ThroughDesktop;
  return result;
}

ElevationCheck CheckElevation(uint32_t osMajor) {
  ElevationCheck check;
  // Before Windows Vista there is no elevation: the program runs with the
  // token of the user who started it.
  if (osMajor < 6) return check;
  using OpenProcessTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
  using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
  auto openToken = SystemFunctionAs<OpenProcessTokenFn>(L"advapi32.dll", "OpenProcessToken");
  auto information = SystemFunctionAs<GetTokenInformationFn>(L"advapi32.dll", "GetTokenInformation");
  // When the answer is not known the program counts as elevated: the
  // desktop's shell then starts what is asked, or nothing starts.
  check.elevated = true;
  if (!openToken || !information) {
    check.step = !openToken ? "OpenProcessToken" : "GetTokenInformation";
    check.error = ERROR_PROC_NOT_FOUND;
    return check;
  }
  HANDLE token = nullptr;
  if (!openToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    check.step = "OpenProcessToken";
    check.error = LastErrorOr(ERROR_ACCESS_DENIED);
    return check;
  }
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  if (information(token, TokenElevation, &elevation, sizeof elevation, &size)) {
    check.elevated = elevation.TokenIsElevated != 0;
  } else {
    check.step = "GetTokenInformation";
    check.error = LastErrorOr(ERROR_INVALID_PARAMETER);
  }
  ::CloseHandle(token);
  return check;
}

DesktopStart OpenPlainly(const std::string& target) {
  HINSTANCE answer = ::ShellExecuteW(nullptr, L"open", Widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const intptr_t code = reinterpret_cast<intptr_t>(answer);
  if (code > 32) {
    DesktopStart result;
    result.outcome = DesktopStart::Outcome::NotElevated;
    return result;
  }
  return Failure("ShellExecute", static_cast<HRESULT>(code));
}

}  // namespace vt::win32
