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

  // Throws std::runtime_error "SOURCE:LINE:COLUMN: what" on a syntax error.
  static Json Parse(const std::string& text, const std::string& source = "manifest");

  // Raises "SOURCE:LINE:COLUMN: PATH: what" for this value (a missing
  // member: where its object is, with the member's path).
  [[noreturn]] void Fail(const std::string& what) const;
  // Raises for the first member of this object whose key is not `known`.
  void CheckKeys(const std::vector<std::string>& known) const;
  const std::string& Path() const { return path_; }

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
  // Where the value (a member: its key) stands, and its key path such as
  // records[1].level.
  std::shared_ptr<const std::string> source_;
  int line_ = 0, column_ = 0;
  std::string path_;
  bool missing_ = false;
  mutable std::map<std::string, Json> absent_;  // what operator[] handed out for missing members
};

}  // namespace vt::build
