#include "platform/host/host_paths.h"

#include <cctype>

namespace vt::host {

using platform::ErrorCode;
namespace err = platform::err;

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void SplitInto(const std::string& text, std::vector<std::string>& parts) {
  std::string current;
  auto flush = [&]() {
    if (current.empty() || current == ".") {
    } else if (current == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(current);
    }
    current.clear();
  };
  for (char c : text) {
    if (IsSeparator(c)) flush();
    else current.push_back(c);
  }
  flush();
}

}  // namespace

bool LooksLikeWindowsPath(const std::string& text) {
  if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') return true;
  return text.find('\\') != std::string::npos;
}

ErrorCode ParseWindowsPath(const std::string& input, const std::string& currentDirectory, WinPath& out) {
  std::string path = input;
  if (path.empty()) return err::PathNotFound;
  if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\??\\", 0) == 0) path = path.substr(4);
  if (path.find('\0') != std::string::npos) return err::InvalidName;
  for (char c : path) {
    // Characters Windows never allows in a name (the colon only after a drive letter).
    if (c == '<' || c == '>' || c == '"' || c == '|' || (static_cast<unsigned char>(c) < 0x20)) return err::InvalidName;
  }
  WinPath result;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    result.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    std::string rest = path.substr(2);
    if (rest.find(':') != std::string::npos) return err::InvalidName;
    if (rest.empty() || !IsSeparator(rest[0])) {
      // "C:name" is relative to the drive's current directory; the machine
      // keeps one current directory, used when it is on that drive.
      WinPath current;
      if (ParseWindowsPath(currentDirectory, "C:\\", current) == err::Success && current.drive == result.drive)
        result.parts = current.parts;
    }
    SplitInto(rest, result.parts);
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return err::BadPathname;  // UNC shares do not exist on the machine
  } else {
    if (path.find(':') != std::string::npos) return err::InvalidName;
    WinPath current;
    if (currentDirectory.empty() || currentDirectory == input) return err::PathNotFound;
    ErrorCode e = ParseWindowsPath(currentDirectory, "", current);
    if (e != err::Success) return e;
    result.drive = current.drive;
    if (!IsSeparator(path[0])) result.parts = current.parts;
    SplitInto(path, result.parts);
  }
  // Windows drops trailing dots and blanks of each name.
  for (auto& part : result.parts) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
  }
  std::vector<std::string> cleaned;
  for (auto& part : result.parts)
    if (!part.empty()) cleaned.push_back(part);
  result.parts = std::move(cleaned);
  out = std::move(result);
  return err::Success;
}

std::string FormatWindowsPath(const WinPath& path) {
  std::string out(1, path.drive);
  out += ":\\";
  for (size_t i = 0; i < path.parts.size(); ++i) {
    if (i) out += '\\';
    out += path.parts[i];
  }
  return out;
}

std::string FoldCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

namespace {
bool Glob(const char* m, const char* n) {
  // Iterative matcher with one backtrack point for the last "*".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*m == '*') {
      star = m++;
      resume = n;
    } else if (*m == '?' || (*m && Lower(*m) == Lower(*n))) {
      ++m;
      ++n;
    } else if (star) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  return *m == 0;
}
}  // namespace

bool MatchWildcard(const std::string& mask, const std::string& name) {
  if (mask == "*" || mask == "*.*") return true;
  if (Glob(mask.c_str(), name.c_str())) return true;
  // "name.*" also matches a name without any extension.
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
    return Glob(mask.substr(0, mask.size() - 2).c_str(), name.c_str());
  return false;
}

}  // namespace vt::host
