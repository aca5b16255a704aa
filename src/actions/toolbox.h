// The IDE integration of a bundle: the toolbox items the toolbox creator
// (toolboxcreator.exe in the bundle's tools folder) registers and removes,
// the product list it finds in toolboxcreator.ini, and the framework folder
// the Add Reference lists show.
#pragma once
#include <string>
#include <vector>

#include "actions/platform_info.h"
#include "config/bundle.h"

namespace vt::actions {

namespace toolbox {
constexpr int Register = 0;
constexpr int Remove = 1;
}  // namespace toolbox

// Appends the names of the toolbox products of `products`: with
// `useSelection`, those whose core files are selected; else those whose core
// files come (register) or go (remove) in `mode`.
void CollectToolboxProducts(config::TLibraries& products, std::vector<std::string>& names, bool useSelection,
                            int direction, int mode);
// Runs the toolbox creator for the names (nothing when `skip` (/SKIPTOOLBOX)
// is set or there are no names); a failure is reported.
void RunToolboxCreator(config::TBundle& bundle, const std::vector<std::string>& names, int direction, bool skip);
// The names joined with ";" as the one line of toolboxcreator.ini.
void WriteToolboxIni(config::TBundle& bundle, const std::vector<std::string>& names);
// One bundle's toolbox step. `platform` registers the assembly folder (none: not registered).
void BundleToolboxStep(config::TBundle& bundle, std::vector<std::string>& names, bool ideFound, int direction,
                       int mode, bool skip, TPlatformInfo* platform);
// Whether the toolbox of Visual Studio 2010 is in the state known to break
// toolbox registration, while some product of `bundles` uses the toolbox.
bool HasToolboxProblems(config::TBundleList& bundles);

}  // namespace vt::actions
