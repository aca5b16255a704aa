// The machine hive of the registry through the Win32 registry calls. The
// default view is always the 32-bit one, so that the x86_64 build (the one
// the tests run) reads and writes where the shipping 32-bit program does.
#include <windows.h>

#include <vector>

#include "platform/win32/win32_services.h"

namespace vt::win32 {

using platform::ErrorCode;
using platform::RegType;
using platform::RegValue;
namespace err = platform::err;

namespace {

REGSAM ViewFlag(platform::RegView view) {
  return view == platform::RegView::Wide64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// A path without a single name: the hive itself.
bool NamesTheHive(const std::string& path) { return path.find_first_not_of('\\') == std::string::npos; }

// Deletes the sub-keys of `key` and everything below them, key by key,
// each opened in the view of `view`; the values of `key` stay.
LONG DeleteSubkeys(HKEY key, REGSAM view) {
  for (;;) {
    // Always the first sub-key: the ones before it are gone.
    wchar_t name[256];
    DWORD length = 256;
    LONG rc = ::RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    HKEY child = nullptr;
    rc = ::RegOpenKeyExW(key, name, 0, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | view, &child);
    if (rc != ERROR_SUCCESS) return rc;
    rc = DeleteSubkeys(child, view);
    ::RegCloseKey(child);
    if (rc != ERROR_SUCCESS) return rc;
    // Relative to a handle of the right view, RegDeleteKey stays in that view.
    rc = ::RegDeleteKeyW(key, name);
    if (rc != ERROR_SUCCESS) return rc;
  }
}

// UTF-16 text of registry string data: `bytes` may lack the terminating NUL
// or have an odd length; the text ends at the first NUL.
std::wstring WideFromData(const std::vector<uint8_t>& bytes) {
  std::wstring text(bytes.size() / 2, L'\0');
  if (!text.empty()) memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

void DecodeValue(DWORD type, const std::vector<uint8_t>& data, RegValue& value) {
  value = RegValue();
  value.type = static_cast<RegType>(type);
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text = WideFromData(data);
      size_t end = text.find(L'\0');
      if (end != std::wstring::npos) text.resize(end);
      value.text = Narrow(text);
      return;
    }
    case REG_MULTI_SZ: {
      // Each string ends with a NUL and one more NUL ends the list. Empty
      // strings inside the list are kept (the session manager's rename list
      // has them); an empty last string is the list's end.
      std::wstring text = WideFromData(data);
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find(L'\0', start);
        if (end == std::wstring::npos) end = text.size();
        value.lines.push_back(Narrow(std::wstring_view(text).substr(start, end - start)));
        start = end + 1;
      }
      if (!value.lines.empty() && value.lines.back().empty()) value.lines.pop_back();
      return;
    }
    case REG_DWORD:
      if (data.size() >= 4) {
        uint32_t n;
        memcpy(&n, data.data(), 4);
        value.number = n;
      }
      return;
    case REG_QWORD:
      if (data.size() >= 8) {
        uint64_t n;
        memcpy(&n, data.data(), 8);
        value.number = n;
      }
      return;
    default:
      value.bytes = data;
      return;
  }
}

std::vector<uint8_t> BytesOfWide(const std::wstring& text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  if (!bytes.empty()) memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> EncodeValue(const RegValue& value) {
  switch (value.type) {
    case RegType::String:
    case RegType::ExpandString: {
      std::wstring text = Widen(value.text);
      text.push_back(L'\0');
      return BytesOfWide(text);
    }
    case RegType::MultiString: {
      std::wstring text;
      for (const auto& line : value.lines) {
        text += Widen(line);
        text.push_back(L'\0');
      }
      text.push_back(L'\0');
      return BytesOfWide(text);
    }
    case RegType::Dword: {
      uint32_t n = static_cast<uint32_t>(value.number);
      std::vector<uint8_t> bytes(4);
      memcpy(bytes.data(), &n, 4);
      return bytes;
    }
    case RegType::Qword: {
      std::vector<uint8_t> bytes(8);
      memcpy(bytes.data(), &value.number, 8);
      return bytes;
    }
    default:
      return value.bytes;
  }
}

class Win32RegKey final : public platform::IRegKey {
 public:
  explicit Win32RegKey(HKEY key) : key_(key) {}
  ~Win32RegKey() override { ::RegCloseKey(key_); }

  ErrorCode QueryValue(const std::string& name, RegValue& value) override {
    std::wstring wname = Widen(name);
    std::vector<uint8_t> data(256);
    for (;;) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(data.size());
      LONG rc = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, data.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        // The value may grow between the calls; try again with what it needs now.
        data.resize(size > data.size() ? size : data.size() * 2);
        continue;
      }
      if (rc != ERROR_SUCCESS) return static_cast<ErrorCode>(rc);
      data.resize(size);
      DecodeValue(type, data, value);
      return err::Success;
    }
  }

  ErrorCode SetValue(const std::string& name, const RegValue& value) override {
    std::vector<uint8_t> data = EncodeValue(value);
    return static_cast<ErrorCode>(::RegSetValueExW(key_, Widen(name).c_str(), 0, static_cast<DWORD>(value.type),
                                                   data.empty() ? nullptr : data.data(),
                                                   static_cast<DWORD>(data.size())));
  }

