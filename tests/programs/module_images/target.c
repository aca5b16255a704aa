// The DLL that the forwarders of vtmod_forward point at.
#include <windows.h>

BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) { return TRUE; }

int Answer(void) { return 42; }
int Fifth(void) { return 5; }
