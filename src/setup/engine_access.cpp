#include "setup/engine_access.h"

#include <stdexcept>

#include "platform/platform.h"
#include "setup/trace_log.h"

namespace vt::setup {

namespace {

// The engine of a program that carries no bundle reader: it starts as an
// engine over a setup file without bundles does, and so fails.
class NoBundleEngine : public IEntryEngine {
 public:
  NoBundleEngine() {
    Log(level::Note, "");
    Log(level::Note, "Trace started: " + platform::System().LocalTimestamp());
    Log(level::Note, "");
    Log(level::Operation, "Init active");
    Log(level::PhaseBegin, "Load configuration");
    Log(level::PhaseEnd, "Load configuration");
    Log(level::Operation, "Init aborted");
  }
  bool InitFailed() const override { return true; }
  int BundleCount() const override { return 0; }
  bool FrameworkFound() const override { return false; }
  std::string RequiredFrameworksText() const override { return std::string(); }
  bool CheckIncompatibleProducts(std::string&) override { return true; }
  int Terminate() override {
    if (!terminated_) {
      terminated_ = true;
      Log(level::Operation, "Terminate");
    }
    return 0;
  }

 private:
  bool terminated_ = false;
};

std::unique_ptr<IEntryEngine> MakeNoBundleEngine() { return std::make_unique<NoBundleEngine>(); }

struct EngineSlot {
  EngineFactory factory = MakeNoBundleEngine;
  std::unique_ptr<IEntryEngine> engine;
  QuietRun quiet;
  WizardRun wizard;
};

EngineSlot& Slot() {
  static EngineSlot slot;
  return slot;
}

}  // namespace

IEntryEngine& Engine() {
  auto& slot = Slot();
  if (!slot.engine) slot.engine = slot.factory();
  return *slot.engine;
}

bool EngineCreated() { return Slot().engine != nullptr; }

void SetEngineFactory(EngineFactory factory) {
  Slot().engine.reset();
  Slot().factory = factory ? std::move(factory) : EngineFactory(MakeNoBundleEngine);
}

void SetQuietRun(QuietRun run) { Slot().quiet = std::move(run); }
void SetWizardRun(WizardRun run) { Slot().wizard = std::move(run); }

int RunQuiet(bool repair, bool uninstall, const std::vector<std::string>& products) {
  if (!Slot().quiet) throw std::runtime_error("the unattended run is not available in this program");
  return Slot().quiet(repair, uninstall, products);
}

void RunWizard() {
  if (!Slot().wizard) throw std::runtime_error("no user interface is available in this program");
  Slot().wizard();
}

}  // namespace vt::setup
