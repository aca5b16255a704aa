// Running other programs.
#pragma once
#include <string>

namespace vt::actions {

// Runs `exe` with the argument text and waits for its end; true when it
// started and ended with exit code 0. The program's output is not read into
// the trace log: it is discarded.
bool ExecuteApp(const std::string& exe, const std::string& args);

}  // namespace vt::actions
