// Internal to the win32 backend: the factories of its service objects and
// small helpers shared by them. Only the backend's own files include this.
#pragma once
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace vt::win32 {

std::unique_ptr<platform::IFileSystem> MakeFileSystem();
std::unique_ptr<platform::IRegistry> MakeRegistry();
std::unique_ptr<platform::IPipes> MakePipes();
std::unique_ptr<platform::ISystem> MakeSystem();
std::unique_ptr<platform::IResources> MakeResources();
// Made on the main thread: the thread whose messages it handles.
std::unique_ptr<platform::IUserInterface> MakeUserInterface();

// The calling thread's last error; never 0 after a call that reported failure
// (some calls fail without setting it).
inline platform::ErrorCode LastErrorOr(platform::ErrorCode fallback) {
  DWORD e = ::GetLastError();
  return e != 0 ? static_cast<platform::ErrorCode>(e) : fallback;
}

// A system error number for an HRESULT: the Win32 code it wraps, or the
// HRESULT's bits when it does not wrap one.
inline platform::ErrorCode ErrorFromHresult(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return static_cast<platform::ErrorCode>(HRESULT_CODE(hr));
  return static_cast<platform::ErrorCode>(hr);
}

// The administrator test with the membership function given: null stands for
// a function the system does not export.
using CheckTokenMembershipFn = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
platform::AdminCheck CheckAdministratorsWith(CheckTokenMembershipFn check);

// The WOW64 test with IsWow64Process given: null stands for a function the
// system does not export.
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
platform::Wow64Check CheckWow64With(IsWow64ProcessFn isWow64Process);

// Registry deletion with the functions Windows Vista added, looked up at run
// time; null members stand for a system without them (Windows XP), where
// the tree goes key by key.
using RegDeleteTreeFn = LONG(WINAPI*)(HKEY, LPCWSTR);
using RegDeleteKeyExFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
struct RegistryDeletion {
  RegDeleteTreeFn deleteTree = nullptr;
  RegDeleteKeyExFn deleteKeyEx = nullptr;
};
RegistryDeletion SystemRegistryDeletion();
platform::ErrorCode DeleteTreeWith(const RegistryDeletion& functions, const std::string& path, platform::RegView view);

// Opening as the desktop's user (desktop_start.cpp).
// The shell's "open" of `target` handed to the desktop's shell process (the
// shell windows object's desktop view, its IShellDispatch2.ShellExecute),
// which starts it with its own token; Failed names the step that failed.
platform::DesktopStart OpenThroughDesktopShell(const std::string& target);
// The plain ShellExecute "open" from this process.
platform::DesktopStart OpenPlainly(const std::string& target);
// Whether the process token is elevated (TokenElevation, looked up at run
// time). Before Windows Vista (`osMajor` below 6) nothing is elevated; when
// the question fails, the answer is "elevated" and `step` and `error` say why.
struct ElevationCheck {
  bool elevated = false;
  std::string step;
  platform::ErrorCode error = 0;
};
ElevationCheck CheckElevation(uint32_t osMajor);

// A 64-bit millisecond count from readings of the 32-bit one (GetTickCount,
// where GetTickCount64 is missing): each wrap of the 32-bit count adds 2^32.
// Readings must come at least once in 49.7 days, which a running setup does.
// The system's millisecond count: GetTickCount64 where it exists, else
// GetTickCount extended past its wraps.
uint64_t TickCount64();

class TickExtender {
 public:
  uint64_t Extend(uint32_t reading);

 private:
  std::mutex mutex_;
  uint32_t last_ = 0;
  uint64_t high_ = 0;
};

}  // namespace vt::win32
