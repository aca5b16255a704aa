// Pointers in initialised data need base relocations when the image is not
// at its preferred base.
#include <windows.h>

static int values[4] = {11, 22, 33, 44};
static int* volatile table[2] = {&values[1], &values[3]};
static int attached;

BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) ++attached;
  return TRUE;
}

__declspec(dllexport) int* Values(void) { return values; }
__declspec(dllexport) int* TableEntry(int i) { return table[i]; }
__declspec(dllexport) int Attached(void) { return attached; }
