/*
 * Turns Windows path text into a drive letter plus a list of clean names and back again, and
 * supplies the case-insensitive comparing, device-name and wildcard tests that go with such names.
 * Parsing is purely textual: nothing here touches a disk, and the current directory comes in as an
 * argument. Names are held as UTF-8, but case folding works on UTF-16 units: NextUnits decodes and
 * upper-cases one character at a time, and keys, comparison and wildcard matching are all built on
 * it, so they agree on which names are equal. The only shared data is the read-only upcase table.
 */
#include "platform/host/host_paths.h"

#include <algorithm>
#include <cctype>

#include "platform/common/utf.h"

namespace vt::host {

using platform::ErrorCode;
namespace err = platform::err;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends to whatever parts already holds, so a relative path resolves against a directory put
// there beforehand: {a, b} with "..\c" becomes {a, c}. A ".." with nothing left to remove is
// dropped, so a path cannot climb above the drive root.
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
  // The last name has no separator after it and would otherwise be lost.
  flush();
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && EqualNoCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

// A path written after "\\?\": "C:\a\b" exactly as written.
ErrorCode ParseLiteral(const std::string& path, WinPath& out) {
  if (StartsWithNoCase(path, "UNC\\") || EqualNoCase(path, "UNC")) return err::BadPathname;
  if (path.size() < 2 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':')
    return err::BadPathname;  // volume names and other object paths are not played
  WinPath result;
  result.literal = true;
  result.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  std::string rest = path.substr(2);
  // This form has no current directory to lean on, so "C:name" is refused, while a bare "C:"
  // passes with no parts.
  if (!rest.empty() && rest[0] != '\\') return err::InvalidName;
  size_t pos = rest.empty() ? 0 : 1;
  while (pos < rest.size()) {
    size_t end = rest.find('\\', pos);
    if (end == std::string::npos) end = rest.size();
    // A single trailing backslash ends the loop before it makes an empty name.
    std::string name = rest.substr(pos, end - pos);
    // Nothing is normalized in this form: dot names and doubled backslashes are errors instead of
    // being resolved, and a slash is not a separator.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return err::InvalidName;
    result.parts.push_back(name);
    pos = end + 1;
  }
  out = std::move(result);
  return err::Success;
}

// The UTF-16 code units of the next character of `s` at `i`, upper-cased;
// a byte that starts no UTF-8 sequence stands for itself (as 0xDC00 + byte,
// a unit no valid name holds).
size_t NextUnits(std::string_view s, size_t& i, char16_t units[2]) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    units[0] = static_cast<char16_t>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
    return 1;
  }
  size_t start = i;
  char32_t cp = utf::DecodeUtf8(s, i);
  // A replacement character that used up one byte marks a bad byte; a genuine U+FFFD in the text
  // takes three bytes and goes on as an ordinary character.
  if (cp == utf::kReplacement && i - start == 1) {
    units[0] = static_cast<char16_t>(0xDC00 + b);
    return 1;
  }
  if (cp >= 0x10000) {
    // Splits into a surrogate pair without changing case: U+1F600 leaves 0xF600, giving 0xD83D and
    // 0xDE00.
    cp -= 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
  }
  units[0] = UpcaseUnit(static_cast<char16_t>(cp));
  return 1;
}

std::u16string Key(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  char16_t units[2];
  for (size_t i = 0; i < s.size();) {
    size_t n = NextUnits(s, i, units);
    out.append(units, n);
  }
  return out;
}

}  // namespace

// Two names get the same key exactly when CompareNoCase returns 0 for them, since both take their
// units from NextUnits.
std::u16string NoCaseKey(std::string_view name) { return Key(name); }

bool LooksLikeWindowsPath(const std::string& text) {
  if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') return true;
  return text.find('\\') != std::string::npos;
}

// Sorts the input into prefixed, drive, double-separator and relative forms, and calls itself to
// parse the current directory where one is needed. On any error out keeps its old value. The
// wildcards * and ? pass the character check, so a search mask can be parsed too.
ErrorCode ParseWindowsPath(const std::string& input, const std::string& currentDirectory, WinPath& out) {
  std::string path = input;
  if (path.empty()) return err::PathNotFound;
  if (path.find('\0') != std::string::npos) return err::InvalidName;
  for (char c : path) {
    // Characters Windows never allows in a name (the colon only after a drive letter).
    if (c == '<' || c == '>' || c == '"' || c == '|' || (static_cast<unsigned char>(c) < 0x20)) return err::InvalidName;
  }
  // Must come before the test for two leading separators, which "\\?\" would also satisfy.
  // Returning from here also skips the trimming below, so literal names keep their trailing dots
  // and blanks.
  if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\??\\", 0) == 0) {
    std::string rest = path.substr(4);
    if (rest.size() > 2 && rest.find(':', 2) != std::string::npos) return err::InvalidName;
    return ParseLiteral(rest, out);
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
      // With current directory "C:\a", "C:x" becomes C:\a\x, but "D:x" starts at the root and
      // becomes D:\x. The absolute "C:\" passed on ends the recursion.
      if (ParseWindowsPath(currentDirectory, "C:\\", current) == err::Success && current.drive == result.drive)
        result.parts = current.parts;
    }
    SplitInto(rest, result.parts);
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return err::BadPathname;  // UNC shares do not exist on the machine
  } else {
    if (path.find(':') != std::string::npos) return err::InvalidName;
    WinPath current;
    // The call below passes an empty current directory, so a current directory that is itself
    // relative ends here with an error instead of recursing on.
    if (currentDirectory.empty() || currentDirectory == input) return err::PathNotFound;
    ErrorCode e = ParseWindowsPath(currentDirectory, "", current);
    if (e != err::Success) return e;
    result.drive = current.drive;
    // A leading separator keeps only the drive: from "C:\a", "\x" gives C:\x and "x" gives C:\a\x.
    if (!IsSeparator(path[0])) result.parts = current.parts;
    SplitInto(path, result.parts);
  }
  // Windows drops trailing dots and blanks of each name.
  for (auto& part : result.parts) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
  }
  // A name made only of dots and blanks, such as "...", is empty after the trimming and must not
  // stay as a part.
  std::vector<std::string> cleaned;
  for (auto& part : result.parts)
    if (!part.empty()) cleaned.push_back(part);
  result.parts = std::move(cleaned);
  out = std::move(result);
  return err::Success;
}

