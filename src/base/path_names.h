// Names from outside (a configuration, a data file) that the setup turns
// into paths of the machine. An elevated setup that joined such a name to a
// folder unchecked would write or delete wherever the name points: "..\.."
// climbs out, "C:" or "\\server" starts somewhere else, "NUL" or "COM1" is a
// device, "*" matches other files, and a trailing dot or blank is dropped by
// Windows so that two different names land in one file.
#pragma once
#include <string>

namespace vt::base {

// Why `name` is not one plain folder or file name, or "" when it is one.
// A plain name is not empty and has no folder separator ("\" or "/"), no
// drive or stream colon, no control character, no wildcard or other
// character Windows refuses in names (* ? " < > |), is not "." or "..", does
// not end with a dot or a blank, and is no device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, CONIN$, CONOUT$ in any letter case, with or without an
// extension).
std::string PlainNameProblem(const std::string& name);

// Why the relative path `path` does not stay inside the folder it is joined
// to, or "" when it does. The path may not begin with a separator or hold a
// drive, UNC or stream prefix; after "." and ".." are resolved it must not
// leave its folder, and every other component must be a plain name (empty
// components, from doubled or trailing separators, are allowed). An empty
// path names the folder itself.
std::string RelativePathProblem(const std::string& path);

}  // namespace vt::base
