// The Global Assembly Cache of the .NET 4 runtime: loaded once by the engine;
// installing and removing assemblies, and the per-product pass of the
// assembly step with its native images.
#pragma once
#include <cstdint>
#include <string>

#include "actions/product_files.h"
#include "base/engine_events.h"
#include "config/bundle.h"
#include "config/bundle_paths.h"
#include "config/products.h"
#include "platform/runtime.h"

namespace vt::actions {

// Obtains the assembly cache interface through the runtime host (or, without
// a v4 runtime, through the legacy shim), logging every failing step.
bool LoadAssemblyCache();
void ReleaseAssemblyCache();
// The loaded cache, or null.
platform::IAssemblyCache* AssemblyCache();

// Set by the wizard host once it holds the runtime's host interface: removal
// then names assemblies without their processor architecture.
void SetRuntimeHostFlag(bool value);
bool RuntimeHostFlag();

// InstallAssembly of the file: 0 or an HRESULT. An assembly of a newer runtime
// than the loaded one is logged and counts as installed.
int32_t InstallToCache(const std::string& path);
// Removes the assembly, its cache folders and its change-notification value:
// 0 or an HRESULT.
int32_t RemoveFromCache(const std::string& name, const std::string& architecture, const std::string& culture);
// The name of the change-notification value of a cache version folder, from
// its path (…\GAC_MSIL\NAME\v4.0_VERSION_CULTURE_TOKEN).
std::string ChangeNotificationValue(const std::string& name, const std::string& versionDir,
                                    const std::string& culture);

// What the per-product pass works with.
struct TCacheScope {
  const config::TBundlePaths& Paths;
  bool Suite;                   // the bundle is a suite: products get sub-folders
  base::IEngineEvents* Events;  // status messages and step weights; null: none
  bool Counting;                // the counting pass: weights only
  std::string NgenPath;         // empty: no native images
};

// Installs (remove false) or removes one cache entry, reporting a failure.
void UpdateCacheEntry(config::TLibrary& product, const std::string& pathOrName, const std::string& architecture,
                      bool remove, const std::string& culture, TCacheScope& scope);
// One assembly of a product with its native image, as the product's change
// of `kind` in `mode` asks.
void RegisterAssembly(config::TLibrary& product, const std::string& path, const std::string& architecture,
                      const std::string& ngenPath, const std::string& ngenQueue, int kind, int mode,
                      const std::string& culture, TCacheScope& scope);
void UpdateAssemblyCacheForKinds(config::TLibrary& product, TKindSet kinds, int kind, int mode,
                                 const std::string& architecture, const std::string& defaultDir, TCacheScope& scope);
// Both passes of a product: its "Assembly" registrations with its top
// product's core files, its "CustomAssembly" ones with its own.
void UpdateAssemblyCache(config::TLibrary& product, const std::string& architecture, int mode, TCacheScope& scope);
// Every product of a bundle, in list order.
void UpdateAssemblyCache(config::TBundle& bundle, const std::string& architecture, int mode,
                         base::IEngineEvents* events, bool counting, const std::string& ngenPath);

}  // namespace vt::actions
