// Windows path syntax for the host machine: parsing a path into a drive and
// its components (relative to a current directory), formatting it again, and
// the comparisons of names that Windows applies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace vt::host {

struct WinPath {
  char drive = 'C';                // upper-case drive letter
  std::vector<std::string> parts;  // components below the drive root, "." and ".." resolved
  // Written after "\\?\" (or "\??\"): taken literally, never normalised, and
  // its last name is never a device.
  bool literal = false;
};

// Whether `text` is written as a Windows path rather than a host path: a drive
// letter with colon, a UNC or device prefix, or any backslash.
bool LooksLikeWindowsPath(const std::string& text);

// Parses an absolute ("C:\a"), drive-relative ("\a") or relative ("a\b") path;
// `currentDirectory` must be absolute. "/" separates like "\"; "." and ".."
// are resolved and trailing dots and blanks of names dropped. UNC paths are
// not supported (BadPathname), neither as "\\server\share" nor as
// "\\?\UNC\server\share". After "\\?\" a path is taken as written: only "\"
// separates, and "." or ".." names, a "/" or an empty name inside the path
// are InvalidName, as the file system refuses them.
platform::ErrorCode ParseWindowsPath(const std::string& path, const std::string& currentDirectory, WinPath& out);

// "C:\" for the root, "C:\a\b" otherwise.
std::string FormatWindowsPath(const WinPath& path);

// Whether a file name is one of the devices that Windows finds in every
// folder: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension and
// in any letter case ("nul", "aux.h", "Com1.txt").
bool IsDeviceName(const std::string& name);

// Names compare as NTFS and the registry compare them: every UTF-16 code unit
// is upper-cased (the simple Unicode mapping), then the code units are
// compared in order. Bytes that are not UTF-8 compare as themselves.
int CompareNoCase(std::string_view a, std::string_view b);
inline bool EqualNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return CompareNoCase(a, b) < 0; }
};
// The code units the comparisons above compare: two names are EqualNoCase
// exactly when their keys are equal.
std::u16string NoCaseKey(std::string_view name);
// The upper-case form of a name (UTF-8), as the comparisons above see it.
std::string UpperCase(std::string_view text);
// ASCII letters in lower case, for the tool's own words (settings, yes/no).
std::string LowerAscii(std::string_view text);

// Windows' upper case of one UTF-16 code unit.
char16_t UpcaseUnit(char16_t unit);

// Windows wildcard matching of a file name ("*", "?", "*.*" matches every name,
// "name.*" also matches "name"), ignoring letter case as names compare.
bool MatchWildcard(const std::string& mask, const std::string& name);
bool HasWildcard(const std::string& text);

// The table behind UpcaseUnit (upcase_table.cpp): non-ASCII code units and
// their upper case, sorted.
struct UpcasePair {
  char16_t unit, upper;
};
extern const UpcasePair kUpcaseTable[];
extern const size_t kUpcaseTableSize;

}  // namespace vt::host
