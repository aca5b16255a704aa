// An entry routine that refuses to start; the import makes a library load
// that the loader must undo.
#include <windows.h>
#include <lzexpand.h>

BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) LZDone();
  return reason != DLL_PROCESS_ATTACH;
}

__declspec(dllexport) int CreateObject(void) { return 1; }
