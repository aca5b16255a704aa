#include "setup/custom_tools.h"

#include <memory>

#include "actions/processes.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "platform/platform.h"
#include "setup/engine.h"

namespace vt::setup {

namespace {

bool MachineKeyExists(const std::string& key) {
  const std::string path = config::RegistryPath(key);
  if (path.empty()) return false;
  std::unique_ptr<platform::IRegKey> handle;
  return platform::Registry().OpenKey(path, platform::RegAccess::Read, platform::RegView::Default, handle) ==
             platform::err::Success &&
         handle;
}

}  // namespace

void RunCustomTools(TSetupEngine& engine) {
  for (config::TCustomTool* tool : engine.Bundles().CollectCustomTools()) {
    if (engine.Terminated) return;
    if (!MachineKeyExists(tool->RegistryKey)) continue;
    engine.StepWeight("installing tool " + tool->Name, 3);
    if (engine.CountingPass) continue;
    const std::string program = tool->ProgramPath();
    const std::string missing = actions::MissingProgram(program);
    if (!actions::ExecuteApp(program, tool->UpdateArguments()))
      base::ReportError(Format("%s installer failed", tool->Name.c_str()) + (missing.empty() ? "" : " - " + missing));
  }
}

}  // namespace vt::setup
