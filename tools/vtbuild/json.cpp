#include "json.h"

#include "platform/common/utf.h"

#include <cstdlib>
#include <stdexcept>

namespace vt::build {

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}

  Json ParseDocument() {
    Json value = ParseValue(0);
    SkipSpace();
    if (pos_ != s_.size()) Fail("text after the document");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("manifest: " + what + " at offset " + std::to_string(pos_));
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
  bool TakeWord(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(pos_, n, word) == 0) {
      pos_ += n;
      return true;
    }
    return false;
  }

  Json ParseValue(int depth) {
    if (depth > 64) Fail("nesting too deep");
    SkipSpace();
    if (pos_ >= s_.size()) Fail("unexpected end");
    Json v;
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind_ = Json::Kind::Object;
      if (Take('}')) return v;
      do {
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '"') Fail("expected a member name");
        std::string key = ParseString();
        Expect(':');
        v.members_[key] = ParseValue(depth + 1);
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++pos_;
      v.kind_ = Json::Kind::Array;
      if (Take(']')) return v;
      do {
        v.items_.push_back(ParseValue(depth + 1));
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
  size_t pos_ = 0;
};

Json Json::Parse(const std::string& text) { return JsonParser(text).ParseDocument(); }

bool Json::Has(const std::string& key) const { return kind_ == Kind::Object && members_.count(key) != 0; }

const Json& Json::operator[](const std::string& key) const {
  static const Json kNull;
  if (kind_ != Kind::Object) return kNull;
  auto it = members_.find(key);
  return it == members_.end() ? kNull : it->second;
}

const std::vector<Json>& Json::Items() const {
  if (kind_ != Kind::Array) throw std::runtime_error("manifest: an array was expected");
  return items_;
}

const std::map<std::string, Json>& Json::Members() const {
  if (kind_ != Kind::Object) throw std::runtime_error("manifest: an object was expected");
  return members_;
}

std::string Json::String() const {
  if (kind_ != Kind::String) throw std::runtime_error("manifest: a string was expected");
  return string_;
}

double Json::Number() const {
  if (kind_ != Kind::Number) throw std::runtime_error("manifest: a number was expected");
  return number_;
}

bool Json::Bool() const {
  if (kind_ != Kind::Bool) throw std::runtime_error("manifest: true or false was expected");
  return bool_;
}

std::string Json::String(const std::string& key, const std::string& fallback) const {
  return Has(key) ? (*this)[key].String() : fallback;
}

bool Json::Bool(const std::string& key, bool fallback) const { return Has(key) ? (*this)[key].Bool() : fallback; }

}  // namespace vt::build
