#include "json.h"

#include "platform/common/utf.h"

#include <cstdlib>
#include <stdexcept>

namespace vt::build {

class JsonParser {
 public:
  // The text is held by reference and must outlive the parser. The source name goes into shared
  // storage, because the parsed values keep pointing to it after the parser is gone.
  JsonParser(const std::string& text, const std::string& source)
      : s_(text), source_(std::make_shared<const std::string>(source)) {}

  Json ParseDocument() {
    Json value = ParseValue(0, "", 0);
    SkipSpace();
    if (pos_ != s_.size()) Fail("text after the document");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    int line = 0, column = 0;
    Position(pos_, line, column);
    throw std::runtime_error(*source_ + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what);
  }

  void Position(size_t at, int& line, int& column) const {
    line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < at && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line, lineStart = i + 1;
    column = int(at - lineStart) + 1;
  }

  void Place(Json& v, size_t at, const std::string& path) {
    v.source_ = source_;
    Position(at, v.line_, v.column_);
    v.path_ = path;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }
  bool Take(char c) {
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected '") + c + "'");
  }
  // Skips no space itself: ParseValue has done so before the first call. compare() cuts the range
  // at the end of the text, so a word broken off there does not match.
  bool TakeWord(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(pos_, n, word) == 0) {
      pos_ += n;
      return true;
    }
    return false;
  }

  // `at` is where the value's key stands (0: the value itself).
  Json ParseValue(int depth, const std::string& path, size_t at) {
    // The document itself is depth 0, so 65 nested levels pass; the limit bounds the recursion.
    if (depth > 64) Fail("nesting too deep");
    SkipSpace();
    if (pos_ >= s_.size()) Fail("unexpected end");
    Json v;
    // Offset 0 can stand for "no key" because a key has at least an opening brace before it.
    Place(v, at ? at : pos_, path);
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind_ = Json::Kind::Object;
      if (Take('}')) return v;
      do {
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '"') Fail("expected a member name");
        const size_t keyAt = pos_;
        std::string key = ParseString();
        Expect(':');
        if (v.members_.count(key)) {
          // The cursor goes back to the repeated key because Fail reports the place where the
          // cursor stands, which is already behind the colon.
          pos_ = keyAt;
          Fail("the key \"" + key + "\" is given twice");
        }
        v.members_[key] = ParseValue(depth + 1, path.empty() ? key : path + "." + key, keyAt);
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++pos_;
      v.kind_ = Json::Kind::Array;
      if (Take(']')) return v;
      do {
        v.items_.push_back(ParseValue(depth + 1, path + "[" + std::to_string(v.items_.size()) + "]", 0));
      } while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind_ = Json::Kind::String;
      v.string_ = ParseString();
    } else if (TakeWord("true")) {
      v.kind_ = Json::Kind::Bool;
      v.bool_ = true;
    } else if (TakeWord("false")) {
      v.kind_ = Json::Kind::Bool;
    } else if (TakeWord("null")) {
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const char* begin = s_.c_str() + pos_;
      char* end = nullptr;
      v.kind_ = Json::Kind::Number;
      v.number_ = std::strtod(begin, &end);
      if (end == begin) Fail("bad number");
      pos_ += size_t(end - begin);
    } else {
      Fail("unexpected character");
    }
    return v;
  }



  uint32_t Hex4() {
    if (pos_ + 4 > s_.size()) Fail("bad \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
      else Fail("bad \\u escape");
    }
    return v;
  }

  std::string ParseString() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) Fail("unterminated string");
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) Fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = Hex4();
          // A character above U+FFFF comes as two escapes holding 10 bits each. For D83D and DE00
          // this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as one UTF-8
          // sequence.
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf::AppendUtf8(out, cp);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }

  const std::string& s_;
  std::shared_ptr<const std::string> source_;
  size_t pos_ = 0;
};

Json Json::Parse(const std::string& text, const std::string& source) {
  // An editor's UTF-8 byte-order mark is no part of the document.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    const std::string rest = text.substr(3);
    return JsonParser(rest, source).ParseDocument();
  }
  return JsonParser(text, source).ParseDocument();
}

void Json::Fail(const std::string& what) const {
  std::string where = (source_ ? *source_ : std::string("manifest")) + ":" + std::to_string(line_) + ":" +
                      std::to_string(column_) + ": ";
  if (!path_.empty()) where += path_ + ": ";
  throw std::runtime_error(where + (missing_ ? "is missing (" + what + ")" : what));
}

// Members are visited in the order of the map, so with several unknown keys the alphabetically
// first is reported, not the first in the text. Calling this on a missing or non-object value
// fails in Members().
void Json::CheckKeys(const std::vector<std::string>& known) const {
  for (const auto& [key, value] : Members()) {
    bool found = false;
    for (const std::string& k : known) found = found || k == key;
    if (found) continue;
    std::string list;
    for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
    Json at = value;
    at.missing_ = false;
    at.Fail("unknown key \"" + key + "\" (known here: " + list + ")");
  }
}

bool Json::Has(const std::string& key) const { return kind_ == Kind::Object && members_.count(key) != 0; }

const Json& Json::operator[](const std::string& key) const {
  if (kind_ == Kind::Object) {
    auto it = members_.find(key);
    if (it != members_.end()) return it->second;
  }
  // A missing member: a null value that tells where it was looked for.
  auto it = absent_.find(key);
  // The cache owns the value behind the returned reference, which stays good as long as this
  // object does, since map nodes do not move. A lookup on a const Json can therefore write to it,
  // which matters if threads share one.
  if (it == absent_.end()) {
    Json missing;
    missing.source_ = source_;
    missing.line_ = line_;
    missing.column_ = column_;
    missing.path_ = path_.empty() ? key : path_ + "." + key;
    missing.missing_ = true;
    it = absent_.emplace(key, std::move(missing)).first;
  }
  return it->second;
}

const std::vector<Json>& Json::Items() const {
  if (kind_ != Kind::Array) Fail("an array was expected");
  return items_;
}

const std::map<std::string, Json>& Json::Members() const {
  if (kind_ != Kind::Object) Fail("an object was expected");
  return members_;
}

std::string Json::String() const {
  if (kind_ != Kind::String) Fail("a string was expected");
  return string_;
}

double Json::Number() const {
  if (kind_ != Kind::Number) Fail("a number was expected");
  return number_;
}

bool Json::Bool() const {
  if (kind_ != Kind::Bool) Fail("true or false was expected");
  return bool_;
}

// The fallback stands in only for an absent key: a member given as null, or with another kind,
// raises an error instead.
std::string Json::String(const std::string& key, const std::string& fallback) const {
  return Has(key) ? (*this)[key].String() : fallback;
}

bool Json::Bool(const std::string& key, bool fallback) const { return Has(key) ? (*this)[key].Bool() : fallback; }

}  // namespace vt::build
