// The values of a configuration that become paths, and the names that would
// take those paths out of their folders: one table for the loader's tests
// and the builder's. A document carries every such value once, each on a
// line of its own; a case replaces one of them by a bad name.
#pragma once
#include <string>
#include <vector>

namespace vt::test {

struct PathValue {
  const char* placeholder;  // where it sits in UnsafeNamesDocument
  const char* good;         // the value of a loadable document
  bool relative;            // a relative path (else one plain name)
  bool required;            // an empty value is refused
  bool trimmed;             // the loader trims blanks off it
  const char* prefix;       // what the case's value is written behind
  bool namedWhole = false;  // the error names the prefix and the case's value (else the value alone)
};

inline const std::vector<PathValue>& PathValues() {
  static const std::vector<PathValue> values = {
      {"{BUNDLE}", "Components", false, true, false, ""},
      {"{DISPLAYVERSION}", "v15.2", false, false, false, ""},
      {"{MENUNAME}", "Vantrel Components", false, false, false, ""},
      {"{BUNDLEDEMOS}", "Demos", false, false, false, ""},
      {"{PRODUCT}", "Grid", false, true, false, ""},
      {"{LIBRARY}", "Data", false, true, false, ""},
      {"{DEMOS}", "GridDemos", false, false, false, ""},
      {"{CULTURES}", "de;zh-Hans", false, false, false, "de;"},
      {"{MENUFOLDER}", "Demos\\Tools", true, false, false, ""},
      {"{SHORTCUT}", "Grid Demo", false, false, true, ""},
      {"{COMPONENT}", "Grid", false, false, false, ""},
      {"{REGFILE}", "Bin\\Vantrel.Grid.dll", true, false, false, ""},
      {"{COPYSOURCE}", "Sources\\Grid\\..\\Shared", true, false, false, ""},
      {"{COPYDEST}", "[VTSRC]\\Shared", true, false, false, "[VTSRC]\\", true},
      {"{TOOLFILE}", "Setup\\GridTool.exe", true, false, false, ""},
  };
  return values;
}

// The document, with every placeholder still in it.
inline std::string UnsafeNamesTemplate() {
  return "<?xml version=\"1.0\"?>\n"
         "<Setup FileCount=\"1\" Language=\"1033\">\n"
         "<ProductInformation>\n"
         "<PublicName>{BUNDLE}</PublicName>\n"
         "<Version>15.2.5</Version>\n"
         "<DisplayVersion>{DISPLAYVERSION}</DisplayVersion>\n"
         "<RootMenuName>{MENUNAME}</RootMenuName>\n"
         "<DemosName>{BUNDLEDEMOS}</DemosName>\n"
         "<Suite>true</Suite>\n"
         "</ProductInformation>\n"
         "<CustomTools>\n"
         "<CustomTool Name=\"Tool\" File=\"{TOOLFILE}\" RegistryKey=\"SOFTWARE\\VantrelTool\" Exe=\"{File}\" />\n"
         "</CustomTools>\n"
         "<Products>\n"
         "<Product Name=\"{PRODUCT}\" AddToolBoxIcons=\"false\" ID=\"1\">\n"
         "<ProductInformation><PublicName>Vantrel Grid</PublicName>\n"
         "<DemosName>{DEMOS}</DemosName>\n"
         "</ProductInformation>\n"
         "<Registrations>\n"
         "<Registration RegistrationType=\"Assembly\" FileName=\"Bin\\Vantrel.Grid.dll\""
         " Locales=\"{CULTURES}\" />\n"
         "<Registration RegistrationType=\"Installer\" FileName=\"{REGFILE}\" />\n"
         "</Registrations>\n"
         "<Menu>\n"
         "<MenuItem Target=\"Grid\\Demos\\GridDemo.exe\" MenuFolder=\"{MENUFOLDER}\" />\n"
         "<MenuItem Target=\"Grid\\Demos\\GridDemo.exe\" DisplayName=\"{SHORTCUT}\" />\n"
         "</Menu>\n"
         "<Mapping>\n"
         "<CopyItem Source=\"System\\Vantrel.Registration.txt\" DestTemplate=\"[VTSYS]\" Component=\"{COMPONENT}\" />\n"
         "<CopyItem Source=\"{COPYSOURCE}\" DestTemplate=\"[VTSHAREDSRC]\" IsDirectory=\"true\" />\n"
         "<CopyItem Source=\"Sources\\Grid\" DestTemplate=\"{COPYDEST}\" IsDirectory=\"true\" />\n"
         "</Mapping>\n"
         "</Product>\n"
         "<Product Name=\"{LIBRARY}\" AddToolBoxIcons=\"false\" />\n"
         "</Products>\n"
         "<Eula>Licence for {ProductName}</Eula>\n"
         "</Setup>\n";
}

inline std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The document with `bad` as the value of `placeholder` (behind the value's
// prefix) and the good values everywhere else; `line` gets the line the bad
// value is on.
inline std::string UnsafeNamesDocument(const std::string& placeholder = "", const std::string& bad = "",
                                       int* line = nullptr) {
  std::string text = UnsafeNamesTemplate();
  for (const PathValue& value : PathValues()) {
    const size_t at = text.find(value.placeholder);
    if (at == std::string::npos) continue;
    const std::string with = placeholder == value.placeholder ? std::string(value.prefix) + bad : value.good;
    if (placeholder == value.placeholder && line) {
      *line = 1;
      for (size_t i = 0; i < at; ++i)
        if (text[i] == '\n') ++*line;
    }
    text.replace(at, std::string(value.placeholder).size(), XmlEscaped(with));
  }
  return text;
}

// Bad names: a label and the name. `relative` cases are parts of paths.
struct BadName {
  const char* label;
  std::string name;
};

inline const std::vector<BadName>& BadPlainNames() {
  static const std::vector<BadName> names = {
      {"parent folder", ".."},
      {"this folder", "."},
      {"separator", "..\\..\\Windows"},
      {"slash", "a/b"},
      {"drive", "C:"},
      {"drive and path", "C:\\Windows"},
      {"UNC", "\\\\server\\share"},
      {"device", "NUL"},
      {"device with extension", "com1.txt"},
      {"console device", "CONIN$"},
      {"printer device", "lpt9"},
      {"device before blanks", "AUX .log"},
      {"wildcard", "Grid*"},
      {"question mark", "Gr?d"},
      {"trailing dot", "Grid."},
      {"trailing blank", "Grid "},
      {"control character", std::string("Gr\x01id")},
      {"stream", "Grid:evil"},
  };
  return names;
}

inline const std::vector<BadName>& BadRelativePaths() {
  static const std::vector<BadName> names = {
      {"parent folder", "..\\Windows"},
      {"climbs out after going in", "Bin\\..\\..\\..\\Windows"},
      {"slashes climb out", "Bin/../../x"},
      {"rooted", "\\Windows\\x.dll"},
      {"drive", "C:\\Windows\\x.dll"},
      {"drive relative", "C:x.dll"},
      {"UNC", "\\\\server\\share\\x.dll"},
      {"device part", "Bin\\NUL"},
      {"device part with extension", "Bin\\con.dll"},
      {"wildcard part", "Bin\\*.dll"},
      {"trailing dot part", "Bin.\\x.dll"},
      {"trailing blank part", "Bin \\x.dll"},
      {"control character", std::string("Bin\\x\x02.dll")},
  };
  return names;
}

// Names that look odd and are plain names all the same.
inline const std::vector<std::string>& OddPlainNames() {
  static const std::vector<std::string> names = {"COM10", "CONSOLE", "nul_device", "a..b", "..Grid", ".config",
                                                 "Grid (x86)", "Über Grid", " Grid", "LPT", "COM0x"};
  return names;
}

}  // namespace vt::test
