#include "platform/host/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/machine.h"

namespace vt::host {

using platform::ErrorCode;
using platform::RegType;
using platform::RegValue;
namespace err = platform::err;

RegNode* RegNode::Child(const std::string& childName) const {
  auto it = children.find(childName);
  return it == children.end() ? nullptr : it->second.get();
}

RegNode* RegNode::Find(const std::vector<std::string>& path) {
  RegNode* node = this;
  for (const auto& part : path) {
    node = node->Child(part);
    if (!node) return nullptr;
  }
  return node;
}

RegNode* RegNode::Create(const std::vector<std::string>& path) {
  RegNode* node = this;
  for (const auto& part : path) {
    RegNode* child = node->Child(part);
    if (!child) {
      auto fresh = std::make_unique<RegNode>();
      fresh->name = part;
      child = fresh.get();
      node->children.emplace(part, std::move(fresh));
    }
    node = child;
  }
  return node;
}

RegValue* RegNode::FindValue(const std::string& valueName) {
  for (auto& [name, value] : values)
    if (EqualNoCase(name, valueName)) return &value;
  return nullptr;
}

void RegNode::SetValue(const std::string& valueName, const RegValue& value) {
  if (RegValue* existing = FindValue(valueName)) *existing = value;
  else values.emplace_back(valueName, value);
}

bool RegNode::DeleteValue(const std::string& valueName) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualNoCase(it->first, valueName)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

std::unique_ptr<RegNode> RegNode::Clone() const {
  auto copy = std::make_unique<RegNode>();
  copy->name = name;
  copy->values = values;
  for (const auto& [key, child] : children) copy->children.emplace_hint(copy->children.end(), key, child->Clone());
  return copy;
}

std::vector<std::string> SplitKeyPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

namespace {

const char* kHex = "0123456789abcdef";

std::string QuoteString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string EscapeKeyName(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == '%' || c == ']' || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool UnescapeKeyName(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() + 0 || HexDigit(s[i + 1]) < 0 || HexDigit(s[i + 2]) < 0) return false;
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

// Reads a quoted string at `pos`; leaves `pos` after the closing quote.
bool ReadQuoted(const std::string& line, size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++pos >= line.size()) return false;
    switch (line[pos]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        if (pos + 2 >= line.size() || HexDigit(line[pos + 1]) < 0 || HexDigit(line[pos + 2]) < 0) return false;
        out += static_cast<char>(HexDigit(line[pos + 1]) * 16 + HexDigit(line[pos + 2]));
        pos += 2;
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || text[0] == '-' || v > max) return false;
  out = v;
  return true;
}

std::string FormatValue(const RegValue& v) {
  switch (v.type) {
    case RegType::String: return "sz:" + QuoteString(v.text);
    case RegType::ExpandString: return "expand:" + QuoteString(v.text);
    case RegType::Dword: return "dword:" + std::to_string(static_cast<uint32_t>(v.number));
    case RegType::Qword: return "qword:" + std::to_string(v.number);
    case RegType::MultiString: {
      std::string out = "multi:";
      for (size_t i = 0; i < v.lines.size(); ++i) {
        if (i) out += ',';
        out += QuoteString(v.lines[i]);
      }
      return out;
    }
    default: break;
  }
  // Binary, REG_NONE and every other type: the bytes as they are.
  std::string out = v.type == RegType::Binary ? "hex:"
                    : v.type == RegType::None ? "none:"
                                              : "hex(" + std::to_string(static_cast<uint32_t>(v.type)) + "):";
  for (size_t i = 0; i < v.bytes.size(); ++i) {
    if (i) out += ',';
    out += kHex[v.bytes[i] >> 4];
    out += kHex[v.bytes[i] & 15];
  }
  return out;
}

bool ParseHexBytes(const std::string& rest, std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < rest.size();) {
    if (i + 1 >= rest.size() || HexDigit(rest[i]) < 0 || HexDigit(rest[i + 1]) < 0) return false;
    bytes.push_back(static_cast<uint8_t>(HexDigit(rest[i]) * 16 + HexDigit(rest[i + 1])));
    i += 2;
    if (i < rest.size() && rest[i++] != ',') return false;
  }
  return true;
}

bool ParseValueData(const std::string& data, RegValue& v) {
  size_t colon = data.find(':');
  if (colon == std::string::npos) return false;
  std::string kind = data.substr(0, colon);
  std::string rest = data.substr(colon + 1);
  size_t pos = 0;
  if (kind == "sz" || kind == "expand") {
    v.type = kind == "sz" ? RegType::String : RegType::ExpandString;
    return ReadQuoted(rest, pos, v.text) && pos == rest.size();
  }
  if (kind == "dword" || kind == "qword") {
    v.type = kind == "dword" ? RegType::Dword : RegType::Qword;
    return ParseNumber(rest, kind == "dword" ? 0xFFFFFFFFull : ~0ull, v.number);
  }
  if (kind == "multi") {
    v.type = RegType::MultiString;
    while (pos < rest.size()) {
      std::string item;
      if (!ReadQuoted(rest, pos, item)) return false;
      v.lines.push_back(item);
      if (pos < rest.size() && rest[pos++] != ',') return false;
    }
    return true;
  }
  if (kind == "hex" || kind == "none") {
    v.type = kind == "hex" ? RegType::Binary : RegType::None;
    return ParseHexBytes(rest, v.bytes);
  }
  if (kind.size() > 5 && kind.compare(0, 4, "hex(") == 0 && kind.back() == ')') {
    uint64_t type = 0;
    if (!ParseNumber(kind.substr(4, kind.size() - 5), 0xFFFFFFFFull, type)) return false;
    v.type = static_cast<RegType>(type);
    // The types with a form of their own are written in it, never as bytes:
    // their data would be lost on the next write.
    switch (v.type) {
      case RegType::String:
      case RegType::ExpandString:
      case RegType::Dword:
      case RegType::MultiString:
      case RegType::Qword: return false;
      default: break;
    }
    return ParseHexBytes(rest, v.bytes);
  }
  return false;
}

void SerializeNode(const RegNode& node, const std::string& path, std::string& out) {
  if (!path.empty()) {
    out += "\n[" + path + "]\n";
    for (const auto& [name, value] : node.values) {
      out += name.empty() ? std::string("@") : QuoteString(name);
      out += '=';
      out += FormatValue(value);
      out += '\n';
    }
  }
  for (const auto& [key, child] : node.children) {
    std::string childPath = path.empty() ? EscapeKeyName(child->name) : path + "\\" + EscapeKeyName(child->name);
    SerializeNode(*child, childPath, out);
  }
}

struct LockFile {
  int fd = -1;
  explicit LockFile(const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~LockFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string SerializeRegistry(const RegNode& root) {
  std::string out = "; HKEY_LOCAL_MACHINE of a vtsetup machine\n";
  SerializeNode(root, "", out);
  return out;
}

bool ParseRegistry(const std::string& text, RegNode& root, std::string& error) {
  RegNode* current = nullptr;
  size_t lineNo = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') {
      if (end == text.size()) break;
      continue;
    }
    auto fail = [&](const char* why) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    if (line[0] == '[') {
      if (line.back() != ']') return fail("unterminated key");
      std::vector<std::string> parts;
      for (const auto& raw : SplitKeyPath(line.substr(1, line.size() - 2))) {
        std::string name;
        // A key name never holds a backslash: "%5C" would come back as two keys.
        if (!UnescapeKeyName(raw, name) || name.find('\\') != std::string::npos) return fail("bad key name escape");
        parts.push_back(name);
      }
      if (parts.empty()) return fail("empty key path");
      current = root.Create(parts);
    } else {
      if (!current) return fail("value outside a key");
      std::string name;
      size_t pos = 0;
      if (line[0] == '@') {
        pos = 1;
      } else if (!ReadQuoted(line, pos, name)) {
        return fail("bad value name");
      }
      if (pos >= line.size() || line[pos] != '=') return fail("missing '='");
      RegValue value;
      if (!ParseValueData(line.substr(pos + 1), value)) return fail("bad value data");
      current->SetValue(name, value);
    }
    if (end == text.size()) break;
  }
  return true;
}

RegistryStore::RegistryStore(std::string file, std::string lockFile)
    : file_(std::move(file)), lockFile_(std::move(lockFile)) {}

ErrorCode RegistryStore::LoadLocked(std::shared_ptr<const RegNode>& tree) {
  // The file's identity and time can repeat within one clock tick (a reused
  // inode, the same size), so the cache is checked against the content.
  std::string text;
  struct stat st {};
  bool exists = ::stat(file_.c_str(), &st) == 0;
  if (exists && !ReadWholeFile(file_, text)) return err::ReadFault;
  if (cache_ && text == cacheText_) {
    tree = cache_;
    return err::Success;
  }
  auto fresh = std::make_shared<RegNode>();
  std::string error;
  if (!ParseRegistry(text, *fresh, error)) {
    fprintf(stderr, "vtsetup: the registry %s is damaged (%s)\n", file_.c_str(), error.c_str());
    return err::InvalidData;
  }
  cache_ = fresh;
  cacheText_ = std::move(text);
  tree = cache_;
  return err::Success;
}

ErrorCode RegistryStore::Read(std::shared_ptr<const RegNode>& tree) {
  std::lock_guard<std::mutex> guard(mutex_);
  return LoadLocked(tree);
}

void RegistryStore::SweepLeftovers() {
  std::lock_guard<std::mutex> guard(mutex_);
  LockFile lock(lockFile_);
  if (lock.fd >= 0) host::SweepLeftovers(file_);
}

ErrorCode RegistryStore::Update(const std::function<ErrorCode(RegNode& root, bool& changed)>& change) {
  std::lock_guard<std::mutex> guard(mutex_);
  LockFile lock(lockFile_);
  if (lock.fd < 0) return err::AccessDenied;
  // Writers killed while writing leave their temporary files; every writer
  // holds this lock, so whoever holds it next clears them.
  host::SweepLeftovers(file_);
  // Under the lock the file cannot change; LoadLocked re-reads it when
  // another process wrote it since this one cached it.
  // When the file is still the one this process parsed last, a copy of
  // that tree is as fresh and far cheaper than parsing again.
  std::shared_ptr<const RegNode> current;
  ErrorCode loaded = LoadLocked(current);
  if (loaded != err::Success) return loaded;
  std::shared_ptr<RegNode> root = current->Clone();
  bool changed = false;
  ErrorCode result = change(*root, changed);
  if (result != err::Success || !changed) return result;
  std::string text = SerializeRegistry(*root);
  if (!WriteFileAtomically(file_, text)) return err::WriteFault;
  cache_ = root;
  cacheText_ = std::move(text);
  return err::Success;
}

}  // namespace vt::host
