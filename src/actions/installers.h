// The products' own installers: assemblies run through InstallUtil.exe when a
// product's core files come (install form) or go (removal form).
#pragma once
#include <string>

#include "base/engine_events.h"
#include "config/bundle.h"

namespace vt::actions {

// Direction of an installer run.
namespace direction {
constexpr int Install = 0;
constexpr int Uninstall = 1;
}  // namespace direction

// The argument text InstallUtil.exe gets for an installer assembly.
std::string InstallerArguments(const config::TLibrary& product, const std::string& installer, int direction,
                               const std::string& installFolder, const std::string& demosFolder);

// Runs the "Installer" and "WizardInstaller" registrations of a product when
// its core files come (direction 0) or go (direction 1) in this step mode.
// Each adds the step weight "ExecuteInstaller" 3; in the counting pass
// (`counting`) nothing else happens. `installUtil` is the InstallUtil.exe of
// the machine; a failed installer is reported and the next one runs.
void RunInstallers(config::TLibrary& product, const config::TBundle& bundle, int stepMode, int direction,
                   const std::string& installUtil, base::IEngineEvents* events, bool counting);

}  // namespace vt::actions
