// hold_file: keeps a file open the way another program would, without
// sharing deletion, so that deleting it fails with a sharing violation.
//
//   hold_file PATH READY-FILE RELEASE-FILE
//
// Opens PATH (reading; others may read and write, but not delete), creates
// READY-FILE, and waits until RELEASE-FILE exists (at most five minutes)
// before closing PATH. Exit code 0, or 1 when PATH cannot be opened.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HANDLE held = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
  for (int i = 0; i < 6000 && ::GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(50);
  ::CloseHandle(held);
  return 0;
}
