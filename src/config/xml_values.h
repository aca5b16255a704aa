// Reading values out of a configuration document. Every element and
// attribute of the setup configuration is read through one of these rules,
// so that defaults and conversions are the same wherever a value occurs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "config/config_schema.h"

namespace vt::config {

// A configuration that cannot be loaded: the bundle's load stops with it.
// `Offset` is where in the document text the faulty value is, when known
// (-1 otherwise): the builder turns it into a line number.
class TConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  TConfigError(const std::string& message, ptrdiff_t offset) : std::runtime_error(message), Offset(offset) {}
  ptrdiff_t Offset = -1;
};

// Every name is one of config_schema.h.
// The first child element `name` (empty node when missing).
pugi::xml_node Child(const pugi::xml_node& node, const ConfigName& name);
// The attribute `name` (empty attribute when missing).
pugi::xml_attribute Attribute(const pugi::xml_node& node, const ConfigName& name);
// Text: the text of the first child element `name`, empty when missing.
std::string ChildText(const pugi::xml_node& node, const ConfigName& name);
// Attribute: the attribute's value, empty when missing.
std::string AttributeText(const pugi::xml_node& node, const ConfigName& name);
// Caseless flag of an attribute: "true" in any letter case.
bool AttributeFlag(const pugi::xml_node& node, const ConfigName& name);
// Localised text: the child `name` + "Localization" / "l<language>" when it
// has text, else the text of the child `name` itself.
std::string LocalizedText(const pugi::xml_node& node, const ConfigName& name, int32_t language);

// Flag: exactly the lower-case word "true".
bool IsFlag(const std::string& value);
// Caseless flag.
bool IsCaselessFlag(const std::string& value);
// Strict flag of an attribute: present and "true"/"false" (any case) or a
// number (non-zero is true); anything else raises TConfigError.
bool StrictFlag(const pugi::xml_node& node, const ConfigName& name);
// Integer: a decimal number with optional sign; raises TConfigError otherwise.
// `what` names the value in the error message.
int32_t StrictInteger(const std::string& value, const std::string& what);

// Values that become paths. `what` names the value in the message
// ("the demos name"), `where` is the element the value was read from (its
// position goes with the error). Both raise TConfigError naming the value
// and the reason (base/path_names.h has the rules).
// The element a Text value of `node` comes from: its child `name`, or
// `node` itself when the child is missing.
pugi::xml_node ValueNode(const pugi::xml_node& node, const ConfigName& name);
// Plain name: one folder or file name; empty only when `mayBeEmpty`.
void RequirePlainName(const std::string& value, const char* what, const pugi::xml_node& where,
                      bool mayBeEmpty = true);
// Relative path: stays inside the folder it is joined to.
void RequireRelativePath(const std::string& value, const char* what, const pugi::xml_node& where);
// A destination template: what is left of it once its path macros are
// removed (and one leading "\" dropped, as the destination is joined) is a
// relative path.
void RequireTemplateInside(const std::string& destTemplate, const char* what, const pugi::xml_node& where);

// List: delimited text split at `delimiter` (blanks also separate, double
// quotes group, a trailing delimiter adds one empty item).
std::vector<std::string> SplitList(const std::string& value, char delimiter = ';');
// Lines: split at CR LF, CR or LF; a line break at the end adds no line.
std::vector<std::string> SplitLines(const std::string& text);
// The items joined with `separator`.
std::string JoinList(const std::vector<std::string>& items, const std::string& separator);

}  // namespace vt::config
