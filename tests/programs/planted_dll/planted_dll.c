/* A library planted beside a setup file under the name of a system library
   (mscoree.dll, version.dll, ...). Its entry leaves a mark: the file of the
   library's own path with ".loaded" appended. It imports nothing but
   kernel32 and brings no C runtime, so loading it has no other effect. It
   exports the version.dll functions a program may import as failing stubs
   (planted_dll.def), so that a program that did take it from its folder
   runs on and shows what else it loads from there. */
#include <windows.h>

BOOL WINAPI DllEntry(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    WCHAR path[MAX_PATH + 16];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      static const WCHAR suffix[] = L".loaded";
      for (DWORD i = 0; i < sizeof suffix / sizeof suffix[0]; ++i) path[n + i] = suffix[i];
      HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
      if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    }
  }
  return TRUE;
}

/* The stubs behind planted_dll.def: nothing found, nothing read. */
DWORD WINAPI PlantedNone2(LPCVOID a, LPVOID b) {
  (void)a, (void)b;
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return 0;
}

BOOL WINAPI PlantedNone4(LPCVOID a, DWORD_PTR b, DWORD_PTR c, LPVOID d) {
  (void)a, (void)b, (void)c, (void)d;
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return FALSE;
}
