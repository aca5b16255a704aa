// The wizard run of the program: hosts the .NET runtime, creates the wizard
// from the assembly the image carries (RCDATA 7) and the core object, makes
// the first calls and runs the main thread's message loop until the wizard
// ends.
#pragma once
#include <memory>
#include <string>

#include "platform/ui.h"
#include "setup/engine.h"

namespace vt::uibridge {

// The type the wizard assembly creates.
extern const char* const kWizardTypeName;  // "InstallerWPFUI.TransferToUI"
// The resource that carries the wizard assembly.
constexpr uint32_t kWizardResource = 7;

// Hosts the runtime and creates the wizard, logging every step; each failing
// step is logged and the sequence goes on with what it has. Null when no
// wizard object results; a failing creation raises.
std::unique_ptr<platform::ITransferToUI> CreateHostedWizard();

// The critical error the wizard opens with when no bundle's main product
// can be installed on this machine; empty when one can.
std::string AvailabilityMessage(setup::TSetupEngine& engine);

// The whole run with a wizard already made (`ui`; null raises like the first
// use of a missing wizard): the core object, Show, the self check, the
// availability check and the message loop.
void RunWizardWith(setup::TSetupEngine& engine, platform::ITransferToUI* ui);

// The entry's wizard run: the hosted wizard when the image carries it;
// without it the program's own wizard (TWizardFlow) on the face the system
// offers, and where it offers none the run ends with the reason.
void RunWizard();

}  // namespace vt::uibridge
