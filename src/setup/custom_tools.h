// The tool installers of the bundles, run at the end of an installation.
#pragma once

namespace vt::setup {

class TSetupEngine;

// Runs (in the real pass) or weighs (in the counting pass) every custom tool
// of the selected bundles whose registry key exists.
void RunCustomTools(TSetupEngine& engine);

}  // namespace vt::setup
