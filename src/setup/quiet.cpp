#include "setup/quiet.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "bundle/data_file.h"
#include "bundle/verify.h"
#include "base/trace_log.h"
#include "setup/command_line.h"
#include "setup/entry.h"
#include "setup/product_checks.h"

namespace vt::setup {

using namespace base;

const char kIgnoredArguments[] = "Ignored arguments (no product or option has these names): ";

namespace {

// The product names as one comma-separated text; a name with blanks, commas
// or quotes is quoted, its quotes doubled.
std::string ProductsText(const std::vector<std::string>& products) {
  std::string text;
  for (const std::string& name : products) {
    if (!text.empty()) text += ",";
    if (name.find_first_of(" ,\"") == std::string::npos && !name.empty()) {
      text += name;
      continue;
    }
    text += '"';
    for (char c : name) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ";") + name;
  return text;
}

// Listens on the control pipe while the run lasts: one byte from the parent
// terminates the engine. The pipe is closed when the run ends, which wakes
// the waiting read, and the listener is waited for.
class TControlListener {
 public:
  TControlListener(TSetupEngine& engine, platform::IPipe* pipe) : pipe_(pipe) {
    if (!pipe_) return;
    thread_ = std::thread([&engine, pipe] {
      uint8_t byte = 0;
      if (pipe->ReadByte(byte) == platform::err::Success) engine.Terminate();
    });
  }
  ~TControlListener() {
    if (!thread_.joinable()) return;
    pipe_->Close();
    thread_.join();
  }

 private:
  platform::IPipe* pipe_;
  std::thread thread_;
};

bool SelfCheckPassed(TSetupEngine& engine, bool skipVerify) {
  config::TBundle* primary =
      engine.PrimaryBundle ? engine.PrimaryBundle : (engine.BundleCount() > 0 ? engine.Bundle(0) : nullptr);
  if (skipVerify || !primary || !primary->DataSource) return true;
  bundle::TDataFile& dataFile = engine.DataFile();
  // The verdict is read here, after the wait: the end handler has nothing to do.
  if (dataFile.StartSelfCheck(*primary->DataSource, [] {}, false)) return true;
  dataFile.WaitSelfCheck();
  if (!dataFile.IsCorrupt()) return true;
  ReportError(bundle::kSelfCheckMessage);
  return false;
}

}  // namespace

TSetupOperation ChooseQuietOperation(TSetupEngine& engine, bool repair, bool uninstall) {
  TSetupOperation operation = repair ? opRepair : uninstall ? opUninstall : opInstall;
  if (AnyOtherVersionInstalled(engine)) operation = opUpdate;
  return operation;
}

bool AnyOtherVersionInstalled(TSetupEngine& engine) { return engine.AnyOlderVersionInstalled(); }

std::vector<std::string> BlockingPrograms(TSetupEngine& engine) {
  return CheckRunningPrograms(engine.NetTools.InstalledIdes, engine.Bundles());
}

int RunQuietOperation(TSetupEngine& engine, bool repair, bool uninstall, const std::vector<std::string>& products) {
  Log(level::Value, Format("!!! QUIET MODE: -R=%s -U=%s %s", YesNo(repair), YesNo(uninstall),
                           ProductsText(products).c_str()));
  const TSetupOperation operation = ChooseQuietOperation(engine, repair, uninstall);
  TCommandLine& commandLine = TCommandLine::Instance();
  if (operation == opInstall) {
    config::TBundleList& bundles = engine.Bundles();
    // The arguments that no bundle took change nothing; the trace names them.
    std::vector<std::string> ignored = products;
    for (int i = 0; i < bundles.Count(); ++i) {
      if (products.empty()) {
        bundles.Bundle(i)->ApplyDefaultOptions();
        continue;
      }
      const std::vector<std::string> unmatched = bundles.Bundle(i)->ApplyOptions(products);
      std::erase_if(ignored, [&](const std::string& argument) {
        return std::find(unmatched.begin(), unmatched.end(), argument) == unmatched.end();
      });
    }
    if (!ignored.empty() && bundles.Count() > 0) Log(level::Value, kIgnoredArguments + ProductsText(ignored));
    if (engine.AnyCoreFilesToInstall() && !commandLine.EulaAccepted()) return exitcode::EulaNotAccepted;
  }
  // Nothing is changed from a damaged setup file: the self check runs to its
  // end before the operation starts.
  if (!SelfCheckPassed(engine, commandLine.SkipVerify())) return exitcode::CheckFailed;
  platform::IPipe* reportPipe = commandLine.ReportPipe();
  TControlListener listener(engine, reportPipe ? commandLine.ControlPipe() : nullptr);
  if (reportPipe) {
    while (!engine.Terminated) {
      const std::vector<std::string> programs = BlockingPrograms(engine);
      if (programs.empty()) break;
      TTraceLog::Instance().PipeWrite(pipemsg::Processes, JoinNames(programs));
      uint8_t answer = 0;
      // A parent that went away cannot answer: the run stops asking.
      if (reportPipe->ReadByte(answer) != platform::err::Success) break;
    }
  }
  if (!engine.Terminated) {
    engine.Dispatch(operation, true);
    engine.Dispatch(operation, false);
  }
  return TTraceLog::Instance().HasErrors() ? exitcode::QuietErrors : exitcode::Success;
}

int DefaultQuietRun(bool repair, bool uninstall, const std::vector<std::string>& products) {
  TSetupEngine* engine = TSetupEngine::Current();
  if (!engine) throw std::runtime_error("the unattended run needs the setup engine");
  return RunQuietOperation(*engine, repair, uninstall, products);
}

}  // namespace vt::setup
