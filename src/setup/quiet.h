// The unattended run of /Q: one operation chosen from the command line, run
// on the main thread, followed (and steered) by a parent through the pipes.
#pragma once
#include <string>
#include <vector>

#include "setup/engine.h"

namespace vt::setup {

// The operation of a quiet run: repair (-R) before uninstall (-U) before
// install, and update whatever was asked when another version of a bundle is
// installed.
TSetupOperation ChooseQuietOperation(TSetupEngine& engine, bool repair, bool uninstall);
// Whether an installed bundle of the same name has another build or revision
// than the setup file's.
bool AnyOtherVersionInstalled(TSetupEngine& engine);

// The programs that keep the operation from running (the running-program
// check); the parent is asked about them before the operation starts.
std::vector<std::string> BlockingPrograms(TSetupEngine& engine);

// The beginning of the trace line that names the product arguments of a
// quiet install that matched no product or option of any bundle (they are
// ignored); vtsetup shows that line on the terminal.
extern const char kIgnoredArguments[];

// Runs the quiet operation on `engine`; returns the exit code: 0, 1 when
// errors were recorded, 5 when an install needs the licence accepted.
int RunQuietOperation(TSetupEngine& engine, bool repair, bool uninstall, const std::vector<std::string>& products);

// The entry's quiet run: RunQuietOperation on the process's setup engine.
int DefaultQuietRun(bool repair, bool uninstall, const std::vector<std::string>& products);

}  // namespace vt::setup
