/*
 * Checks a bundle's XML configuration before it is packed and returns the text to pack, into which
 * a missing FileCount may have been written. CheckConfiguration rejects unusable encodings, parses
 * the text and runs one Checker over it: names are compared with the schema table, then values and
 * archive paths are tested, and last the program's own loader builds a bundle from the same
 * document. Problems gather in two lists, so one run reports many of them; errors are finally
 * thrown as one message, warnings go to the caller. The archive index must be built before the
 * values are tested. SummarizeConfiguration takes a shorter path that only parses, loads and
 * summarizes.
 */
#include "config_check.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

#include "config/bundle.h"
#include "config/config_schema.h"
#include "config/xml_values.h"
#include "platform/common/cli_metadata.h"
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
  // A constant keeps the loader's trace lines identical from one run to the next.
  std::string LocalTimestamp() override { return "00:00:00.000"; }
  std::string FormatNumber(double value, int decimals) override {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
  }
  // 1033 is the Windows language identifier of US English, the same value the check gives as
  // Language when the configuration sets none.
  uint16_t UserUiLanguage() override { return 1033; }
  uint32_t UserLocale() override { return 1033; }
  uint32_t AnsiCodePage() override { return 1252; }
  // Text passes through unchanged in both directions, which equals a real conversion as long as
  // the text is ASCII.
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
  // The swap hands over all the bytes and leaves the caller's buffer empty, so a second call
  // cannot return the same output again.
  std::string DecodeConsoleOutput(std::string& bytes, bool) override {
    std::string text;
    text.swap(bytes);
    return text;
  }
  void OpenWithShell(const std::string&) override {}
  platform::DesktopStart OpenAsDesktopUser(const std::string&) override { return {}; }
  uint32_t CurrentProcessId() override { return 0; }
  std::vector<platform::ProcessEntry> ListProcesses() override { return {}; }
  platform::ErrorCode ListModules(uint32_t, std::vector<platform::ModuleEntry>&) override { return 1; }
  std::vector<uint32_t> InteractiveProcesses() override { return {}; }
  platform::ErrorCode ProcessImagePath(uint32_t, std::string&) override { return 1; }
};

// Installs the minimal system only when the process has none, so one that is already installed
// stays in use. The current services are copied first and one field is replaced, which keeps the
// other services as they were. The object is static because the installed pointer must stay valid
// after this function returns. Has to run before a TBundle loads a configuration.
void EnsureSystem() {
  if (platform::Get().system) return;
  static LoaderSystem system;
  platform::Services services = platform::Get();
  services.system = &system;
  platform::Install(services);
}

using config::ConfigName;
using config::NameKind;

// Looks a name up in the schema table by owner section, exact spelling and whether it is an
// attribute. The last part matters because an attribute and an element of one owner may share a
// name. Returns null for an unknown name, which callers turn into a problem.
const ConfigName* Find(const std::string& owner, const std::string& name, bool attribute) {
  for (const ConfigName* n : config::kConfigNames) {
    if (owner == n->owner && name == n->name && (n->kind == NameKind::Attribute) == attribute) return n;
  }
  return nullptr;
}

// The localised element of `owner` that `name` is the Localization sibling of.
const ConfigName* LocalizationOf(const std::string& owner, const std::string& name) {
  const std::string suffix = "Localization";
  // The <= also refuses the bare word "Localization", which would leave no element name in front
  // of the suffix.
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return nullptr;
  // With the 12 letters of the suffix cut off, "TitleLocalization" is looked up as "Title". The
  // sibling counts only if that base is a localised element of the same owner; for another kind of
  // element the name stays unknown.
  const ConfigName* n = Find(owner, name.substr(0, name.size() - suffix.size()), false);
  return n && n->kind == NameKind::LocalizedElement ? n : nullptr;
}

// Gathers the findings about one configuration text. It keeps references to the text and the
// options, so both must outlive it, and the offsets given to it are byte positions in that text.
class Checker {
 public:
  Checker(const std::string& text, const ConfigCheck& check) : text_(text), check_(check) {}

