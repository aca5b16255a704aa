// A small JSON reader for build manifests: objects, arrays, strings (with
// \uXXXX escapes), numbers, booleans and null.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vt::build {

class Json {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  static Json Parse(const std::string& text);  // throws std::runtime_error with the position

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool Has(const std::string& key) const;
  const Json& operator[](const std::string& key) const;  // Null when missing
  const std::vector<Json>& Items() const;                // of an array
  const std::map<std::string, Json>& Members() const;    // of an object
  std::string String() const;
  double Number() const;
  bool Bool() const;

  // Convenience with defaults.
  std::string String(const std::string& key, const std::string& fallback) const;
  bool Bool(const std::string& key, bool fallback) const;

 private:
  friend class JsonParser;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<Json> items_;
  std::map<std::string, Json> members_;
};

}  // namespace vt::build
