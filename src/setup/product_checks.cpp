#include "setup/product_checks.h"

#include <memory>
#include <vector>

#include "config/bundle.h"
#include "platform/platform.h"
#include "setup/command_line.h"
#include "base/text.h"

namespace vt::setup {

using namespace base;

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

}  // namespace vt::setup
