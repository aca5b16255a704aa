// The installed state of a bundle in the machine hive: the bundle key with
// its folder, build and setup copy, one sub-key per installed product.
#include "config/uninstall_entry.h"
#include "config/bundle.h"
#include "platform/platform.h"
#include "base/trace_log.h"

namespace vt::config {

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
  bundleKey.reset();
  Libraries->LoadFromRegistry(registry, key);
}

void TBundle::SaveToRegistry(platform::IRegistry& registry, int mode) {
  std::string key = Paths.BundleKey();
  TProduct* main = MainProduct();
  if (mode != mode::Remove && main && main->WillInstall(mode, changekind::CoreFiles)) {
    std::unique_ptr<platform::IRegKey> bundleKey;
    platform::ErrorCode error = CreateRegistryKey(registry, key, bundleKey);
    if (error == platform::err::Success && !bundleKey) error = platform::err::InvalidHandle;
    if (error == platform::err::Success) {
      auto set = [&](const char* name, const platform::RegValue& value) {
        if (error == platform::err::Success) error = bundleKey->SetValue(name, value);
      };
      set("RootDirectory", platform::RegValue::String(Paths.InstallDir()));
      set("Build", platform::RegValue::Dword(static_cast<uint32_t>(Info.BuildNumber)));
      set("SetupFilePath", platform::RegValue::String(Paths.SetupFilePath()));
      if (!MadeFolder.empty()) set("MadeFolder", platform::RegValue::String(MadeFolder));
      if (!Info.IncompatibleProducts.empty())
        set("IncompatibleProducts", platform::RegValue::String(Info.IncompatibleProducts));
    }
    if (error != platform::err::Success) base::ReportError("Cannot write to registry: " + key);
  }
  Libraries->SaveToRegistry(registry, key, mode);
  config::WriteUninstallEntry(*this, registry, mode);
}

void TBundle::DeleteRegistryKeys(platform::IRegistry& registry) { config::DeleteBundleRegistration(*this, registry); }

}  // namespace vt::config
