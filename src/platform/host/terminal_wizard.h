// The wizard on a terminal (ncurses): the pages of the flow drawn in text,
// used with the keyboard. Its keys are read on the main thread, inside the
// message loop of HostUserInterface.
#pragma once
#include <memory>
#include <string>

#include "platform/wizard_face.h"

namespace vt::host {

class HostUserInterface;

// The terminal face, when standard input and output are a terminal that
// ncurses knows; otherwise nothing, with the reason.
std::unique_ptr<platform::IWizardFace> CreateTerminalWizard(HostUserInterface& ui, std::string& reason);

}  // namespace vt::host
