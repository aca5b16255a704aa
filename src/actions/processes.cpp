#include "actions/processes.h"

#include <exception>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/platform.h"

namespace vt::actions {

namespace level = base::level;

bool ExecuteApp(const std::string& exe, const std::string& args) {
  try {
    base::Log(level::Value, Format("ExecuteApp: %s %s ", exe.c_str(), args.c_str()));
    uint32_t exitCode = 0;
    platform::ErrorCode error = platform::System().RunProgram(exe, args, exitCode);
    base::Log(level::Detail, "process created");
    if (error != platform::err::Success) {
      base::Log(level::Value, Format("CreateProcess failed - %d", static_cast<int>(error)));
      return false;
    }
    base::Log(level::Detail, "process terminated");
    if (exitCode != 0) {
      base::Log(level::Value,
                Format("Exec %s %s failed - %d", exe.c_str(), args.c_str(), static_cast<int>(exitCode)));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    base::Log(level::Value, std::string("ExecuteApp failed - ") + e.what());
    return false;
  }
}

}  // namespace vt::actions
