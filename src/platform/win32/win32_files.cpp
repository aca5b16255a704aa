// Files, directories and the shell's file services through the Win32 API.
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <propidl.h>
#include <propsys.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "platform/win32/system_libraries.h"
#include "platform/win32/win32_services.h"

namespace vt::win32 {

using platform::ErrorCode;
namespace err = platform::err;

namespace {

class Win32File final : public platform::IFile {
 public:
  explicit Win32File(HANDLE h) : handle_(h) {}
  ~Win32File() override { ::CloseHandle(handle_); }

  ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) override {
    DWORD n = 0;
    done = 0;
    if (!::ReadFile(handle_, buffer, size, &n, nullptr)) return LastErrorOr(err::ReadFault);
    done = n;
    return err::Success;
  }

  ErrorCode Write(const void* buffer, uint32_t size, uint32_t& done) override {
    DWORD n = 0;
    done = 0;
    if (!::WriteFile(handle_, buffer, size, &n, nullptr)) return LastErrorOr(err::WriteFault);
    done = n;
    return err::Success;
  }

  ErrorCode Seek(int64_t offset, platform::SeekOrigin origin, int64_t* newPosition) override {
    DWORD method = origin == platform::SeekOrigin::Begin     ? FILE_BEGIN
                   : origin == platform::SeekOrigin::Current ? FILE_CURRENT
                                                             : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(handle_, distance, &position, method)) return LastErrorOr(err::InvalidParameter);
    if (newPosition) *newPosition = position.QuadPart;
    return err::Success;
  }

  ErrorCode GetSize(int64_t& size) override {
    LARGE_INTEGER s;
    if (!::GetFileSizeEx(handle_, &s)) return LastErrorOr(err::InvalidHandle);
    size = s.QuadPart;
    return err::Success;
  }

  ErrorCode SetEnd() override {
    return ::SetEndOfFile(handle_) ? err::Success : LastErrorOr(err::WriteFault);
  }

  ErrorCode Flush() override {
    return ::FlushFileBuffers(handle_) ? err::Success : LastErrorOr(err::WriteFault);
  }

 private:
  HANDLE handle_;
};

// Text of a wide buffer filled by a call that reports its length loosely:
// cut at the first NUL.
std::string NarrowUpToNul(const wchar_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return Narrow(std::wstring_view(text, n));
}

int FolderId(platform::KnownFolder folder) {
  switch (folder) {
#ifdef _WIN64
    // The shipping program is 32-bit: its Program Files is the x86 one, and
    // the registry of this build is pinned to the 32-bit view to match.
    case platform::KnownFolder::ProgramFiles: return CSIDL_PROGRAM_FILESX86;
#else
    case platform::KnownFolder::ProgramFiles: return CSIDL_PROGRAM_FILES;
#endif
    case platform::KnownFolder::CommonPrograms: return CSIDL_COMMON_PROGRAMS;
    case platform::KnownFolder::System: return CSIDL_SYSTEM;
    case platform::KnownFolder::CommonDocuments: return CSIDL_COMMON_DOCUMENTS;
    case platform::KnownFolder::CommonAppData: return CSIDL_COMMON_APPDATA;
    case platform::KnownFolder::Windows: return CSIDL_WINDOWS;
  }
  return -1;
}

