// The step sequences of install, uninstall and update, the copy of the setup
// program into the installation folder, and the clean-up of installation
// folders after an uninstall. The engine's dispatch runs them in both passes.
#pragma once
#include <string>

#include "setup/engine.h"

namespace vt::setup {

class TOperationSequences : public IOperationSequences {
 public:
  void Install(TSetupEngine& engine, bool full) override;
  void Uninstall(TSetupEngine& engine, bool keep) override;
  void Update(TSetupEngine& engine) override;
  void PrepareSetupCopies(TSetupEngine& engine, bool prefetch) override;
};

// The sequences the engine runs unless another set is installed.
IOperationSequences& DefaultOperationSequences();

// Copies the running setup program (or, for a bundle whose data is a nested
// setup, that nested file; for downloaded data, only the folder) into
// `folder`; returns the copy's path.
std::string CopySetupIntoFolder(TSetupEngine& engine, const std::string& folder, config::TBundle& bundle);

// Removes what is left in a bundle's installation folder after its products
// were uninstalled: at once when the program runs from elsewhere, otherwise
// through the temporary folder and the deletions at the next restart.
void CleanUpInstallFolder(TSetupEngine& engine, config::TBundle& bundle);

}  // namespace vt::setup