// No parts gives the root "C:\"; otherwise there is no trailing backslash. The literal flag is not
// written back as a prefix.
std::string FormatWindowsPath(const WinPath& path) {
  std::string out(1, path.drive);
  out += ":\\";
  for (size_t i = 0; i < path.parts.size(); ++i) {
    if (i) out += '\\';
    out += path.parts[i];
  }
  return out;
}

// An extension does not help: "nul.txt" counts as NUL.
bool IsDeviceName(const std::string& name) {
  // The name up to its first dot, without trailing blanks, decides.
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::string upper = UpperCase(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0))
    return upper[3] >= '1' && upper[3] <= '9';
  // COM and LPT with a superscript digit one, two or three.
  if (upper.size() == 5 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
    // A superscript digit takes two bytes in UTF-8, hence the length of five; "COM10" has that
    // length too and fails here.
    std::string tail = upper.substr(3);
    return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
  }
  return false;
}

// The binary search needs the table sorted by ascending unit. A unit without an entry stands for
// itself.
char16_t UpcaseUnit(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
  const UpcasePair* end = kUpcaseTable + kUpcaseTableSize;
  const UpcasePair* found =
      std::lower_bound(kUpcaseTable, end, unit, [](const UpcasePair& p, char16_t u) { return p.unit < u; });
  return found != end && found->unit == unit ? found->upper : unit;
}

// Gives the order of the two keys without building them. Since units are compared, not code
// points, U+1F600 (first unit 0xD83D) sorts before U+FFFD. A name that is a prefix of the other
// sorts first.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  char16_t ua[2], ub[2];
  size_t na = 0, nb = 0, ka = 0, kb = 0;  // units decoded and used of each side
  while (true) {
    if (ka == na) {
      if (i >= a.size()) na = ka = 0;
      else na = NextUnits(a, i, ua), ka = 0;
    }
    if (kb == nb) {
      if (j >= b.size()) nb = kb = 0;
      else nb = NextUnits(b, j, ub), kb = 0;
    }
    bool endA = na == 0, endB = nb == 0;
    if (endA || endB) return endA && endB ? 0 : endA ? -1 : 1;
    char16_t x = ua[ka++], y = ub[kb++];
    if (x != y) return x < y ? -1 : 1;
  }
}

std::string UpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b));
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = utf::DecodeUtf8(text, i);
    if (cp == utf::kReplacement && i - start == 1) {
      out.push_back(static_cast<char>(b));  // not UTF-8: kept as it is
      continue;
    }
    // Characters beyond 0xFFFF keep their case, as in NextUnits.
    if (cp < 0x10000) cp = UpcaseUnit(static_cast<char16_t>(cp));
    utf::AppendUtf8(out, cp);
  }
  return out;
}

// Bytes of 0x80 and above are left alone, so UTF-8 sequences stay intact.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

namespace {
// Expects zero-terminated text already folded by Key, because units are compared exactly. A ?
// takes one unit, so a surrogate pair needs two.
bool Glob(const char16_t* m, const char16_t* n) {
  // Iterative matcher with one backtrack point for the last "*".
  const char16_t* star = nullptr;
  const char16_t* resume = nullptr;
  while (*n) {
    if (*m == u'*') {
      star = m++;
      resume = n;
    } else if (*m == u'?' || (*m && *m == *n)) {
      ++m;
      ++n;
    } else if (star) {
      // Lets the last star swallow one more unit and retries: for *AB against AAB, B fails on the
      // second A, then the retry from there matches.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*m == u'*') ++m;
  // Stars left over can match nothing; any other rest of the mask means the name was too short.
  return *m == 0;
}
}  // namespace

bool MatchWildcard(const std::string& mask, const std::string& name) {
  if (mask == "*" || mask == "*.*") return true;
  std::u16string m = Key(mask), n = Key(name);
  if (Glob(m.c_str(), n.c_str())) return true;
  // "name.*" also matches a name without any extension.
  if (m.size() >= 2 && m.compare(m.size() - 2, 2, u".*") == 0 && n.find(u'.') == std::u16string::npos)
    return Glob(m.substr(0, m.size() - 2).c_str(), n.c_str());
  return false;
}

}  // namespace vt::host
