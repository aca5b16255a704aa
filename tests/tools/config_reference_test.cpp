// The configuration reference (docs/configuration.md) names exactly the
// elements and attributes the loader reads, each under its element and with
// its kind. The loader's names come from the list its reading helpers take.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "config/config_schema.h"

namespace vt::config {
namespace {

using Entry = std::tuple<std::string, std::string, std::string>;  // element, name, kind

const char* KindWord(NameKind kind) {
  switch (kind) {
    case NameKind::Attribute: return "attribute";
    case NameKind::Element: return "element";
    case NameKind::LocalizedElement: return "localised element";
    case NameKind::Records: return "records";
    case NameKind::Ignored: return "ignored";
  }
  return "?";
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The rows of the element sections: "### `Element`" (or "### The document")
// followed by table rows "| `Name` | kind | ...".
std::set<Entry> ReferenceEntries(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::set<Entry> entries;
  std::string line, element;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSection = false;
    if (line.rfind("### ", 0) == 0) {
      inSection = true;
      const size_t open = line.find('`'), close = line.rfind('`');
      element = open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : "";
      continue;
    }
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Trim(cell));
    if (cells.size() < 2 || cells[0].size() < 3) continue;
    const std::string name = cells[0].substr(1, cells[0].size() - 2);
    const bool added = entries.insert({element, name, cells[1]}).second;
    EXPECT_TRUE(added) << "the reference names " << element << "/" << name << " twice";
  }
  return entries;
}

TEST(ConfigReference, NamesMatchTheLoader) {
  std::set<Entry> loader;
  for (const ConfigName* n : kConfigNames) loader.insert({n->owner, n->name, KindWord(n->kind)});
  ASSERT_EQ(loader.size(), kConfigNameCount) << "the loader's list names something twice";
  const std::set<Entry> reference = ReferenceEntries(std::string(VT_SOURCE_DIR) + "/docs/configuration.md");
  for (const Entry& e : loader) {
    EXPECT_TRUE(reference.count(e)) << "docs/configuration.md lacks " << std::get<2>(e) << " `" << std::get<1>(e)
                                    << "` of `" << std::get<0>(e) << "`";
  }
  for (const Entry& e : reference) {
    EXPECT_TRUE(loader.count(e)) << "docs/configuration.md names " << std::get<2>(e) << " `" << std::get<1>(e)
                                 << "` of `" << std::get<0>(e) << "`, which the loader does not know";
  }
  // Every element whose children are read has its own section.
  for (const ConfigName* n : kConfigNames) {
    if (*n->content == 0) continue;
    bool found = false;
    for (const Entry& e : reference) found = found || std::get<0>(e) == n->content;
    EXPECT_TRUE(found) << "docs/configuration.md has no section `" << n->content << "`";
  }
}

}  // namespace
}  // namespace vt::config
#endif
