// setup.exe: installs the Win32 services and runs the program.
#include <windows.h>

#include "platform/win32/system_libraries.h"
#include "platform/win32/win32_platform.h"
#include "setup/entry.h"
#include "setup/engine_access.h"
#include "uibridge/wizard_run.h"

// The C runtime's entry of a -municode program (it initialises the runtime,
// runs the static constructors and calls wWinMain).
extern "C" int WinMainCRTStartup();

// The image's entry, before the C runtime's: every library loaded from here
// on, by the program, by a static constructor or by the system on the
// program's behalf (also the system libraries bound on first call), comes
// from the system folder, never from the folder the setup file was started
// from.
extern "C" __attribute__((force_align_arg_pointer)) int VtSetupEntry() {
  vt::win32::RestrictDllSearch();
  return WinMainCRTStartup();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  vt::win32::Win32Platform platform;
  platform.Install();
  vt::setup::SetWizardRun(vt::uibridge::RunWizard);
  return vt::setup::RunProcess();
}
