#include "config/xml_values.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/path_names.h"
#include "base/text.h"

namespace vt::config {

namespace {

// Blanks and control characters (1..32) separate items of delimited text.
bool IsBlank(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

}  // namespace

namespace {

std::string TextOf(const pugi::xml_node& node, const char* name) {
  pugi::xml_node child = node.child(name);
  if (!child) return std::string();
  return child.text().get();
}

}  // namespace

pugi::xml_node Child(const pugi::xml_node& node, const ConfigName& name) { return node.child(name.name); }

pugi::xml_attribute Attribute(const pugi::xml_node& node, const ConfigName& name) {
  return node.attribute(name.name);
}

std::string ChildText(const pugi::xml_node& node, const ConfigName& name) { return TextOf(node, name.name); }

std::string AttributeText(const pugi::xml_node& node, const ConfigName& name) {
  return node.attribute(name.name).value();
}

bool AttributeFlag(const pugi::xml_node& node, const ConfigName& name) {
  return IsCaselessFlag(AttributeText(node, name));
}

std::string LocalizedText(const pugi::xml_node& node, const ConfigName& name, int32_t language) {
  std::string localizationName = std::string(name.name) + "Localization";
  pugi::xml_node localization = node.child(localizationName.c_str());
  if (localization) {
    std::string variant = "l" + std::to_string(language);
    std::string text = TextOf(localization, variant.c_str());
    if (!text.empty()) return text;
  }
  return TextOf(node, name.name);
}

bool IsFlag(const std::string& value) { return value == "true"; }

bool IsCaselessFlag(const std::string& value) { return SameText(value, "true"); }

bool StrictFlag(const pugi::xml_node& node, const ConfigName& name) {
  pugi::xml_attribute attribute = node.attribute(name.name);
  if (!attribute)
    throw TConfigError(Format("Attribute %s is missing", name.name));
  std::string value = attribute.value();
  if (SameText(value, "true")) return true;
  if (SameText(value, "false")) return false;
  // A number: non-zero is true. Only plain decimal notation is taken, so
  // words like "inf" or "nan" are not numbers here.
  bool numeric = !value.empty();
  for (char c : value)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      numeric = false;
  if (numeric) {
    char* end = nullptr;
    double number = std::strtod(value.c_str(), &end);
    if (end && *end == '\0' && end != value.c_str() && std::isfinite(number)) return number != 0.0;
  }
  throw TConfigError(Format("'%s' is not a valid boolean value for %s", value.c_str(), name.name));
}

int32_t StrictInteger(const std::string& value, const std::string& what) {
  int32_t number = 0;
  if (!ParseInt32(value, number))
    throw TConfigError(Format("'%s' is not a valid integer value for %s", value.c_str(), what.c_str()));
  return number;
}

std::vector<std::string> SplitList(const std::string& value, char delimiter) {
  std::vector<std::string> items;
  const size_t n = value.size();
  size_t p = 0;
  while (p < n && IsBlank(value[p])) ++p;
  while (p < n && value[p] != '\0') {
    std::string item;
    if (value[p] == '"') {
      // Quoted item: up to the closing quote, a doubled quote is one quote.
      ++p;
      while (p < n) {
        if (value[p] == '"') {
          if (p + 1 < n && value[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += value[p++];
      }
    } else {
      size_t start = p;
      while (p < n && !IsBlank(value[p]) && value[p] != delimiter && value[p] != '\0') ++p;
      item = value.substr(start, p - start);
    }
    items.push_back(std::move(item));
    while (p < n && IsBlank(value[p])) ++p;
    if (p < n && value[p] == delimiter) {
      if (p + 1 >= n) items.emplace_back();
      do {
        ++p;
      } while (p < n && IsBlank(value[p]));
    }
  }
  return items;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t p = 0;
  const size_t n = text.size();
  while (p < n) {
    size_t start = p;
    while (p < n && text[p] != '\r' && text[p] != '\n') ++p;
    lines.push_back(text.substr(start, p - start));
    if (p < n && text[p] == '\r') ++p;
    if (p < n && text[p] == '\n') ++p;
  }
  return lines;
}

std::string JoinList(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

namespace {

[[noreturn]] void Unsafe(const char* what, const std::string& value, const std::string& problem,
                         const pugi::xml_node& where) {
  std::string text = what;
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  throw TConfigError(text + " \"" + value + "\" is unsafe: " + problem, where ? where.offset_debug() : -1);
}

}  // namespace

pugi::xml_node ValueNode(const pugi::xml_node& node, const ConfigName& name) {
  pugi::xml_node child = Child(node, name);
  return child ? child : node;
}

void RequirePlainName(const std::string& value, const char* what, const pugi::xml_node& where, bool mayBeEmpty) {
  if (value.empty() && mayBeEmpty) return;
  const std::string problem = base::PlainNameProblem(value);
  if (!problem.empty()) Unsafe(what, value, problem, where);
}

void RequireRelativePath(const std::string& value, const char* what, const pugi::xml_node& where) {
  const std::string problem = base::RelativePathProblem(value);
  if (!problem.empty()) Unsafe(what, value, problem, where);
}

void RequireTemplateInside(const std::string& destTemplate, const char* what, const pugi::xml_node& where) {
  // Every macro goes, not only the one the destination is made with: what
  // is left can only hold more "..", never fewer.
  static const char* const kMacros[] = {"[VTASSEMBLY]", "[SLASSEMBLY]", "[WINRTASSEMBLY]", "[VTSRC]",
                                        "[VTSHAREDSRC]", "[VTSYS]",     "[WINSYS32]"};
  std::string rest = destTemplate;
  for (const char* macro : kMacros) {
    const std::string m = macro;
    for (size_t at; (at = rest.find(m)) != std::string::npos;) rest.erase(at, m.size());
  }
  if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
  const std::string problem = base::RelativePathProblem(rest);
  if (!problem.empty()) Unsafe(what, destTemplate, problem, where);
}

}  // namespace vt::config