  // Files one finding under the source name and line. A relaxable finding becomes a warning when
  // the caller asked for a relaxed check; one that is not relaxable is an error in either mode.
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
    // The sign is tested before the cast to size_t, because a negative offset would turn into a
    // huge one and the whole text would be scanned.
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
      // Namespace declarations and xsi: attributes are XML plumbing rather than settings, so they
      // are passed over instead of being reported as unknown. Both tests match a prefix only.
      if (name.rfind("xmlns", 0) == 0 || name.rfind("xsi:", 0) == 0) continue;
      if (!Find(owner, name, true))
        Problem(e.offset_debug(), "unknown attribute " + name + " of <" + e.name() + ">", true);
    }
    for (pugi::xml_node child : e.children()) {
      if (child.type() != pugi::node_element) continue;
      const std::string name = child.name();
      const ConfigName* n = Find(owner, name, false);
      if (!n && LocalizationOf(owner, name)) {
        // A Localization sibling holds one child element per language, named by a lower-case l and
        // decimal digits. "l1033" passes; "l", "L1033" and "l10a" are reported.
        for (pugi::xml_node variant : child.children()) {
          const std::string v = variant.name();
          if (variant.type() == pugi::node_element &&
              (v.size() < 2 || v[0] != 'l' || v.find_first_not_of("0123456789", 1) != std::string::npos))
            Problem(variant.offset_debug(), "<" + v + "> in <" + name + "> is not a language (l1033, l1031, ...)", true);
        }
        // The sibling has no table entry of its own, so it must leave the loop here; otherwise it
        // would be reported as an unknown element below.
        continue;
      }
      if (!n) {
        Problem(child.offset_debug(), "unknown element <" + name + "> in <" + e.name() + ">", true);
        continue;
      }
      switch (n->kind) {
        case NameKind::Ignored: break;
        // A record container is not a section itself: its element children, whatever they are
        // called, are each read as the section n->content.
        case NameKind::Records:
          for (pugi::xml_node record : child.children())
            if (record.type() == pugi::node_element) Walk(record, n->content);
          break;
        default:
          // A non-empty content names the section the element is read as, and the walk goes down
          // into it. An empty one marks a plain text element, where a nested element or an
          // attribute has no meaning and is reported.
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

  // Verifies that the sub-products name products of this configuration. The names are collected in
  // a first pass so that a suite may refer to a product written further down. The comparison is
  // case-sensitive, and empty names are left out. A missing <Products> gives a null node, whose
  // children are an empty range in pugixml.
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
                                          " names no product of this configuration (the program refuses the whole bundle: \"Unknown library\")", false);
      }
    }
  }

  // Values the program would read to another effect than meant, or not at
  // all, without a word: each is said here with its line.
  void Values(const pugi::xml_node& setup) {
    using namespace config::names;
    FlagValue(setup, Attribute(setup, Setup_Full), Setup_Full.name);
    // Absent attributes are skipped by the helper, so only a value that is written has to be an
    // integer.
    IntegerValue(setup, Attribute(setup, Setup_Language));
    IntegerValue(setup, Attribute(setup, Setup_FileCount));
    const pugi::xml_node info = config::Child(setup, Setup_ProductInformation);
    if (!info) {
      Problem(setup.offset_debug(), "<Setup> has no <ProductInformation>: the bundle has no name and no version", false);
    } else {
      Info(info);
      // The element is kept besides its text because a missing <Version> and an empty one lead to
      // the same error but different places: the line of <Version> if it exists, else that of
      // <ProductInformation>.
      const pugi::xml_node version = config::Child(info, Info_Version);
      if (config::ChildText(info, Info_Version).empty())
        Problem((version ? version : info).offset_debug(),
                "the bundle has no <Version>: its installation could not be found again to be removed "
                "(its registry key and uninstall entry carry the version)",
                false);
    }
    const pugi::xml_node products = config::Child(setup, Setup_Products);
    // Maps a product name to the offset of its first appearance. Later duplicates never replace
    // it, so a third product of the same name still points to the first. Unnamed products share
    // the empty key and are therefore duplicates of each other.
    std::map<std::string, ptrdiff_t> seen;
    int count = 0;
    for (pugi::xml_node p : products.children()) {
      if (p.type() != pugi::node_element) continue;
      ++count;
      const std::string name = config::AttributeText(p, Product_Name);
      const auto first = seen.find(name);
      if (first != seen.end()) {
        Problem(p.offset_debug(), "a second product named \"" + name + "\" (the first is on line " +
                                      LineColumn(first->second) + "): the program only ever finds the first",
                false);
      } else {
        seen[name] = p.offset_debug();
      }
      IntegerValue(p, Attribute(p, Product_ID));
      // Called only for its exception; the flag's value is not needed here. Catching it per
      // product lets the remaining products be checked too.
      try {
        config::StrictFlag(p, Product_AddToolBoxIcons);
      } catch (const std::exception& e) {
        Problem(p.offset_debug(), std::string(e.what()) + " (AddToolBoxIcons of " + Named(name) +
                                      " must be true or false)", false);
      }
      if (const pugi::xml_node pi = config::Child(p, Product_ProductInformation)) Info(pi);
      for (pugi::xml_node r : config::Child(p, Product_Registrations).children())
        if (r.type() == pugi::node_element) Registration(r);
      for (pugi::xml_node c : config::Child(p, Product_Mapping).children())
        if (c.type() == pugi::node_element) CopyItem(c);
    }
    // Also reached when <Products> is missing, since the loop above then has nothing to visit; the
    // problem is then placed at <Setup>.
    if (count == 0)
      Problem((products ? products : setup).offset_debug(), "the configuration has no product: the bundle installs nothing",
              false);
  }

  // Summary of the loaded bundle, and the warning when its main product is
  // one of several candidates.
  void Summarize(const config::TBundle& bundle, BundleSummary& summary) {
    summary.name = bundle.Info.PublicName;
    summary.version = bundle.Info.Version;
    summary.full = bundle.Full;
    // Collects the products that no product of this bundle contains, the candidates for the main
    // product.
    std::vector<std::string> tops;
    for (int i = 0; i < bundle.Libraries->Count(); ++i) {
      const config::TLibrary* item = bundle.Libraries->Item(i);
      std::string line = item->Name;
      // The suite test comes first, so an item that is both suite and product is described as a
      // suite. With sub-products A and B its line ends in ": suite of A, B", because sep changes
      // from a space to a comma after the first.
      if (item->IsSuite()) {
        line += item->SubProducts.empty() ? ": suite of no product" : ": suite of";
        const char* sep = " ";
        for (const config::TLibrary* sub : item->SubProducts) line += sep + sub->Name, sep = ", ";
      } else if (item->IsProduct()) {
        line += std::string(": core files, source code") + (item->HasDemos() ? ", demos" : "");
      } else {
        line += ": library (installed with the products that contain it)";
      }
      summary.products.push_back(line);
      // A parent counts only when it is itself in this bundle's list; a product whose suite is not
      // part of the bundle is still a top product.
      bool parentHere = false;
      for (const config::TLibrary* parent : item->Parents)
        if (bundle.Libraries->IndexOf(parent) >= 0) parentHere = true;
      if (item->IsProduct() && !parentHere) tops.push_back(item->Name);
    }
    // MainProduct makes the choice and may return null, which gives an empty name. The reasons
    // below are worked out separately from tops, so a change to the rule in MainProduct needs the
    // same change in these texts.
    const config::TProduct* main = bundle.MainProduct();
    summary.mainProduct = main ? main->Name : std::string();
    if (tops.size() == 1) {
      summary.mainReason = "the one product no other product contains";
    } else if (tops.size() > 1) {
      std::string all;
      for (const std::string& t : tops) all += (all.empty() ? "" : ", ") + t;
      summary.mainReason = "of the products no other contains (" + all + "), the one whose public name sorts first";
      // Added to the list directly, without a line number, because it concerns the products
      // together and not one element.
      warnings.push_back(check_.source + ": " + std::to_string(tops.size()) + " products are contained by no other (" +
                         all + "): the main product, which drives the default options, the setup copy and the "
                         "removal of the whole bundle, is " + summary.mainProduct +
                         " because its public name sorts first; make the others sub-products of one suite "
                         "to choose it");
    }
  }

 private:
  static std::string Named(const std::string& name) { return name.empty() ? "a product" : name; }

  // Folds A to Z only. Bytes of other UTF-8 characters stay as they are, so archive paths that
  // differ in the case of an accented letter count as different.
  static std::string Lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  }

  // A value of the Flag rule: the program takes exactly "true" as true.
  // `shown` is the value as written: Full="True", <Suite>True</Suite>.
  void FlagValue(const pugi::xml_node& at, const std::string& value, const std::string& shown) {
    // An empty value is treated as not set and stays silent. "True" or "1" is reported, since
    // either would quietly turn into false.
    if (value.empty() || value == "true" || value == "false") return;
    Problem(at.offset_debug(), shown + " reads as false: only the lower-case word \"true\" counts", false);
  }
  void FlagValue(const pugi::xml_node& at, const pugi::xml_attribute& a, const std::string& name) {
    if (a) FlagValue(at, std::string(a.value()), name + "=\"" + a.value() + "\"");
  }

  void IntegerValue(const pugi::xml_node& at, const pugi::xml_attribute& a) {
    // An empty ID is accepted as not given. Other attributes that are present but empty do go to
    // StrictInteger.
    if (!a || (std::string(a.name()) == "ID" && std::string(a.value()).empty())) return;
    try {
      config::StrictInteger(a.value(), a.name());
    } catch (const std::exception& e) {
      Problem(at.offset_debug(), e.what(), false);
    }
  }

  void Info(const pugi::xml_node& info) {
    using namespace config::names;
    // The flags here are child elements, so both node and text are fetched: the node tells whether
    // the element exists and gives the line, the text gives the value.
    for (const config::ConfigName* flag : {&Info_Beta, &Info_Suite, &Info_SuppressAsmReg, &Info_SingleMajor}) {
      const pugi::xml_node e = config::Child(info, *flag);
      const std::string value = config::ChildText(info, *flag);
      if (e) FlagValue(e, value, std::string("<") + flag->name + ">" + value + "</" + flag->name + ">");
    }
    const pugi::xml_node sort = config::Child(info, Info_SortIndex);
    const std::string sortText = config::ChildText(info, Info_SortIndex);
    if (sort && !sortText.empty()) {
      try {
        config::StrictInteger(sortText, "SortIndex");
      } catch (const std::exception& e) {
        Problem(sort.offset_debug(), e.what(), false);
      }
    }
    const pugi::xml_node version = config::Child(info, Info_Version);
    const std::string versionText = config::ChildText(info, Info_Version);
    if (version && !versionText.empty()) {
      const std::vector<std::string> parts = config::SplitList(versionText, '.');
      // Looks at no more than the first four dot-separated parts; in "1.2.3.4.beta" the fifth is
      // not examined. The break after a failure keeps a version with several bad parts to one
      // problem.
      for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        try {
          config::StrictInteger(parts[i], "Version");
        } catch (const std::exception& e) {
          Problem(version.offset_debug(), e.what() + std::string(" (in \"") + versionText + "\")", false);
          break;
        }
      }
    }
  }

  // Archive paths are compared without regard to ASCII case, so the lookup lower-cases the path
  // just as IndexArchive did with its keys.
  bool InArchive(const std::string& path) const { return files_.count(Lower(path)) != 0; }
  bool FolderInArchive(std::string path) const {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    // Trailing backslashes are stripped first because the index holds folders without them: "Bin\"
    // is looked up as "bin".
    return folders_.count(Lower(path)) != 0;
  }

  void Registration(const pugi::xml_node& r) {
    using namespace config::names;
    const std::string type = config::AttributeText(r, Registration_RegistrationType);
    const std::string file = config::AttributeText(r, Registration_FileName);
    const config::TRegistrationKind kind = config::RegistrationKindFromText(type);
    // No return follows this problem, so an entry with a wrong type still has its file and
    // satellites looked up and both faults show in one run.
    if (kind == config::TRegistrationKind::None) {
      Problem(r.offset_debug(),
              (type.empty() ? std::string("no RegistrationType") : "RegistrationType=\"" + type + "\" is no kind") +
                  " (Assembly, Installer, WizardInstaller, CustomAssembly, SLAssembly or WinRTAssembly, letter case "
                  "counts): " + (file.empty() ? std::string("the file") : file) +
                  " would be neither copied nor registered",
              false);
    }
    // Without an archive there is nothing to compare with; the checks from here on depend on its
    // contents.
    if (!check_.archive || file.empty()) return;
    const auto found = files_.find(Lower(file));
    if (found == files_.end()) {
      Problem(r.offset_debug(), "FileName=\"" + file + "\" is not in the bundle's archive", false);
      return;
    }
    for (const std::string& culture : config::SplitList(config::AttributeText(r, Registration_Locales))) {
      if (culture.empty()) continue;
      // Builds the satellite path beside the main file. For "Bin\X.dll" and the culture "de",
      // slash is 3, folder is "Bin\" and stem is "X", which gives "Bin\de\X.resources.dll". Only
      // the last extension is cut, so "A.B.dll" keeps the stem "A.B". A file without a folder
      // starts directly with the culture.
      const size_t slash = file.rfind('\\');
      const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
      std::string stem = file.substr(folder.size());
      if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
      const std::string satellite = folder + culture + "\\" + stem + ".resources.dll";
      if (!InArchive(satellite))
        Problem(r.offset_debug(), "Locales names " + culture + " but its satellite " + satellite +
                                      " is not in the bundle's archive", false);
    }
    // Only these two kinds are tested against the rules of the assembly cache; the others need no
    // more than their file and satellites.
    if (kind == config::TRegistrationKind::Assembly || kind == config::TRegistrationKind::CustomAssembly)
      AssemblyFile(r, *found->second, type);
  }

  // What the assembly cache would refuse at install time.
  void AssemblyFile(const pugi::xml_node& r, const ArchiveEntry& entry, const std::string& type) {
    // Takes the bytes from the host file when the entry has a path, else from memory. The tests
    // that follow stop at the first failure, since the later ones need the identity read here.
    const Bytes bytes = entry.hostPath.empty() ? entry.bytes : ReadFileBytes(entry.hostPath);
    const auto id = cli::ReadAssemblyIdentity(bytes.data(), bytes.size());
    const std::string head = entry.name + " (RegistrationType=\"" + type + "\") ";
    if (!id) {
      Problem(r.offset_debug(), head + "is not a .NET assembly: the assembly cache takes only assemblies", false);
      return;
    }
    const std::string& runtime = id->runtimeVersion;
    // strtoul stops at the first dot, so "v4.0.30319" gives 4 and passes, while "v2.0.50727" gives
    // 2 and is reported. The length and the leading v are tested first, so the parse starts inside
    // the string.
    if (runtime.size() < 2 || runtime[0] != 'v' || std::strtoul(runtime.c_str() + 1, nullptr, 10) != 4) {
      Problem(r.offset_debug(), head + "is built for the runtime " + runtime +
                                    ": the program installs into the assembly cache of .NET 4 only", false);
      return;
    }
    if (id->publicKeyToken.empty()) {
      Problem(r.offset_debug(), head + "is not strong-named: the assembly cache takes only strong-named assemblies", false);
      return;
    }
    // The name is taken from the archive entry, not from the spelling in the configuration,
    // because the entry carries the name the file really has. For "Bin\A.B.dll" the stem is "A.B"
    // and the extension ".dll".
    std::string fileName = entry.name.substr(entry.name.rfind('\\') == std::string::npos ? 0 : entry.name.rfind('\\') + 1);
    const size_t dot = fileName.rfind('.');
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : Lower(fileName.substr(dot));
    // Stem and assembly name are compared without ASCII case, so "x.dll" may hold the assembly
    // "X".
    if (Lower(stem) != Lower(id->name) || (extension != ".dll" && extension != ".exe"))
      Problem(r.offset_debug(), head + "holds the assembly " + id->name +
                                    ": the assembly cache takes it only as " + id->name + ".dll or " + id->name + ".exe",
              false);
  }

  void CopyItem(const pugi::xml_node& c) {
    using namespace config::names;
    const std::string source = config::AttributeText(c, CopyItem_Source);
    const std::string dest = config::AttributeText(c, CopyItem_DestTemplate);
    static const char* const kContains[] = {"[VTASSEMBLY]", "[SLASSEMBLY]", "[WINRTASSEMBLY]", "[VTSRC]",
                                            "[VTSHAREDSRC]", "[VTSYS]"};
    // [WINSYS32] counts only as the entire destination, while the macros in the list are accepted
    // wherever they appear in it. Both comparisons are case-sensitive.
    bool known = dest == "[WINSYS32]";
    for (const char* macro : kContains) known = known || dest.find(macro) != std::string::npos;
    if (!known) {
      Problem(c.offset_debug(),
              "DestTemplate=\"" + dest + "\" begins with no path macro the program knows ([VTASSEMBLY], "
              "[SLASSEMBLY], [WINRTASSEMBLY], [VTSRC], [VTSHAREDSRC], [VTSYS], or [WINSYS32] alone; letter case "
              "counts): " + (source.empty() ? std::string("the item") : source) + " would be copied nowhere",
              false);
    } else {
      // Goes through the bracketed tokens of an accepted destination. In "[VTSRC]\[Foo]" the first
      // token is known and "[Foo]" gives a warning. It is no error, as the item still has a
      // destination. An opening bracket without a closing one ends the scan.
      for (size_t open = dest.find('['); open != std::string::npos; open = dest.find('[', open + 1)) {
        const size_t close = dest.find(']', open);
        if (close == std::string::npos) break;
        const std::string token = dest.substr(open, close - open + 1);
        bool macro = token == "[WINSYS32]";
        for (const char* m : kContains) macro = macro || token == m;
        if (!macro)
          warnings.push_back(check_.source + ":" + LineColumn(c.offset_debug()) + ": " + token + " in DestTemplate=\"" +
                             dest + "\" is no path macro: it stays in the folder name as written");
      }
    }
    // A source with * or ? is a pattern, not the path of one entry, so it cannot be looked up in
    // the index.
    if (!check_.archive || source.empty() || source.find_first_of("*?") != std::string::npos) return;
    const bool folder = config::IsCaselessFlag(config::AttributeText(c, CopyItem_IsDirectory));
    if (folder ? !FolderInArchive(source) : !InArchive(source)) {
      // Looks the path up as the opposite kind, so that the message can say whether IsDirectory
      // has to be added or dropped.
      const bool other = folder ? InArchive(source) : FolderInArchive(source);
      Problem(c.offset_debug(),
              "Source=\"" + source + "\" is no " + (folder ? "folder" : "file") + " of the bundle's archive" +
                  (other ? folder ? " (it is a file: drop IsDirectory)" : " (it is a folder: add IsDirectory=\"true\")"
                         : ""),
              false);
    }
  }

 public:
  // Builds the lookup tables from the archive entries and must run before Values. Folders are
  // derived from file paths, so an empty folder is unknown: "Bin\de\X.dll" adds "bin" and
  // "bin\de". Of two entries whose names differ only in ASCII case, the later one is kept.
  void IndexArchive() {
    if (!check_.archive) return;
    for (const ArchiveEntry& entry : *check_.archive) {
      const std::string name = Lower(entry.name);
      files_[name] = &entry;
      for (size_t slash = name.find('\\'); slash != std::string::npos; slash = name.find('\\', slash + 1))
        folders_.insert(name.substr(0, slash));
    }
  }

 private:
  // Lower-cased path to entry. The pointers lead into the caller's entry list, which must not be
  // changed or freed while the checker is in use.
  std::map<std::string, const ArchiveEntry*> files_;
  std::set<std::string> folders_;

 public:
  // A non-empty errors list makes CheckConfiguration throw; warnings never do. CheckConfiguration
  // also adds its own findings here directly.
  std::vector<std::string> errors, warnings;

 private:
  const std::string& text_;
  const ConfigCheck& check_;
};

}  // namespace

