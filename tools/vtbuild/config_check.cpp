#include "config_check.h"

#include <pugixml.hpp>

#include <cstdio>
#include <set>
#include <stdexcept>

#include "config/bundle.h"
#include "config/config_schema.h"
#include "config/xml_values.h"
#include "platform/platform.h"

namespace vt::build {

namespace {

// The builder runs the program's loader without a machine: the loader asks
// the system only for the time stamps of its trace lines (and the user's
// language, which the check always gives it), so the rest is never called.
class LoaderSystem : public platform::ISystem {
 public:
  std::string ProgramPath() override { return {}; }
  std::vector<std::string> Arguments() override { return {}; }
  void ShowMessage(const std::string&, const std::string&, platform::MessageIcon) override {}
  platform::AdminCheck CheckAdministrators() override { return {}; }
  platform::ErrorCode InitializeCom() override { return 0; }
  void UninitializeCom() override {}
  std::string LocalTimestamp() override { return "00:00:00.000"; }
  std::string FormatNumber(double value, int decimals) override {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
  }
  uint16_t UserUiLanguage() override { return 1033; }
  uint32_t UserLocale() override { return 1033; }
  uint32_t AnsiCodePage() override { return 1252; }
  std::string AnsiToUtf8(const std::string& ansi) override { return ansi; }
  std::string Utf8ToAnsi(const std::string& utf8) override { return utf8; }
  platform::OsVersion GetOsVersion() override { return {}; }
  platform::Wow64Check CheckWow64() override { return {}; }
  uint64_t TickCount() override { return 0; }
  void Sleep(uint32_t) override {}
  std::string ErrorText(platform::ErrorCode code) override { return "error " + std::to_string(code); }
  platform::ErrorCode RunProgram(const std::string&, const std::string&, uint32_t&) override { return 1; }
  platform::ErrorCode StartProcess(const std::string&, const std::string&, platform::ProcessOutput, bool&,
                                   std::unique_ptr<platform::IProcess>&) override {
    return 1;
  }
  std::string DecodeConsoleOutput(std::string& bytes, bool) override {
    std::string text;
    text.swap(bytes);
    return text;
  }
  void OpenWithShell(const std::string&) override {}
  uint32_t CurrentProcessId() override { return 0; }
  std::vector<platform::ProcessEntry> ListProcesses() override { return {}; }
  platform::ErrorCode ListModules(uint32_t, std::vector<platform::ModuleEntry>&) override { return 1; }
  std::vector<uint32_t> InteractiveProcesses() override { return {}; }
  platform::ErrorCode ProcessImagePath(uint32_t, std::string&) override { return 1; }
};

void EnsureSystem() {
  if (platform::Get().system) return;
  static LoaderSystem system;
  platform::Services services = platform::Get();
  services.system = &system;
  platform::Install(services);
}

using config::ConfigName;
using config::NameKind;

const ConfigName* Find(const std::string& owner, const std::string& name, bool attribute) {
  for (const ConfigName* n : config::kConfigNames) {
    if (owner == n->owner && name == n->name && (n->kind == NameKind::Attribute) == attribute) return n;
  }
  return nullptr;
}

// The localised element of `owner` that `name` is the Localization sibling of.
const ConfigName* LocalizationOf(const std::string& owner, const std::string& name) {
  const std::string suffix = "Localization";
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return nullptr;
  const ConfigName* n = Find(owner, name.substr(0, name.size() - suffix.size()), false);
  return n && n->kind == NameKind::LocalizedElement ? n : nullptr;
}

class Checker {
 public:
  Checker(const std::string& text, const ConfigCheck& check) : text_(text), check_(check) {}

  void Problem(ptrdiff_t offset, const std::string& what, bool relaxable) {
    std::string line = check_.source + ":" + LineColumn(offset) + ": " + what;
    if (relaxable && check_.relaxed) {
      warnings.push_back(line);
    } else {
      errors.push_back(line);
    }
  }

  std::string LineColumn(ptrdiff_t offset, bool column = false) const {
    int line = 1;
    size_t start = 0;
    for (size_t i = 0; offset >= 0 && i < size_t(offset) && i < text_.size(); ++i)
      if (text_[i] == '\n') ++line, start = i + 1;
    std::string out = std::to_string(line);
    if (column) out += ":" + std::to_string(size_t(offset) - start + 1);
    return out;
  }

