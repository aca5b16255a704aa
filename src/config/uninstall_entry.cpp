#include "config/uninstall_entry.h"

#include <memory>

#include "config/bundle.h"
#include "config/engine_services.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::config {

const char* const kPublisher = "Quorvane Inc.";

namespace {

std::string DisplayTitleOf(const TBundle& bundle) {
  if (bundle.Attributes) return bundle.Attributes->DisplayTitle();
  return TBundleAttributes(bundle.Info).DisplayTitle();
}

}  // namespace

void WriteUninstallEntry(TBundle& bundle, platform::IRegistry& registry, int stepMode) {
  TProduct* main = bundle.MainProduct();
  if (!main) return;
  const TBundlePaths& paths = bundle.Paths;
  // Written whenever the bundle stays installed, so that a modify mends an
  // entry that a killed run left incomplete.
  if (stepMode != mode::Remove && main->CoreFilesSelected()) {
    std::unique_ptr<platform::IRegKey> entry;
    if (CreateRegistryKey(registry, paths.UninstallKey(), entry) == platform::err::Success && entry) {
      std::string setupFile = paths.SetupFilePath();
      entry->SetValue("DisplayIcon", platform::RegValue::String(setupFile + ",0"));
      entry->SetValue("DisplayName", platform::RegValue::String(DisplayTitleOf(bundle)));
      entry->SetValue("DisplayVersion", platform::RegValue::String(bundle.Info.Version));
      entry->SetValue("Publisher", platform::RegValue::String(kPublisher));
      entry->SetValue("UninstallString", platform::RegValue::String("\"" + setupFile + "\" /SKIPVERIFY"));
    } else {
      base::ReportError(Format("Cannot write %s to the system registry", paths.BundleKey().c_str()));
    }
  }
  if (stepMode != mode::Install && main->WillRemove(stepMode, changekind::CoreFiles))
    DeleteBundleRegistration(bundle, registry);
}

void DeleteBundleRegistration(TBundle& bundle, platform::IRegistry& registry) {
  const TBundlePaths& paths = bundle.Paths;
  // Without a name the family key would be the registry root of every
  // product family; nothing is deleted then.
  if (!paths.Attributes || paths.Attributes->PublishedName.empty()) {
    base::Log(base::level::Value, "Bundle registration not deleted: the bundle has no name");
    return;
  }
  if (!bundle.Info.SuppressAsmReg) {
    if (IEngineServices* engine = Engine()) engine->UnregisterAssemblyFolder(registry, DisplayTitleOf(bundle));
  }
  DeleteRegistryKey(registry, paths.UninstallKey());
  // The family key goes only when it is known to hold no other version: one
  // that cannot be opened is gone or unreadable, and one whose sub-keys
  // cannot be listed may hold some. Either is left alone. When this version
  // is all it holds, both go in one change, so that no run killed between
  // two deletions leaves an empty family key that no later run knows of.
  const std::string version = paths.Attributes->SingleMajor ? std::string() : paths.Attributes->DisplayVersion;
  auto onlyThisVersion = [&] {
    std::unique_ptr<platform::IRegKey> family;
    if (OpenRegistryKey(registry, paths.FamilyKey(), platform::RegAccess::Read, family) != platform::err::Success ||
        !family)
      return false;
    std::vector<std::string> names;
    if (family->EnumSubkeys(names) != platform::err::Success) return false;
    return names.empty() || (!version.empty() && names.size() == 1 && SameText(names[0], version));
  };
  if (onlyThisVersion()) {
    DeleteRegistryKey(registry, paths.FamilyKey());
    return;
  }
  DeleteRegistryKey(registry, paths.BundleKey());
  if (onlyThisVersion() && !version.empty()) DeleteRegistryKey(registry, paths.FamilyKey());
}

}  // namespace vt::config
