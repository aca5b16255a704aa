#include "base/path_names.h"

#include "base/text.h"

namespace vt::base {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The device names Windows opens whatever folder they are joined to.
bool IsDeviceName(std::string stem) {
  // Windows drops blanks before the extension: "NUL .txt" is the device too.
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = UpperCase(stem);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
    return true;
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
  const std::string number = stem.substr(3);
  // COM1 to COM9, and the superscript digits one to three that Windows also takes.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::string PlainNameProblem(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a folder itself, not a name in it";
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsSeparator(ch)) return "it holds a folder separator";
    if (ch == ':') return "it holds a drive or stream colon";
    if (c < 0x20 || c == 0x7F) return "it holds a control character";
    if (ch == '*' || ch == '?' || ch == '"' || ch == '<' || ch == '>' || ch == '|')
      return "it holds a wildcard or a character Windows does not allow in names";
  }
  if (name.back() == '.' || name.back() == ' ') return "it ends with a dot or a blank";
  if (IsDeviceName(name.substr(0, name.find('.')))) return "it is a device name";
  return {};
}

std::string RelativePathProblem(const std::string& path) {
  if (!path.empty() && IsSeparator(path[0])) return "it begins at a root, not inside its folder";
  if (path.find(':') != std::string::npos) return "it holds a drive or stream colon";
  int depth = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string component = path.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return "it leaves its folder";
    } else if (!component.empty() && component != ".") {
      const std::string problem = PlainNameProblem(component);
      if (!problem.empty()) return "its part \"" + component + "\" is unsafe: " + problem;
      ++depth;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace vt::base
