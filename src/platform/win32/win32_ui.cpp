// The main thread's messages, its timers and the taskbar button's progress,
// by the window manager and the shell.
#include <windows.h>

#include <shobjidl.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/win32/native_wizard.h"
#include "platform/win32/win32_services.h"

namespace vt::win32 {

namespace {

// {56FDF344-FD6D-11d0-958A-006097C9A090}
constexpr CLSID kClsidTaskbarList = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
// {c43dc798-95d1-4bea-9030-bb99e2983a1a}
constexpr IID kIidTaskbarList4 = {0xc43dc798, 0x95d1, 0x4bea, {0x90, 0x30, 0xbb, 0x99, 0xe2, 0x98, 0x3a, 0x1a}};

constexpr UINT_PTR kTimerId = 1;
const wchar_t kTimerClass[] = L"VantrelSetupTimer";

void ShowFailure(const std::string& text) {
  platform::System().ShowMessage(text, "Error", platform::MessageIcon::Error);
}

// What a timer window calls; the window owns one reference, a running tick
// another, so that destroying the timer from inside its own tick is safe.
struct TimerState {
  std::function<void()> onTick;
  bool ticking = false;
};

LRESULT CALLBACK TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* holder = reinterpret_cast<std::shared_ptr<TimerState>*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_TIMER && wParam == kTimerId && holder) {
    std::shared_ptr<TimerState> state = *holder;
    // A tick that arrives while the previous one still runs (its message
    // box is open, say) is skipped rather than stacked on it.
    if (state->ticking) return 0;
    state->ticking = true;
    // No exception may cross the window procedure into the system.
    try {
      state->onTick();
    } catch (const std::exception& e) {
      ShowFailure(e.what());
    } catch (...) {
      ShowFailure("Unknown error");
    }
    state->ticking = false;
    return 0;
  }
  if (message == WM_NCDESTROY && holder) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete holder;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Registered once per process, on first use.
ATOM TimerClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW cls = {};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = TimerWindowProc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = kTimerClass;
    return ::RegisterClassExW(&cls);
  }();
  return atom;
}

std::runtime_error WindowFailure(const char* what) {
  return std::runtime_error(std::string(what) + " (error " + std::to_string(::GetLastError()) + ")");
}

class Win32Timer : public platform::ITimer {
 public:
  explicit Win32Timer(HWND window) : window_(window) {}
  ~Win32Timer() override {
    ::KillTimer(window_, kTimerId);
    ::DestroyWindow(window_);
  }
  Win32Timer(const Win32Timer&) = delete;
  Win32Timer& operator=(const Win32Timer&) = delete;

 private:
  HWND window_;
};

class Win32TaskbarList : public platform::ITaskbarList {
 public:
  explicit Win32TaskbarList(ITaskbarList4* taskbar) : taskbar_(taskbar) {}
  ~Win32TaskbarList() override { taskbar_->Release(); }
  Win32TaskbarList(const Win32TaskbarList&) = delete;
  Win32TaskbarList& operator=(const Win32TaskbarList&) = delete;

  int32_t SetProgressState(uintptr_t window, int32_t state) override {
    return static_cast<int32_t>(taskbar_->SetProgressState(reinterpret_cast<HWND>(window), static_cast<TBPFLAG>(state)));
  }
  int32_t SetProgressValue(uintptr_t window, uint64_t completed, uint64_t total) override {
    return static_cast<int32_t>(taskbar_->SetProgressValue(reinterpret_cast<HWND>(window), completed, total));
  }

 private:
  ITaskbarList4* taskbar_;
};

class Win32UserInterface : public platform::IUserInterface {
 public:
  // Made on the main thread: its id is where the wake-ups and the quit go.
  Win32UserInterface() : mainThread_(::GetCurrentThreadId()) {
    // A thread has a message queue only once it asks for messages; make it
    // now, so that posts from other threads cannot fail before the loop runs.
    MSG msg;
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  }

  bool ProcessNextMessage() override {
    MSG msg;
    BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return false;  // WM_QUIT
    if (got == -1) throw WindowFailure("The message queue cannot be read");
    // The wizard's window takes its keys as a dialog does: Tab, the
    // mnemonics, Enter for the default button and Escape for Cancel.
    HWND wizard = OpenWizardWindow();
    if (wizard && ::IsDialogMessageW(wizard, &msg)) return true;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
    return true;
  }

  void PostQuit() override {
    if (::GetCurrentThreadId() == mainThread_) {
      ::PostQuitMessage(0);
    } else {
      ::PostThreadMessageW(mainThread_, WM_QUIT, 0, 0);
    }
  }

  void WakeMainThread() override { ::PostThreadMessageW(mainThread_, WM_NULL, 0, 0); }

  std::unique_ptr<platform::ITimer> StartTimer(uint32_t periodMs, std::function<void()> onTick) override {
    if (!TimerClass()) throw WindowFailure("The timer window class cannot be registered");
    HWND window = ::CreateWindowExW(0, kTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!window) throw WindowFailure("The timer window cannot be created");
    auto timer = std::make_unique<Win32Timer>(window);
    auto state = std::make_shared<TimerState>();
    state->onTick = std::move(onTick);
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(new std::shared_ptr<TimerState>(std::move(state))));
    if (!::SetTimer(window, kTimerId, periodMs, nullptr)) throw WindowFailure("The timer cannot be started");
    return timer;
  }

  std::unique_ptr<platform::ITaskbarList> CreateTaskbarList() override {
    void* object = nullptr;
    HRESULT hr = ::CoCreateInstance(kClsidTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kIidTaskbarList4, &object);
    if (FAILED(hr) || !object) return nullptr;
    auto* taskbar = static_cast<ITaskbarList4*>(object);
    // The object must be initialised before any other call.
    if (FAILED(taskbar->HrInit())) {
      taskbar->Release();
      return nullptr;
    }
    return std::make_unique<Win32TaskbarList>(taskbar);
  }

  std::unique_ptr<platform::IWizardFace> CreateWizardFace(std::string& reason) override {
    reason.clear();
    return MakeNativeWizardFace();
  }

 private:
  DWORD mainThread_;
};

}  // namespace

std::unique_ptr<platform::IUserInterface> MakeUserInterface() { return std::make_unique<Win32UserInterface>(); }

}  // namespace vt::win32
