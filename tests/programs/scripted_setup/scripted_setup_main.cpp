// scripted_setup SETUP-FILE [ARGUMENTS...]: runs a setup file on the host
// machine ($VTSETUP_MACHINE, else the default machine directory) as vtsetup
// does, with the scripted wizard (tests/support/scripted_ui) as the wizard:
// the host runtime hands it the bytes of the setup file's RCDATA 7, which are
// its script. The exit code is the program's.
#include <cstdio>
#include <functional>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/host/host_runtime.h"
#include "platform/platform.h"
#include "scripted_ui/scripted_ui.h"
#include "setup/engine_access.h"
#include "setup/entry.h"
#include "uibridge/wizard_run.h"

namespace {

// The wizard's driver: a timer of the main thread, kept for the life of the process.
std::unique_ptr<vt::platform::ITimer> g_driver;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: scripted_setup SETUP-FILE [ARGUMENTS...]\n", stderr);
    return 2;
  }
  vt::host::HostOptions options;
  options.machineDirectory = vt::host::DefaultMachineDirectory();
  options.programPath = argv[1];
  for (int i = 2; i < argc; ++i) options.arguments.push_back(argv[i]);
  try {
    vt::host::HostPlatform platform(options);
    platform.Install();
    vt::setup::SetWizardRun(vt::uibridge::RunWizard);
    vt::host::SetUiFactory([](const std::vector<uint8_t>& script) -> std::unique_ptr<vt::platform::ITransferToUI> {
      return std::make_unique<vt::testing::ScriptedUi>(
          std::string(script.begin(), script.end()), [](std::function<void()> step) {
            g_driver = vt::platform::Ui().StartTimer(10, std::move(step));
          });
    });
    const int exitCode = vt::setup::RunProcess();
    g_driver.reset();
    return exitCode;
  } catch (const std::exception& e) {
    fprintf(stderr, "scripted_setup: %s\n", e.what());
    return 6;
  }
}
