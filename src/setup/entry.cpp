#include "setup/entry.h"
#include "base/error_words.h"

#include <exception>
#include <string>

#include "bundle/archive_module.h"
#include "bundle/modules.h"
#include "platform/platform.h"
#include "setup/command_line.h"
#include "setup/engine_access.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::setup {

using namespace base;

namespace {

const char kAdminFunction[] = "CheckTokenMembership";
const char kAnotherSetupRunning[] = "Another setup is running. Finish it, then run this setup again.";

bool AdministratorCheck() {
  platform::AdminCheck check = platform::System().CheckAdministrators();
  switch (check.outcome) {
    case platform::AdminCheck::Outcome::FunctionMissing:
      Log(level::Value, Format("%s address failed", kAdminFunction));
      return true;
    case platform::AdminCheck::Outcome::CallFailed:
      Log(level::Value, Format("%s calling failed - %s", kAdminFunction, base::ErrorCodeWords(check.error).c_str()));
      return true;
    case platform::AdminCheck::Outcome::Answered:
      break;
  }
  if (check.isMember) return true;
  ReportError("You don't have Administrative privileges on this machine.", report::MessageBox);
  return false;
}

void FipsNote() {
  std::unique_ptr<platform::IRegKey> key;
  if (platform::Registry().OpenKey("SYSTEM\\CurrentControlSet\\Control\\Lsa\\FipsAlgorithmPolicy",
                                   platform::RegAccess::Read, platform::RegView::Default,
                                   key) != platform::err::Success)
    return;
  platform::RegValue value;
  if (key->QueryValue("Enabled", value) == platform::err::Success && value.type == platform::RegType::Dword &&
      value.number == 1)
    Log(level::Value, "Q518297");
}

bool TakeSetupLock() {
  switch (platform::System().TakeSetupLock()) {
    case platform::SetupLock::Taken:
      return true;
    case platform::SetupLock::Inherited:
      Log(level::Value, "Started by the setup that is running: its lock covers this one");
      return true;
    case platform::SetupLock::Busy:
      break;
  }
  ReportError(kAnotherSetupRunning, report::MessageBox);
  return false;
}

// The checks that decide whether setup may run at all; a later check runs
// only while all before it passed.
bool EnvironmentChecks() {
  IEntryEngine& engine = Engine();
  bool passed = !engine.InitFailed();
  if (passed && !engine.FrameworkFound()) {
    ReportError(Format("This setup requires .NET Framework %s, which is not installed on this machine.",
                       engine.RequiredFrameworksText().c_str()),
                report::MessageBox);
    passed = false;
  }
  if (passed) passed = AdministratorCheck();
  if (passed) {
    std::string message;
    if (!engine.CheckIncompatibleProducts(message)) {
      ReportError(message, report::MessageBox);
      passed = false;
    }
  }
  if (passed) FipsNote();
  if (!passed) engine.Terminate();
  return passed;
}

}  // namespace

void StartProcess() {
  TTraceLog::Instance();
  TCommandLine& commandLine = TCommandLine::Instance();
  if (commandLine.Debug()) TTraceLog::Instance().StartDebugFile();
  // The archive password buffer is a zero-filled static of the configuration
  // text reader; the log lock exists with the log itself.
  bundle::RegisterArchiveModule();
}

int RunMain() {
  int exitCode = exitcode::Success;
  try {
    platform::System().InitializeCom();
    TCommandLine& commandLine = TCommandLine::Instance();
    for (const auto& warning : commandLine.Warnings()) Log(level::Value, warning);
    // A parent that asked to follow the run must be reachable; without its
    // pipes the run does not start.
    if (!commandLine.PipeErrors().empty()) throw std::runtime_error(commandLine.PipeErrors().front());

    // One setup at a time on the machine, before anything is read of what is
    // installed: a second one would read and write the same state.
    if (!TakeSetupLock()) {
      exitCode = exitcode::CheckFailed;
    } else if (!EnvironmentChecks()) {
      exitCode = exitcode::CheckFailed;
    } else if (commandLine.Quiet()) {
      if (Engine().BundleCount() > 1) {
        Log(level::Error, "Quiet mode not supported");
        exitCode = exitcode::QuietNotSupported;
      } else {
        exitCode = RunQuiet(commandLine.Repair(), commandLine.Uninstall(), commandLine.Products());
      }
    } else {
      RunWizard();
    }
  } catch (const std::exception& e) {
    exitCode = exitcode::CheckFailed;
    try {
      ReportError(std::string("Cannot initialize setup - ") + e.what(), report::Both);
    } catch (...) {
    }
  } catch (...) {
    exitCode = exitcode::CheckFailed;
    try {
      ReportError("Cannot initialize setup - unknown error", report::Both);
    } catch (...) {
    }
  }
  return exitCode;
}

void EndProcess() {
  DestroyEngine();
  bundle::FreeModuleList();
  platform::System().UninitializeCom();
  TCommandLine::Release();
}

namespace {

void ReportStartFailure(const std::string& text) {
  try {
    ReportError(text, report::Both);
    return;
  } catch (...) {
  }
  // The log could not take it (its file is what failed): the box alone.
  try {
    if (!TCommandLine::Instance().Quiet())
      platform::System().ShowMessage(text, "Error", platform::MessageIcon::Error);
  } catch (...) {
  }
}

}  // namespace

int RunProcess() {
  int exitCode = exitcode::CheckFailed;
  try {
    StartProcess();
    exitCode = RunMain();
  } catch (const std::exception& e) {
    exitCode = exitcode::CheckFailed;
    ReportStartFailure(std::string("Cannot initialize setup - ") + e.what());
  } catch (...) {
    exitCode = exitcode::CheckFailed;
    ReportStartFailure("Cannot initialize setup - unknown error");
  }
  try {
    EndProcess();
  } catch (...) {
  }
  return exitCode;
}

}  // namespace vt::setup
