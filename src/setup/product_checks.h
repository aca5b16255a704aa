// Checks against what is already on the machine before setup may run.
#pragma once
#include <string>

namespace vt::config {
class TBundle;
}

namespace vt::setup {

// The incompatible-product check: true when setup may go on; otherwise false
// with the message naming the installed product that declares itself
// incompatible with one of the primary bundle's names.
bool CheckIncompatibleProducts(const config::TBundle& primary, std::string& message);

}  // namespace vt::setup