  // The element `e`, read as `owner` (a section of config_schema.h).
  void Walk(const pugi::xml_node& e, const std::string& owner) {
    for (pugi::xml_attribute a : e.attributes()) {
      const std::string name = a.name();
      if (name.rfind("xmlns", 0) == 0 || name.rfind("xsi:", 0) == 0) continue;
      if (!Find(owner, name, true))
        Problem(e.offset_debug(), "unknown attribute " + name + " of <" + e.name() + ">", true);
    }
    for (pugi::xml_node child : e.children()) {
      if (child.type() != pugi::node_element) continue;
      const std::string name = child.name();
      const ConfigName* n = Find(owner, name, false);
      if (!n && LocalizationOf(owner, name)) {
        for (pugi::xml_node variant : child.children()) {
          const std::string v = variant.name();
          if (variant.type() == pugi::node_element &&
              (v.size() < 2 || v[0] != 'l' || v.find_first_not_of("0123456789", 1) != std::string::npos))
            Problem(variant.offset_debug(), "<" + v + "> in <" + name + "> is not a language (l1033, l1031, ...)", true);
        }
        continue;
      }
      if (!n) {
        Problem(child.offset_debug(), "unknown element <" + name + "> in <" + e.name() + ">", true);
        continue;
      }
      switch (n->kind) {
        case NameKind::Ignored: break;
        case NameKind::Records:
          for (pugi::xml_node record : child.children())
            if (record.type() == pugi::node_element) Walk(record, n->content);
          break;
        default:
          if (*n->content) {
            Walk(child, n->content);
          } else {
            for (pugi::xml_node inner : child.children())
              if (inner.type() == pugi::node_element)
                Problem(inner.offset_debug(), "<" + name + "> holds text, not the element <" + inner.name() + ">", true);
            for (pugi::xml_attribute a : child.attributes())
              Problem(child.offset_debug(), "unknown attribute " + std::string(a.name()) + " of <" + name + ">", true);
          }
      }
    }
  }

  void SubProducts(const pugi::xml_node& products) {
    std::set<std::string> names;
    for (pugi::xml_node p : products.children())
      if (p.type() == pugi::node_element) names.insert(config::AttributeText(p, config::names::Product_Name));
    for (pugi::xml_node p : products.children()) {
      if (p.type() != pugi::node_element) continue;
      for (pugi::xml_node sub : config::Child(p, config::names::Product_SubProducts).children()) {
        if (sub.type() != pugi::node_element) continue;
        const std::string name = config::AttributeText(sub, config::names::SubProduct_Name);
        if (!name.empty() && !names.count(name))
          Problem(sub.offset_debug(), "the sub-product " + name + " of " +
                                          config::AttributeText(p, config::names::Product_Name) +
                                          " names no product of this configuration", true);
      }
    }
  }

  std::vector<std::string> errors, warnings;

 private:
  const std::string& text_;
  const ConfigCheck& check_;
};

}  // namespace

std::string CheckConfiguration(const std::string& text, const ConfigCheck& check, std::vector<std::string>& warnings) {
  Checker checker(text, check);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed)
    throw std::runtime_error(check.source + ":" + checker.LineColumn(parsed.offset, true) + ": " +
                             parsed.description());
  pugi::xml_node setup = config::Child(document, config::names::Setup);
  if (!setup) throw std::runtime_error(check.source + ": the root element is not <Setup>");
  checker.Walk(setup, "Setup");
  checker.SubProducts(config::Child(setup, config::names::Setup_Products));

  std::string packed = text;
  pugi::xml_attribute fileCount = config::Attribute(setup, config::names::Setup_FileCount);
  if (fileCount && check.archiveFiles >= 0 && std::string(fileCount.value()) != std::to_string(check.archiveFiles)) {
    checker.Problem(setup.offset_debug(),
                    "FileCount=\"" + std::string(fileCount.value()) + "\" but the bundle's archive holds " +
                        std::to_string(check.archiveFiles) + " files",
                    true);
  }
  if (!fileCount && check.archiveFiles >= 0 && check.fileCountFixed) {
    checker.warnings.push_back(check.source + ":" + checker.LineColumn(setup.offset_debug()) +
                               ": FileCount is missing; the bundle's archive holds " +
                               std::to_string(check.archiveFiles) +
                               " files (it cannot be written in: the archive was made with this text's password)");
  } else if (!fileCount && check.archiveFiles >= 0) {
    // Written right after the root's name (where the element's offset points),
    // the rest of the text unchanged; the loader below reads the text packed.
    const size_t at = size_t(setup.offset_debug()) + std::string(config::names::Setup.name).size();
    packed.insert(at, " FileCount=\"" + std::to_string(check.archiveFiles) + "\"");
    if (!document.load_buffer(packed.data(), packed.size()) ||
        !(setup = config::Child(document, config::names::Setup)))
      throw std::logic_error(check.source + ": FileCount could not be written in");
  }
  // The program's own loader on the document: what stops it stops the build.
  // The language only picks localised texts; without one the check reads
  // them as the program does on an English system.
  if (!config::Attribute(setup, config::names::Setup_Language))
    setup.append_attribute(config::names::Setup_Language.name) = "1033";
  if (checker.errors.empty()) {
    EnsureSystem();
    try {
      config::TBundle bundle(nullptr, nullptr);
      if (!bundle.LoadConfiguration(document))
        checker.errors.push_back(check.source + ": the licence agreement text <Eula> is empty");
    } catch (const config::TConfigError& e) {
      // A value the loader can place (an unsafe name) is reported at its line.
      checker.errors.push_back(check.source + (e.Offset >= 0 ? ":" + checker.LineColumn(e.Offset) : std::string()) +
                               ": the setup program cannot load it: " + e.what());
    } catch (const std::exception& e) {
      checker.errors.push_back(check.source + ": the setup program cannot load it: " + e.what());
    }
  }
  warnings.insert(warnings.end(), checker.warnings.begin(), checker.warnings.end());
  if (!checker.errors.empty()) {
    std::string all;
    for (const std::string& e : checker.errors) all += (all.empty() ? "" : "\n") + e;
    throw std::runtime_error(all);
  }
  return packed;
}

}  // namespace vt::build
