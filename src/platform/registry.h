// The machine hive of the registry (HKEY_LOCAL_MACHINE), shaped like the Win32
// registry calls. Key paths are given without the hive and without a leading
// backslash ("SOFTWARE\\Vantrel"); names compare ignoring letter case.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace vt::platform {

// Which view of a 64-bit machine's registry a call sees.
enum class RegView {
  Default,  // what a 32-bit process gets by default (KEY_WOW64_32KEY)
  Wide64,   // the 64-bit view (KEY_WOW64_64KEY)
};

enum class RegType : uint32_t {
  None = 0,
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,        // REG_BINARY
  Dword = 4,         // REG_DWORD
  MultiString = 7,   // REG_MULTI_SZ
  Qword = 11,        // REG_QWORD
};

struct RegValue {
  RegType type = RegType::None;
  std::string text;                // String, ExpandString
  std::vector<std::string> lines;  // MultiString
  uint64_t number = 0;             // Dword, Qword
  std::vector<uint8_t> bytes;      // Binary

  static RegValue String(std::string s) { RegValue v; v.type = RegType::String; v.text = std::move(s); return v; }
  static RegValue Expand(std::string s) { RegValue v; v.type = RegType::ExpandString; v.text = std::move(s); return v; }
  static RegValue Dword(uint32_t n) { RegValue v; v.type = RegType::Dword; v.number = n; return v; }
  static RegValue Multi(std::vector<std::string> l) { RegValue v; v.type = RegType::MultiString; v.lines = std::move(l); return v; }
  static RegValue Binary(std::vector<uint8_t> b) { RegValue v; v.type = RegType::Binary; v.bytes = std::move(b); return v; }
};

enum class RegAccess { Read, ReadWrite };

class IRegKey {
 public:
  virtual ~IRegKey() = default;
  // RegQueryValueEx; FileNotFound when the value does not exist. The empty
  // name is the key's default value.
  virtual ErrorCode QueryValue(const std::string& name, RegValue& value) = 0;
  virtual ErrorCode SetValue(const std::string& name, const RegValue& value) = 0;
  virtual ErrorCode DeleteValue(const std::string& name) = 0;
  virtual ErrorCode EnumSubkeys(std::vector<std::string>& names) = 0;
  virtual ErrorCode EnumValues(std::vector<std::string>& names) = 0;
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // RegOpenKeyEx under HKEY_LOCAL_MACHINE.
  virtual ErrorCode OpenKey(const std::string& path, RegAccess access, RegView view,
                            std::unique_ptr<IRegKey>& key) = 0;
  // RegCreateKeyEx: opens the key for reading and writing, creating missing levels.
  virtual ErrorCode CreateKey(const std::string& path, RegView view, std::unique_ptr<IRegKey>& key) = 0;
  // RegDeleteTree of the key and everything below it, then the key itself.
  virtual ErrorCode DeleteTree(const std::string& path, RegView view) = 0;
};

}  // namespace vt::platform
