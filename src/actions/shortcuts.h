// Start-menu shortcuts of the products: made when the option an item belongs
// to is installed, removed (with the folders that become empty) when it goes.
#pragma once
#include <cstdint>
#include <string>

#include "base/engine_events.h"
#include "bundle/data_source.h"
#include "config/bundle.h"

namespace vt::actions {

// The string resource of the installed setup program that names the
// shortcut to the demo sources.
constexpr int32_t DemoSourceCodeResource = 101;

// Saves a shell link (or, for a ".url" target, a copy of it named after the
// link); true when it was written.
bool CreateShellLink(const std::string& linkPath, const std::string& target, const std::string& workFolder,
                     const std::string& identity, int32_t resId, const std::string& resModule,
                     const std::string& icon, const std::string& arguments);

// The link "<linkFolder>\<displayName>.lnk" to `fileName` in `targetFolder`;
// a link to an .exe carries the application identity made of `idPrefix` and
// the display name.
bool CreateShortcut(const std::string& linkFolder, const std::string& displayName, const std::string& targetFolder,
                    const std::string& idPrefix, int32_t resId, const std::string& resModule,
                    const std::string& icon, const std::string& arguments, const std::string& workFolder,
                    const std::string& fileName);

// The links of the product's menu items whose option is being installed.
void CreateProductShortcuts(config::TLibrary& product, const config::TBundlePaths& paths,
                            const bundle::TDataSource& source);
// Removes the links of the product's menu items whose option is being
// removed, then every folder on the way up that is left empty, up to the
// Start menu's programs folder (which stays).
void DeleteProductShortcuts(config::TLibrary& product, const std::string& menuFolder, base::IEngineEvents* events);
// CreateProductShortcuts, then DeleteProductShortcuts in the bundle's menu folder.
void UpdateShortcuts(config::TLibrary& product, const config::TBundlePaths& paths, const bundle::TDataSource& source,
                     base::IEngineEvents* events);

// The bundle's Start-menu step: removes its empty menu folder when its main
// product goes, then brings every product's shortcuts up to date.
void UpdateMenu(config::TBundle& bundle, int mode, base::IEngineEvents* events);

// A path made absolute: "." and ".." names resolved, the trailing backslash kept.
std::string ExpandPath(const std::string& path);

}  // namespace vt::actions