class Win32FileSystem final : public platform::IFileSystem {
 public:
  ErrorCode OpenFile(const std::string& path, platform::FileAccess access, uint32_t shareMode,
                     platform::FileDisposition disposition, std::unique_ptr<platform::IFile>& file) override {
    file.reset();
    DWORD desired = 0;
    if (static_cast<uint32_t>(access) & static_cast<uint32_t>(platform::FileAccess::Read)) desired |= GENERIC_READ;
    if (static_cast<uint32_t>(access) & static_cast<uint32_t>(platform::FileAccess::Write)) desired |= GENERIC_WRITE;
    DWORD creation = OPEN_EXISTING;
    switch (disposition) {
      case platform::FileDisposition::CreateNew: creation = CREATE_NEW; break;
      case platform::FileDisposition::CreateAlways: creation = CREATE_ALWAYS; break;
      case platform::FileDisposition::OpenExisting: creation = OPEN_EXISTING; break;
      case platform::FileDisposition::OpenAlways: creation = OPEN_ALWAYS; break;
      case platform::FileDisposition::TruncateExisting: creation = TRUNCATE_EXISTING; break;
    }
    // A new file is never made through a link that stands at its name: the
    // open of the reparse point itself fails for an existing entry.
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (creation == CREATE_NEW) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = ::CreateFileW(Widen(path).c_str(), desired, shareMode, nullptr, creation, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastErrorOr(err::FileNotFound);
    file = std::make_unique<Win32File>(h);
    return err::Success;
  }

  ErrorCode GetLinkCount(const std::string& path, uint32_t& count) override {
    count = 0;
    HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastErrorOr(err::FileNotFound);
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    const ErrorCode e = ok ? err::Success : LastErrorOr(err::AccessDenied);
    ::CloseHandle(h);
    if (ok) count = info.nNumberOfLinks;
    return e;
  }

  uint32_t GetAttributes(const std::string& path, ErrorCode* error) override {
    DWORD a = ::GetFileAttributesW(Widen(path).c_str());
    if (error) *error = a == INVALID_FILE_ATTRIBUTES ? LastErrorOr(err::FileNotFound) : err::Success;
    return a;
  }

  ErrorCode SetAttributes(const std::string& path, uint32_t attributes) override {
    return ::SetFileAttributesW(Widen(path).c_str(), attributes) ? err::Success : LastErrorOr(err::AccessDenied);
  }

  ErrorCode CreateDirectory(const std::string& path) override {
    return ::CreateDirectoryW(Widen(path).c_str(), nullptr) ? err::Success : LastErrorOr(err::PathNotFound);
  }

  ErrorCode RemoveDirectory(const std::string& path) override {
    return ::RemoveDirectoryW(Widen(path).c_str()) ? err::Success : LastErrorOr(err::PathNotFound);
  }

  ErrorCode DeleteFile(const std::string& path) override {
    return ::DeleteFileW(Widen(path).c_str()) ? err::Success : LastErrorOr(err::FileNotFound);
  }

  ErrorCode CopyFile(const std::string& source, const std::string& destination) override {
    return ::CopyFileExW(Widen(source).c_str(), Widen(destination).c_str(), nullptr, nullptr, nullptr, 0)
               ? err::Success
               : LastErrorOr(err::FileNotFound);
  }

  ErrorCode MoveFile(const std::string& source, const std::string& destination) override {
    return ::MoveFileExW(Widen(source).c_str(), Widen(destination).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)
               ? err::Success
               : LastErrorOr(err::FileNotFound);
  }

  ErrorCode MarkDeleteAtRestart(const std::string& path) override {
    return ::MoveFileExW(Widen(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? err::Success
                                                                                   : LastErrorOr(err::AccessDenied);
  }

  ErrorCode DeleteLink(const std::string& path) override {
    std::wstring wide = Widen(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorOr(err::FileNotFound);
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return err::NotAReparsePoint;
    // A link to a folder is a folder entry, a link to a file a file entry;
    // either call removes the link and never its target.
    BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str());
    return removed ? err::Success : LastErrorOr(err::AccessDenied);
  }

  ErrorCode FindFiles(const std::string& pattern, std::vector<platform::FindData>& entries) override {
    entries.clear();
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW(Widen(pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return LastErrorOr(err::FileNotFound);
    std::vector<platform::FindData> found;
    ErrorCode result = err::Success;
    do {
      platform::FindData entry;
      entry.name = NarrowUpToNul(data.cFileName, MAX_PATH);
      entry.attributes = data.dwFileAttributes;
      entry.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
      found.push_back(std::move(entry));
    } while (::FindNextFileW(h, &data));
    DWORD e = ::GetLastError();
    if (e != ERROR_NO_MORE_FILES && e != 0) result = e;
    ::FindClose(h);
    if (result == err::Success) entries = std::move(found);
    return result;
  }

  int ShellDelete(const std::string& path) override {
    // The shell takes a list of names, each ended by a NUL, the list ended by
    // one more NUL.
    std::wstring from = Widen(path);
    from.push_back(L'\0');
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op = {};
    op.hwnd = nullptr;
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.pTo = nullptr;
    op.fFlags = 0x214;  // silent, no confirmation, no confirmation to make folders
    return ::SHFileOperationW(&op);
  }

  ErrorCode GetKnownFolder(platform::KnownFolder folder, std::string& path) override {
    path.clear();
    wchar_t buffer[MAX_PATH + 1] = {};
    HRESULT hr = ::SHGetFolderPathW(nullptr, FolderId(folder), nullptr, SHGFP_TYPE_CURRENT, buffer);
    if (hr != S_OK) {
      // S_FALSE: the folder id is valid but the folder does not exist.
      return FAILED(hr) ? ErrorFromHresult(hr) : err::PathNotFound;
    }
    path = NarrowUpToNul(buffer, MAX_PATH);
    return err::Success;
  }

  ErrorCode GetTempDirectory(std::string& path) override {
    path.clear();
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return LastErrorOr(err::InsufficientBuffer);
    path = Narrow(std::wstring_view(buffer, n));
    return err::Success;
  }

  ErrorCode CreateTempFile(const std::string& directory, const std::string& prefix, std::string& path) override {
    path.clear();
    wchar_t buffer[MAX_PATH + 1] = {};
    if (::GetTempFileNameW(Widen(directory).c_str(), Widen(prefix).c_str(), 0, buffer) == 0)
      return LastErrorOr(err::PathNotFound);
    path = NarrowUpToNul(buffer, MAX_PATH);
    return err::Success;
  }

  ErrorCode FreeDiskBytes(const std::string& folder, uint64_t& freeBytes) override {
    freeBytes = 0;
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(Widen(folder).c_str(), &available, nullptr, nullptr))
      return LastErrorOr(err::PathNotFound);
    freeBytes = available.QuadPart;
    return err::Success;
  }

  ErrorCode GetCurrentDirectory(std::string& path) override {
    path.clear();
    DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return LastErrorOr(err::PathNotFound);
    std::wstring buffer(needed, L'\0');
    DWORD n = ::GetCurrentDirectoryW(needed, buffer.data());
    if (n == 0 || n >= needed) return LastErrorOr(err::InsufficientBuffer);
    buffer.resize(n);
    path = Narrow(buffer);
    return err::Success;
  }

  std::string GetVersionString(const std::string& path, const std::string& name) override {
    // version.dll is not a Known DLL everywhere: taken from the system folder.
    static const auto sizeOf =
        SystemFunctionAs<decltype(&::GetFileVersionInfoSizeW)>(L"version.dll", "GetFileVersionInfoSizeW");
    static const auto infoOf = SystemFunctionAs<decltype(&::GetFileVersionInfoW)>(L"version.dll", "GetFileVersionInfoW");
    static const auto query = SystemFunctionAs<decltype(&::VerQueryValueW)>(L"version.dll", "VerQueryValueW");
    if (!sizeOf || !infoOf || !query) return {};
    std::wstring file = Widen(path);
    DWORD ignored = 0;
    DWORD size = sizeOf(file.c_str(), &ignored);
    if (size == 0) return {};
    // One spare byte: some files' blocks are read a little past their stated size.
    std::vector<uint8_t> block(size + 1, 0);
    if (!infoOf(file.c_str(), 0, size, block.data())) return {};
    struct Translation {
      WORD language;
      WORD codePage;
    };
    void* found = nullptr;
    UINT length = 0;
    if (!query(block.data(), L"\\VarFileInfo\\Translation", &found, &length) || !found ||
        length < sizeof(Translation))
      return {};
    Translation first;
    memcpy(&first, found, sizeof first);
    wchar_t table[16];
    swprintf(table, 16, L"%04x%04x", first.language, first.codePage);
    std::wstring item = L"\\StringFileInfo\\" + std::wstring(table) + L"\\" + Widen(name);
    wchar_t* value = nullptr;
    length = 0;
    if (!query(block.data(), item.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
      return {};
    return NarrowUpToNul(value, length);
  }

  platform::ShellLinkResult SaveShellLink(const std::string& linkPath, const platform::ShellLink& link) override {
    using Stage = platform::ShellLinkResult::Stage;
    platform::ShellLinkResult result;
    IShellLinkW* shellLink = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&shellLink));
    if (FAILED(hr)) return {Stage::CreateObject, static_cast<int32_t>(hr)};
    shellLink->SetPath(Widen(link.target).c_str());
    shellLink->SetArguments(Widen(link.arguments).c_str());
    shellLink->SetWorkingDirectory(Widen(link.workingDirectory).c_str());
    if (!link.iconFile.empty()) shellLink->SetIconLocation(Widen(link.iconFile).c_str(), link.iconIndex);
    if (!link.appUserModelId.empty()) {
      IPropertyStore* store = nullptr;
      hr = shellLink->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
      if (FAILED(hr)) {
        shellLink->Release();
        return {Stage::PropertyStore, static_cast<int32_t>(hr)};
      }
      // System.AppUserModel.ID
      const PROPERTYKEY key = {{0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
      std::wstring identity = Widen(link.appUserModelId);
      PROPVARIANT value;
      ::PropVariantInit(&value);
      value.vt = VT_LPWSTR;
      value.pwszVal = static_cast<LPWSTR>(::CoTaskMemAlloc((identity.size() + 1) * sizeof(wchar_t)));
      if (value.pwszVal) {
        memcpy(value.pwszVal, identity.c_str(), (identity.size() + 1) * sizeof(wchar_t));
        // Without the commit the value never reaches the saved link.
        if (SUCCEEDED(store->SetValue(key, value))) store->Commit();
      }
      ::PropVariantClear(&value);
      store->Release();
    }
    IPersistFile* file = nullptr;
    hr = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (FAILED(hr)) {
      shellLink->Release();
      return {Stage::PersistFile, static_cast<int32_t>(hr)};
    }
    hr = file->Save(Widen(linkPath).c_str(), TRUE);
    if (FAILED(hr)) result = {Stage::Save, static_cast<int32_t>(hr)};
    file->Release();
    shellLink->Release();
    return result;
  }

  ErrorCode SetLocalizedName(const std::string& path, const std::string& module, int32_t resourceId) override {
    // Windows Vista and later; looked up at run time.
    using SetFn = HRESULT(WINAPI*)(PCWSTR, PCWSTR, int);
    auto set = reinterpret_cast<SetFn>(ShellFunction("SHSetLocalizedName"));
    if (!set) return err::ProcNotFound;
    HRESULT hr = set(Widen(path).c_str(), Widen(module).c_str(), resourceId);
    return SUCCEEDED(hr) ? err::Success : ErrorFromHresult(hr);
  }

  ErrorCode RemoveLocalizedName(const std::string& path) override {
    using RemoveFn = HRESULT(WINAPI*)(PCWSTR);
    auto remove = reinterpret_cast<RemoveFn>(ShellFunction("SHRemoveLocalizedName"));
    if (!remove) return err::ProcNotFound;
    HRESULT hr = remove(Widen(path).c_str());
    // A desktop.ini left without entries would keep its folder from being empty.
    std::wstring wide = Widen(path);
    size_t slash = wide.find_last_of(L"\\/");
    std::wstring ini = (slash == std::wstring::npos ? std::wstring() : wide.substr(0, slash + 1)) + L"desktop.ini";
    if (::GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES && !IniHasEntries(ini)) {
      ::SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(ini.c_str());
    }
    return SUCCEEDED(hr) ? err::Success : ErrorFromHresult(hr);
  }

 private:
  static void* ShellFunction(const char* name) {
    return SystemFunction(L"shell32.dll", name);
  }

  static bool IniHasEntries(const std::wstring& ini) {
    std::vector<wchar_t> names(32768, L'\0');
    DWORD n = ::GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()), ini.c_str());
    for (const wchar_t* name = names.data(); name < names.data() + n && *name; name += wcslen(name) + 1) {
      std::vector<wchar_t> keys(32768, L'\0');
      if (::GetPrivateProfileSectionW(name, keys.data(), static_cast<DWORD>(keys.size()), ini.c_str()) > 0)
        return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<platform::IFileSystem> MakeFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace vt::win32
