#include "actions/uninstall_entry.h"

#include <memory>

#include "actions/platform_info.h"
#include "config/bundle.h"
#include "config/engine_services.h"
#include "setup/text.h"
#include "setup/trace_log.h"

namespace vt::actions {

const char* const kPublisher = "Quorvane Inc.";

namespace {

using platform::RegView;

std::string DisplayTitleOf(const config::TBundle& bundle) {
  if (bundle.Attributes) return bundle.Attributes->DisplayTitle();
  return config::TBundleAttributes(bundle.Info).DisplayTitle();
}

}  // namespace

void WriteUninstallEntry(config::TBundle& bundle, platform::IRegistry& registry, int stepMode) {
  config::TProduct* main = bundle.MainProduct();
  if (!main) return;
  const config::TBundlePaths& paths = bundle.Paths;
  if (stepMode != config::mode::Remove && main->WillInstall(stepMode, config::changekind::CoreFiles)) {
    std::unique_ptr<platform::IRegKey> entry;
    if (registry.CreateKey(config::RegistryPath(paths.UninstallKey()), RegView::Default, entry) ==
            platform::err::Success &&
        entry) {
      std::string setupFile = paths.SetupFilePath();
      entry->SetValue("DisplayIcon", platform::RegValue::String(setupFile + ",0"));
      entry->SetValue("DisplayName", platform::RegValue::String(DisplayTitleOf(bundle)));
      entry->SetValue("DisplayVersion", platform::RegValue::String(bundle.Info.Version));
      entry->SetValue("Publisher", platform::RegValue::String(kPublisher));
      entry->SetValue("UninstallString", platform::RegValue::String("\"" + setupFile + "\" /SKIPVERIFY"));
    } else {
      setup::ReportError(Format("Cannot write %s to the system registry", paths.BundleKey().c_str()));
    }
  }
  if (stepMode != config::mode::Install && main->WillRemove(stepMode, config::changekind::CoreFiles))
    DeleteBundleRegistration(bundle, registry);
}

void DeleteBundleRegistration(config::TBundle& bundle, platform::IRegistry& registry) {
  const config::TBundlePaths& paths = bundle.Paths;
  // Without a name the family key would be the registry root of every
  // product family; nothing is deleted then.
  if (!paths.Attributes || paths.Attributes->PublishedName.empty()) {
    setup::Log(setup::level::Value, "Bundle registration not deleted: the bundle has no name");
    return;
  }
  if (!bundle.Info.SuppressAsmReg) {
    TPlatformInfo* info = nullptr;
    if (config::IEngineServices* engine = config::Engine()) info = engine->PlatformInfo();
    if (info) {
      info->UnregisterAssemblyFolder(registry, DisplayTitleOf(bundle));
    } else {
      TNet4PlatformInfo fallback{std::string()};
      fallback.UnregisterAssemblyFolder(registry, DisplayTitleOf(bundle));
    }
  }
  registry.DeleteTree(config::RegistryPath(paths.UninstallKey()), RegView::Default);
  registry.DeleteTree(config::RegistryPath(paths.BundleKey()), RegView::Default);
  std::unique_ptr<platform::IRegKey> family;
  bool hasSubkeys = false;
  if (registry.OpenKey(config::RegistryPath(paths.FamilyKey()), platform::RegAccess::Read, RegView::Default,
                       family) == platform::err::Success &&
      family) {
    std::vector<std::string> names;
    hasSubkeys = family->EnumSubkeys(names) == platform::err::Success && !names.empty();
  }
  family.reset();
  if (!hasSubkeys) registry.DeleteTree(config::RegistryPath(paths.FamilyKey()), RegView::Default);
}

}  // namespace vt::actions
