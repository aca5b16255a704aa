// Windows path syntax for the host machine: parsing a path into a drive and
// its components (relative to a current directory), formatting it again, and
// the case-insensitive comparisons that Windows applies to names.
#pragma once
#include <string>
#include <vector>

#include "platform/errors.h"

namespace vt::host {

struct WinPath {
  char drive = 'C';                // upper-case drive letter
  std::vector<std::string> parts;  // components below the drive root, "." and ".." resolved
};

// Whether `text` is written as a Windows path rather than a host path: a drive
// letter with colon, a UNC or device prefix, or any backslash.
bool LooksLikeWindowsPath(const std::string& text);

// Parses an absolute ("C:\a"), drive-relative ("\a") or relative ("a\b") path;
// `currentDirectory` must be absolute. "/" separates like "\". UNC paths are
// not supported (BadPathname). The "\\?\" prefix is accepted.
platform::ErrorCode ParseWindowsPath(const std::string& path, const std::string& currentDirectory, WinPath& out);

// "C:\" for the root, "C:\a\b" otherwise.
std::string FormatWindowsPath(const WinPath& path);

// ASCII case folding, as the registry and the file system of the machine compare names.
std::string FoldCase(const std::string& text);
bool EqualNoCase(const std::string& a, const std::string& b);
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Windows wildcard matching of a file name ("*", "?", "*.*" matches every name,
// "name.*" also matches "name"), ignoring letter case.
bool MatchWildcard(const std::string& mask, const std::string& name);
bool HasWildcard(const std::string& text);

}  // namespace vt::host
