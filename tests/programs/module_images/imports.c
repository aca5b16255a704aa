// Two functions from one system DLL that the test process does not load.
#include <windows.h>
#include <lzexpand.h>

BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) { return TRUE; }

__declspec(dllexport) int UseLz(void) {
  int started = LZStart();
  LZDone();
  return started;
}
