/*
 * Answers two questions about the machine: whether an installed product declares itself
 * incompatible with this one, and which running programs stand in the way. The first answer comes
 * from the registry and stops at the first conflict; the second joins the running IDEs with the
 * processes that use bundle folders. The checks keep no state between calls, so the second can be
 * repeated, as the quiet run does while it waits for programs to close.
 */
#include "setup/product_checks.h"

#include <memory>
#include <vector>

#include "actions/processes.h"
#include "base/file_operations.h"
#include "config/bundle.h"
#include "platform/platform.h"
#include "setup/command_line.h"
#include "base/text.h"

namespace vt::setup {

using namespace base;

// Only products registered under the primary bundle's own DisplayVersion are looked at. A root key
// that cannot be opened or listed counts as no conflict.
bool CheckIncompatibleProducts(const config::TBundle& primary, std::string& message) {
  const config::TProductInfo& info = primary.Info;
  if (info.IncompatibleProducts.empty()) return true;
  std::vector<std::string> names = SplitDelimited(info.IncompatibleProducts, ';');

  const std::string root = config::RegistryPath(primary.Paths.RegistryRoot());
  std::unique_ptr<platform::IRegKey> rootKey;
  if (platform::Registry().OpenKey(root, platform::RegAccess::Read, platform::RegView::Default, rootKey) !=
      platform::err::Success)
    return true;
  std::vector<std::string> subkeys;
  if (rootKey->EnumSubkeys(subkeys) != platform::err::Success) return true;

  for (const auto& product : subkeys) {
    // The product's own key would otherwise be tested against its own names.
    if (product == info.PublicName) continue;
    std::unique_ptr<platform::IRegKey> key;
    // An empty display version names no version key (never the family key).
    if (config::OpenRegistryKey(platform::Registry(), primary.Paths.RegistryRoot() + product + "\\" +
                                                          info.DisplayVersion + "\\",
                                platform::RegAccess::Read, key) != platform::err::Success)
      continue;
    platform::RegValue value;
    if (key->QueryValue("IncompatibleProducts", value) != platform::err::Success ||
        (value.type != platform::RegType::String && value.type != platform::RegType::ExpandString) ||
        value.text.empty())
      continue;
    // The added semicolons make the search match whole names: "A;BC" becomes ";A;BC;", where ";A;"
    // is found but ";B;" is not. The comparison is case-sensitive.
    const std::string declared = ";" + value.text + ";";
    for (const auto& name : names) {
      if (declared.find(";" + name + ";") == std::string::npos) continue;
      message = Format("Setup has detected an incompatible product version: %s.\n\rPlease uninstall it and then "
                       "run this setup again.",
                       product.c_str());
      return false;
    }
  }
  return true;
}

namespace {

// Strips spaces only, not tabs; a text of nothing but spaces becomes empty, which sends the caller
// to the file name.
std::string TrimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The first spelling added is the one kept.
void AppendName(std::vector<std::string>& names, const std::string& name) {
  for (const std::string& present : names)
    if (SameFoldedText(present, name)) return;
  names.push_back(name);
}

}  // namespace

std::vector<std::string> CheckRunningPrograms(const std::vector<std::string>& ideExecutables,
                                              config::TBundleList& bundles) {
  std::vector<std::string> names;
  for (const std::string& ide : ideExecutables) {
    const int count = actions::CountProcessInstances(ide);
    if (count <= 0) continue;
    std::string name = GetFileDescription(ide);
    if (name.empty()) name = "Microsoft Visual Studio";
    // Three running copies give "Name (3 instances)"; a single one keeps the plain name.
    if (count > 1) name += Format(" (%d instances)", count);
    names.push_back(name);
  }
  std::vector<std::string> images;
  for (int i = 0; i < bundles.Count(); ++i) {
    config::TBundle& bundle = *bundles.Bundle(i);
    config::TProduct* main = bundle.MainProduct();
    // A bundle without a main product has no say here.
    if (!main || !(main->CoreFilesSelected() || main->CoreFilesInstalled())) continue;
    actions::ListProcessesUsingFolder(bundle.Paths.InstallDir(), images);
    actions::ListProcessesUsingFolder(bundle.Paths.DemosDir(), images);
  }
  for (const std::string& image : images) {
    std::string name = TrimBlanks(GetFileDescription(image));
    AppendName(names, name.empty() ? ExtractFileName(image) : name);
  }
  return names;
}

}  // namespace vt::setup
