// hold_file: keeps a file open the way another program would, without
// sharing deletion, so that deleting it fails with a sharing violation.
//
//   hold_file PATH READY-FILE RELEASE-FILE [window]
//
// Opens PATH (reading; others may read and write, but not delete), creates
// READY-FILE, and waits until RELEASE-FILE exists (at most five minutes)
// before closing PATH. With "window" (Windows) it also shows itself as a
// program the user works with: a top-level window that owns another one.
// Exit code 0, or 1 when PATH cannot be opened.
//
// The host build (for host machines) holds PATH open the same way: the host
// counts a program that holds a file below a folder as one that uses it.
#ifdef _WIN32
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) return 2;
  HANDLE held = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HWND owner = nullptr, owned = nullptr;
  if (argc == 5 && ::lstrcmpiW(argv[4], L"window") == 0) {
    owner = ::CreateWindowExW(0, L"STATIC", L"hold_file", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
    if (owner)
      owned = ::CreateWindowExW(0, L"STATIC", L"hold_file dialog", WS_POPUP | WS_CAPTION, 0, 0, 100, 50, owner,
                                nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!owned) return 3;
  }
  HANDLE ready = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
  for (int i = 0; i < 6000 && ::GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::Sleep(50);
  }
  if (owned) ::DestroyWindow(owned);
  if (owner) ::DestroyWindow(owner);
  ::CloseHandle(held);
  return 0;
}

#else
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  int held = ::open(argv[1], O_RDONLY);
  if (held < 0) return 1;
  int ready = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (ready >= 0) ::close(ready);
  for (int i = 0; i < 6000 && ::access(argv[3], F_OK) != 0; ++i) ::usleep(50000);
  ::close(held);
  return 0;
}
#endif
