// The test platform of the Windows build: the real Win32 services, and
// scratch folders under %TEMP% that are removed when the test process ends.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/utf16.h"
#include "platform/win32/win32_platform.h"
#include "support/test_platform.h"

namespace vt::test {

namespace {

// Guards g_scratch and the counter in ScratchDirectory, so tests on several threads get different
// folders. RemoveScratch takes it too while it empties the list.
std::mutex g_mutex;
std::vector<std::wstring> g_scratch;

void RemoveTree(const std::wstring& path) {
  // SHFileOperationW reads pFrom as a list of zero-terminated names that ends at an empty one. The
  // path therefore needs a second zero, or the call would read on past the string.
  std::wstring from = path;
  from.push_back(L'\0');
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // No dialog may come up, since nobody would answer it in a test run. The call's result is not
  // looked at, so a folder that cannot be deleted simply stays.
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  ::SHFileOperationW(&op);
}

void RemoveScratch() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& dir : g_scratch) RemoveTree(dir);
  g_scratch.clear();
}

}  // namespace

void InstallTestPlatform() {
  static win32::Win32Platform platform;
  platform.Install();
  // Registered after the static platform is constructed. Exit work runs in reverse order, so the
  // scratch folders go before the platform object does.
  std::atexit(RemoveScratch);
}

std::string ScratchDirectory() {
  static unsigned counter = 0;
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  std::wstring base(temp, n);
  std::lock_guard<std::mutex> lock(g_mutex);
  for (;;) {
    std::wstring dir = base + L"vt-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++counter);
    // Windows reuses process ids, so an earlier run may have left a folder of this name. If it
    // cannot be removed, CreateDirectoryW fails and the loop tries the next number.
    if (::GetFileAttributesW(dir.c_str()) != INVALID_FILE_ATTRIBUTES) RemoveTree(dir);
    if (::CreateDirectoryW(dir.c_str(), nullptr)) {
      g_scratch.push_back(dir);
      return win32::Narrow(dir);
    }
    if (counter > 100000) std::abort();  // the temporary folder is unusable
  }
}

// An empty value deletes the variable, because SetEnvironmentVariableW removes a name whose value
// pointer is null.
void SetEnvironment(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(win32::Widen(name).c_str(), value.empty() ? nullptr : win32::Widen(value).c_str());
}

uint32_t MakeLink(LinkKind kind, const std::string& link, const std::string& target) {
  const std::wstring at = win32::Widen(link), to = win32::Widen(target);
  if (kind == LinkKind::HardLink) return ::CreateHardLinkW(at.c_str(), to.c_str(), nullptr) ? 0 : ::GetLastError();
  if (kind == LinkKind::FileSymbolicLink) {
    using CreateFn = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    auto create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
    if (create == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    // 2: SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, as a standard user makes one.
    if (!create(at.c_str(), to.c_str(), 2) && !create(at.c_str(), to.c_str(), 0)) return ::GetLastError();
    // A system that only pretends to make one leaves no reparse point.
    const DWORD a = ::GetFileAttributesW(at.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) ? 0 : ERROR_NOT_SUPPORTED;
  }
  // A junction: an empty folder carrying a mount-point reparse point (the
  // layout of the reparse data buffer for IO_REPARSE_TAG_MOUNT_POINT).
  if (!::CreateDirectoryW(at.c_str(), nullptr)) return ::GetLastError();
  const std::wstring substitute = L"\\??\\" + to, print = to;
  const size_t substituteBytes = substitute.size() * 2, printBytes = print.size() * 2;
  std::vector<uint8_t> buffer(8 + 8 + substituteBytes + 2 + printBytes + 2, 0);
  auto put16 = [&](size_t at16, size_t value) {
    buffer[at16] = uint8_t(value);
    buffer[at16 + 1] = uint8_t(value >> 8);
  };
  const uint32_t tag = 0xA0000003;
  for (int i = 0; i < 4; ++i) buffer[size_t(i)] = uint8_t(tag >> (8 * i));
  put16(4, buffer.size() - 8);        // ReparseDataLength
  put16(8, 0);                        // SubstituteNameOffset
  put16(10, substituteBytes);         // SubstituteNameLength
  put16(12, substituteBytes + 2);     // PrintNameOffset
  put16(14, printBytes);              // PrintNameLength
  std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
  std::memcpy(buffer.data() + 16 + substituteBytes + 2, print.data(), printBytes);
  HANDLE h = ::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD error = 0;
  if (h == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
  } else {
    DWORD returned = 0;
    if (!::DeviceIoControl(h, 0x000900A4 /* FSCTL_SET_REPARSE_POINT */, buffer.data(), DWORD(buffer.size()), nullptr,
                           0, &returned, nullptr))
      error = ::GetLastError();
    ::CloseHandle(h);
  }
  const DWORD a = ::GetFileAttributesW(at.c_str());
  if (error == 0 && (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT))) error = ERROR_NOT_SUPPORTED;
  if (error != 0) ::RemoveDirectoryW(at.c_str());
  return error;
}

std::string PathForPrograms(const std::string& windowsPath) { return windowsPath; }

bool PlaceRecorder(const std::string& windowsPath) {
  wchar_t self[MAX_PATH] = {};
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  // Keeps the backslash, so the file name can be appended directly: C:\t\a.exe becomes C:\t\.
  dir = dir.substr(0, dir.rfind(L'\\') + 1);
  return ::CopyFileW((dir + L"recorder.exe").c_str(), win32::Widen(windowsPath).c_str(), FALSE) != FALSE;
}

}  // namespace vt::test

namespace vt::test {

std::vector<uint8_t> TestAssembly(const std::string& name) {
  wchar_t self[MAX_PATH + 1] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  path = path.substr(0, path.rfind(L'\\')) + L"\\assemblies\\" + win32::Widen(name);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  std::vector<uint8_t> bytes;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  DWORD size = ::GetFileSize(file, nullptr), done = 0;
  bytes.resize(size);
  if (!::ReadFile(file, bytes.data(), size, &done, nullptr)) done = 0;
  // Cuts the buffer to what was really read. A failed read sets done to 0 and gives the same empty
  // result as a missing file.
  bytes.resize(done);
  ::CloseHandle(file);
  return bytes;
}

}  // namespace vt::test

