// Checks against what is already on the machine before setup may run.
#pragma once
#include <string>
#include <vector>

namespace vt::config {
class TBundle;
class TBundleList;
}

namespace vt::setup {

// The incompatible-product check: true when setup may go on; otherwise false
// with the message naming the installed product that declares itself
// incompatible with one of the primary bundle's names.
bool CheckIncompatibleProducts(const config::TBundle& primary, std::string& message);

// The running-program check: the display names of the programs that must be
// closed before an operation, each once: every installed IDE executable
// (`ideExecutables`) that runs, then the interactive programs that use the
// installation or demos folder of a bundle whose main product is selected or
// installed. Empty when nothing is in the way.
std::vector<std::string> CheckRunningPrograms(const std::vector<std::string>& ideExecutables,
                                              config::TBundleList& bundles);

}  // namespace vt::setup
