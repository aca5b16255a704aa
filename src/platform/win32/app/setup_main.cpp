// setup.exe: installs the Win32 services and runs the program.
#include <windows.h>

#include "platform/win32/system_libraries.h"
#include "platform/win32/win32_platform.h"
#include "setup/entry.h"
#include "setup/engine_access.h"
#include "uibridge/wizard_run.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // First of all: every library loaded from here on, by the program or by the
  // system on its behalf, comes from the system folder, never from the folder
  // the setup file was started from.
  vt::win32::RestrictDllSearch();
  vt::win32::Win32Platform platform;
  platform.Install();
  vt::setup::SetWizardRun(vt::uibridge::RunWizard);
  return vt::setup::RunProcess();
}
