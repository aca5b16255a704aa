// The installed state of a bundle in the machine hive: the bundle key with
// its folder, build and setup copy, one sub-key per installed product.
#include "config/uninstall_entry.h"
#include "config/bundle.h"
#include "platform/platform.h"
#include "base/trace_log.h"

namespace vt::config {

const char* const kIncompleteValue = "Incomplete";

void TBundle::LoadFromRegistry(platform::IRegistry& registry) {
  std::string key = Paths.BundleKey();
  std::unique_ptr<platform::IRegKey> bundleKey;
  Installed = OpenRegistryKey(registry, key, platform::RegAccess::Read, bundleKey) == platform::err::Success &&
              bundleKey != nullptr;
  if (!Installed) return;
  platform::RegValue root;
  // Without a usable folder the bundle keeps the one it has: an empty value
  // would otherwise make the installation folder the drive root.
  if (bundleKey->QueryValue("RootDirectory", root) == platform::err::Success &&
      (root.type == platform::RegType::String || root.type == platform::RegType::ExpandString) &&
      !root.text.empty())
    Paths.SetInstallDir(root.text);
  platform::RegValue made;
  if (bundleKey->QueryValue("MadeFolder", made) == platform::err::Success && made.type == platform::RegType::String)
    MadeFolder = made.text;
  platform::RegValue incomplete;
  Incomplete = bundleKey->QueryValue(kIncompleteValue, incomplete) == platform::err::Success &&
               incomplete.type == platform::RegType::Dword && incomplete.number != 0;
  bundleKey.reset();
  Libraries->LoadFromRegistry(registry, key);
  if (!Incomplete) return;
  // What the unfinished run recorded is what is to be there; without a
  // product it got no further than its files, which the default choice
  // covers.
  TProduct* main = MainProduct();
  if (main && !main->CoreFilesSelected()) ApplyDefaultOptions();
  base::Log(base::level::Value, "The installation of " + Name + " is incomplete");
}

void TBundle::PrepareCompletion() {
  if (!Incomplete) return;
  for (int i = 0; i < Libraries->Count(); ++i) {
    TLibrary* item = Libraries->Item(i);
    if (!item->IsProduct()) continue;
    auto* product = static_cast<TProduct*>(item);
    for (TProductOption* option : {&product->CoreFiles, &product->SourceCode, &product->Demos})
      if (option->Selected) option->Installed = false;
  }
}

void TBundle::SetAllInstalled(bool installed) {
  for (int i = 0; i < Libraries->Count(); ++i) {
    TLibrary* item = Libraries->Item(i);
    item->SetCoreFilesInstalled(installed);
    item->SetSourceCodeInstalled(installed);
    item->SetDemosInstalled(installed);
  }
}

void TBundle::MarkInstallationBegun(platform::IRegistry& registry, bool entry) {
  const std::string key = Paths.BundleKey();
  std::unique_ptr<platform::IRegKey> bundleKey;
  platform::ErrorCode error = CreateRegistryKey(registry, key, bundleKey);
  if (error == platform::err::Success && !bundleKey) error = platform::err::InvalidHandle;
  if (error == platform::err::Success) error = WriteBundleValues(*bundleKey);
  if (error == platform::err::Success)
    error = bundleKey->SetValue(kIncompleteValue, platform::RegValue::Dword(1));
  bundleKey.reset();
  if (error != platform::err::Success) {
    base::ReportError("Cannot write to registry: " + key);
    return;
  }
  base::Log(base::level::Value, "Installation begun: " + key);
  if (entry) config::WriteUninstallEntry(*this, registry, mode::Install);
}

platform::ErrorCode TBundle::WriteBundleValues(platform::IRegKey& bundleKey) {
  platform::ErrorCode error = platform::err::Success;
  auto set = [&](const char* name, const platform::RegValue& value) {
    if (error == platform::err::Success) error = bundleKey.SetValue(name, value);
  };
  set("RootDirectory", platform::RegValue::String(Paths.InstallDir()));
  set("Build", platform::RegValue::Dword(static_cast<uint32_t>(Info.BuildNumber)));
  set("SetupFilePath", platform::RegValue::String(Paths.SetupFilePath()));
  if (!MadeFolder.empty()) set("MadeFolder", platform::RegValue::String(MadeFolder));
  if (!Info.IncompatibleProducts.empty())
    set("IncompatibleProducts", platform::RegValue::String(Info.IncompatibleProducts));
  return error;
}

void TBundle::SaveToRegistry(platform::IRegistry& registry, int mode) {
  std::string key = Paths.BundleKey();
  TProduct* main = MainProduct();
  // A bundle that stays installed gets its values again, also in a modify
  // that installs none of its core files: a record that a killed run left
  // without them is mended.
  const bool stays = mode != mode::Remove && main && main->CoreFilesSelected();
  if (stays) {
    std::unique_ptr<platform::IRegKey> bundleKey;
    platform::ErrorCode error = CreateRegistryKey(registry, key, bundleKey);
    if (error == platform::err::Success && !bundleKey) error = platform::err::InvalidHandle;
    if (error == platform::err::Success) error = WriteBundleValues(*bundleKey);
    if (error != platform::err::Success) base::ReportError("Cannot write to registry: " + key);
  }
  if (stays && FilesIncomplete) {
    // The products whose files are not all in place are not recorded; the
    // record stays incomplete, for the next run to finish.
    std::vector<TProduct*> products;
    Libraries->CollectProducts(products, false);
    std::string names;
    for (TProduct* product : products)
      if (product->CoreFilesSelected()) names += (names.empty() ? "" : ", ") + product->Name;
    base::ReportError("Not every file of " + names +
                      " is in place: the installation is incomplete. Run the installation again to complete it.");
  } else {
    Libraries->SaveToRegistry(registry, key, mode);
  }
  config::WriteUninstallEntry(*this, registry, mode);
  if (!stays || FilesIncomplete) return;
  // The record is whole: the last change of the save.
  std::unique_ptr<platform::IRegKey> bundleKey;
  if (OpenRegistryKey(registry, key, platform::RegAccess::ReadWrite, bundleKey) == platform::err::Success &&
      bundleKey)
    bundleKey->DeleteValue(kIncompleteValue);
  Incomplete = false;
}

void TBundle::DeleteRegistryKeys(platform::IRegistry& registry) { config::DeleteBundleRegistration(*this, registry); }

}  // namespace vt::config
