// Exports that forward to vtmod_target, by name and by ordinal.
#include <windows.h>

BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) { return TRUE; }

int Own(void) { return 7; }