  ErrorCode DeleteValue(const std::string& name) override {
    return static_cast<ErrorCode>(::RegDeleteValueW(key_, Widen(name).c_str()));
  }

  ErrorCode EnumSubkeys(std::vector<std::string>& names) override {
    names.clear();
    wchar_t buffer[256];  // key names are at most 255 characters
    for (DWORD index = 0;; ++index) {
      DWORD length = 256;
      LONG rc = ::RegEnumKeyExW(key_, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) return err::Success;
      if (rc != ERROR_SUCCESS) return static_cast<ErrorCode>(rc);
      names.push_back(Narrow(std::wstring_view(buffer, length)));
    }
  }

  ErrorCode EnumValues(std::vector<std::string>& names) override {
    names.clear();
    std::vector<wchar_t> buffer(16384);  // value names are at most 16383 characters
    for (DWORD index = 0;; ++index) {
      DWORD length = static_cast<DWORD>(buffer.size());
      LONG rc = ::RegEnumValueW(key_, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) return err::Success;
      if (rc != ERROR_SUCCESS) return static_cast<ErrorCode>(rc);
      names.push_back(Narrow(std::wstring_view(buffer.data(), length)));
    }
  }

 private:
  HKEY key_;
};

class Win32Registry final : public platform::IRegistry {
 public:
  ErrorCode OpenKey(const std::string& path, platform::RegAccess access, platform::RegView view,
                    std::unique_ptr<platform::IRegKey>& key) override {
    key.reset();
    REGSAM sam = (access == platform::RegAccess::ReadWrite ? KEY_READ | KEY_WRITE : KEY_READ) | ViewFlag(view);
    HKEY h = nullptr;
    LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0, sam, &h);
    if (rc != ERROR_SUCCESS) return static_cast<ErrorCode>(rc);
    key = std::make_unique<Win32RegKey>(h);
    return err::Success;
  }

  ErrorCode CreateKey(const std::string& path, platform::RegView view,
                      std::unique_ptr<platform::IRegKey>& key) override {
    key.reset();
    if (NamesTheHive(path)) return err::InvalidParameter;
    HKEY h = nullptr;
    LONG rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE | ViewFlag(view), nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<ErrorCode>(rc);
    key = std::make_unique<Win32RegKey>(h);
    return err::Success;
  }

  ErrorCode DeleteTree(const std::string& path, platform::RegView view) override {
    static const RegistryDeletion system = SystemRegistryDeletion();
    return DeleteTreeWith(system, path, view);
  }
};

}  // namespace

RegistryDeletion SystemRegistryDeletion() {
  // Looked up at run time: Windows XP has neither.
  RegistryDeletion functions;
  if (HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll")) {
    functions.deleteTree =
        reinterpret_cast<RegDeleteTreeFn>(reinterpret_cast<void*>(::GetProcAddress(advapi, "RegDeleteTreeW")));
    functions.deleteKeyEx =
        reinterpret_cast<RegDeleteKeyExFn>(reinterpret_cast<void*>(::GetProcAddress(advapi, "RegDeleteKeyExW")));
  }
  return functions;
}

ErrorCode DeleteTreeWith(const RegistryDeletion& functions, const std::string& path, platform::RegView view) {
  if (NamesTheHive(path)) return err::InvalidParameter;  // never the hive itself
  std::wstring wpath = Widen(path);
  REGSAM flag = ViewFlag(view);
  // Empty the key through a handle opened in the wanted view: RegDeleteTree's
  // own sub-key argument would not honour the view flag.
  HKEY h = nullptr;
  LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wpath.c_str(), 0,
                            DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | flag, &h);
  if (rc != ERROR_SUCCESS) return static_cast<ErrorCode>(rc);
  rc = functions.deleteTree ? functions.deleteTree(h, nullptr) : DeleteSubkeys(h, flag);
  ::RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return static_cast<ErrorCode>(rc);
  if (functions.deleteKeyEx)
    return static_cast<ErrorCode>(functions.deleteKeyEx(HKEY_LOCAL_MACHINE, wpath.c_str(), flag, 0));
  // Without RegDeleteKeyEx: the key by name relative to its parent opened in
  // the view (a system without it has a single view anyway).
  size_t cut = wpath.find_last_of(L'\\');
  std::wstring parentPath = cut == std::wstring::npos ? std::wstring() : wpath.substr(0, cut);
  std::wstring leaf = cut == std::wstring::npos ? wpath : wpath.substr(cut + 1);
  HKEY parent = HKEY_LOCAL_MACHINE;
  if (!parentPath.empty()) {
    rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | flag, &parent);
    if (rc != ERROR_SUCCESS) return static_cast<ErrorCode>(rc);
  }
  rc = ::RegDeleteKeyW(parent, leaf.c_str());
  if (parent != HKEY_LOCAL_MACHINE) ::RegCloseKey(parent);
  return static_cast<ErrorCode>(rc);
}

std::unique_ptr<platform::IRegistry> MakeRegistry() { return std::make_unique<Win32Registry>(); }

}  // namespace vt::win32