// Returns the text to pack or throws a runtime_error naming the source. Encoding faults, malformed
// XML and a wrong root element throw at once, as nothing further could be read; later findings are
// collected and thrown together at the end.
std::string CheckConfiguration(const std::string& original, const ConfigCheck& check, std::vector<std::string>& warnings,
                               BundleSummary* summary) {
  if (original.size() >= 2 && ((uint8_t(original[0]) == 0xFF && uint8_t(original[1]) == 0xFE) ||
                               (uint8_t(original[0]) == 0xFE && uint8_t(original[1]) == 0xFF)))
    throw std::runtime_error(check.source + ": the text is UTF-16 (" +
                             (uint8_t(original[0]) == 0xFF ? "little" : "big") +
                             "-endian); the setup program reads configurations as UTF-8: save it as UTF-8");
  // In UTF-16 each ASCII character carries a zero byte, so a NUL is the sign of such text when no
  // byte-order mark gives it away.
  if (original.find('\0') != std::string::npos)
    throw std::runtime_error(check.source + ": the text holds NUL bytes (UTF-16 without a byte-order mark?); "
                             "the setup program reads configurations as UTF-8: save it as UTF-8");
  // A UTF-8 byte-order mark is dropped: the packed text starts at the document.
  const std::string text = original.rfind("\xEF\xBB\xBF", 0) == 0 ? original.substr(3) : original;
  Checker checker(text, check);
  checker.IndexArchive();
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed)
    throw std::runtime_error(check.source + ":" + checker.LineColumn(parsed.offset, true) + ": " +
                             parsed.description());
  pugi::xml_node setup = config::Child(document, config::names::Setup);
  if (!setup) throw std::runtime_error(check.source + ": the root element is not <Setup>");
  checker.Walk(setup, "Setup");
  checker.SubProducts(config::Child(setup, config::names::Setup_Products));
  checker.Values(setup);

  std::string packed = text;
  pugi::xml_attribute fileCount = config::Attribute(setup, config::names::Setup_FileCount);
  // A negative archiveFiles means the count is not known, and nothing is compared. The comparison
  // is by text, so "012" does not match 12.
  if (fileCount && check.archiveFiles >= 0 && std::string(fileCount.value()) != std::to_string(check.archiveFiles)) {
    checker.Problem(setup.offset_debug(),
                    "FileCount=\"" + std::string(fileCount.value()) + "\" but the bundle's archive holds " +
                        std::to_string(check.archiveFiles) + " files",
                    true);
  }
  // With fileCountFixed the text has to stay as it is, because the archive's password was derived
  // from it; the missing count can then only be mentioned.
  if (!fileCount && check.archiveFiles >= 0 && check.fileCountFixed) {
    checker.warnings.push_back(check.source + ":" + checker.LineColumn(setup.offset_debug()) +
                               ": FileCount is missing; the bundle's archive holds " +
                               std::to_string(check.archiveFiles) +
                               " files (it cannot be written in: the archive was made with this text's password)");
  } else if (!fileCount && check.archiveFiles >= 0) {
    // Written right after the root's name (where the element's offset points),
    // the rest of the text unchanged; the loader below reads the text packed.
    const size_t at = size_t(setup.offset_debug()) + std::string(config::names::Setup.name).size();
    // For <Setup Full="true"> the offset is 1 and the name has 5 letters, so the insertion at 6
    // gives <Setup FileCount="12" Full="true"> for 12 files.
    packed.insert(at, " FileCount=\"" + std::to_string(check.archiveFiles) + "\"");
    // Loading again discards the old tree, so setup has to be fetched anew; node and attribute
    // handles taken before this point must not be used after it.
    if (!document.load_buffer(packed.data(), packed.size()) ||
        !(setup = config::Child(document, config::names::Setup)))
      throw std::logic_error(check.source + ": FileCount could not be written in");
  }
  // The program's own loader on the document: what stops it stops the build.
  // The language only picks localised texts; without one the check reads
  // them as the program does on an English system.
  if (!config::Attribute(setup, config::names::Setup_Language))
    setup.append_attribute(config::names::Setup_Language.name) = "1033";
  // It runs even after other faults were found, so that an unsafe name is
  // named as such when it also names no file of the archive.
  {
    // The summary is filled whenever the load succeeds, even if problems found earlier make the
    // function throw afterwards.
    EnsureSystem();
    try {
      config::TBundle bundle(nullptr, nullptr);
      if (!bundle.LoadConfiguration(document))
        checker.errors.push_back(check.source + ": the licence agreement text <Eula> is empty");
      else if (summary)
        checker.Summarize(bundle, *summary);
    } catch (const config::TConfigError& e) {
      // A value the loader can place (an unsafe name) is reported at its line.
      checker.errors.push_back(check.source + (e.Offset >= 0 ? ":" + checker.LineColumn(e.Offset) : std::string()) +
                               ": the setup program cannot load it: " + e.what());
    } catch (const std::exception& e) {
      checker.errors.push_back(check.source + ": the setup program cannot load it: " + e.what());
    }
  }
  // Handed over before the errors are thrown, so the caller has the warnings in the failing case
  // as well.
  warnings.insert(warnings.end(), checker.warnings.begin(), checker.warnings.end());
  if (!checker.errors.empty()) {
    std::string all;
    for (const std::string& e : checker.errors) all += (all.empty() ? "" : "\n") + e;
    throw std::runtime_error(all);
  }
  // The Language added for the loader exists only in the parsed document and does not reach this
  // text. It differs from the original by a dropped byte-order mark and an inserted FileCount at
  // most.
  return packed;
}

// Describes a configuration without judging it: names, values and archive paths are not checked,
// and the checker's warnings are dropped with it. Exceptions of the loader go to the caller as
// they are.
BundleSummary SummarizeConfiguration(const std::string& text, const std::string& source) {
  ConfigCheck check;
  check.source = source;
  Checker checker(text, check);
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size()))
    throw std::runtime_error(source + ": the configuration is not well-formed XML");
  pugi::xml_node setup = config::Child(document, config::names::Setup);
  if (!setup) throw std::runtime_error(source + ": the root element is not <Setup>");
  // Changes the parsed document only, so that localised texts are picked as in CheckConfiguration.
  if (!config::Attribute(setup, config::names::Setup_Language))
    setup.append_attribute(config::names::Setup_Language.name) = "1033";
  EnsureSystem();
  config::TBundle bundle(nullptr, nullptr);
  // The result is not looked at: an empty licence text, which is an error in CheckConfiguration,
  // does not prevent a summary.
  bundle.LoadConfiguration(document);
  BundleSummary summary;
  checker.Summarize(bundle, summary);
  return summary;
}

}  // namespace vt::build
