// The machine hive of the registry (HKEY_LOCAL_MACHINE), shaped like the Win32
// registry calls. Both backends keep these rules:
//
// Key paths are given without the hive and without a leading backslash
// (SOFTWARE\Vantrel). Key and value names compare as the registry compares
// them: upper-cased with the simple Unicode case mapping ("Ärger" is found
// as "ärger"); sub-keys enumerate in that order, values in creation order.
// The default view of every build is the one the shipping 32-bit program
// sees (on 64-bit Windows, SOFTWARE\X lives at SOFTWARE\Wow6432Node\X).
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

// A value's type and data. A value reads back as a Win32 reader gets it:
// String and ExpandString text ends at its first NUL; a NUL inside a line of
// a MultiString starts a new line, an empty line inside the list is kept and
// an empty last line ends it; a Dword keeps 32 bits. None, Binary and every
// other type (any number may stand in `type`) keep `bytes` as they are.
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
  // name is the key's default value. A key deleted since it was opened gives
  // KeyDeleted (1018) to every call.
  virtual ErrorCode QueryValue(const std::string& name, RegValue& value) = 0;
  // RegSetValueEx of any type, REG_NONE included; AccessDenied through a key
  // opened for reading.
  virtual ErrorCode SetValue(const std::string& name, const RegValue& value) = 0;
  // FileNotFound when the value does not exist.
  virtual ErrorCode DeleteValue(const std::string& name) = 0;
  // `names` is replaced by the names of the sub-keys or values.
  virtual ErrorCode EnumSubkeys(std::vector<std::string>& names) = 0;
  virtual ErrorCode EnumValues(std::vector<std::string>& names) = 0;
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // RegOpenKeyEx under HKEY_LOCAL_MACHINE: FileNotFound for a missing key;
  // AccessDenied for writing without the right to.
  virtual ErrorCode OpenKey(const std::string& path, RegAccess access, RegView view,
                            std::unique_ptr<IRegKey>& key) = 0;
  // RegCreateKeyEx: opens the key for reading and writing, creating missing
  // levels. An empty path (the hive itself) is InvalidParameter.
  virtual ErrorCode CreateKey(const std::string& path, RegView view, std::unique_ptr<IRegKey>& key) = 0;
  // Deletes the key with everything below it, in the given view: FileNotFound
  // for a missing key; an empty path (the hive itself) is InvalidParameter.
  // Works on every Windows the program runs on (RegDeleteTree where the
  // system has it, else key by key).
  virtual ErrorCode DeleteTree(const std::string& path, RegView view) = 0;
};

}  // namespace vt::platform
