// Internal to the win32 backend: the factories of its service objects and
// small helpers shared by them. Only the backend's own files include this.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace vt::win32 {

std::unique_ptr<platform::IFileSystem> MakeFileSystem();
std::unique_ptr<platform::IRegistry> MakeRegistry();
std::unique_ptr<platform::IPipes> MakePipes();
std::unique_ptr<platform::ISystem> MakeSystem();
std::unique_ptr<platform::IResources> MakeResources();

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

}  // namespace vt::win32
