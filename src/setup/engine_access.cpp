#include "setup/engine_access.h"

#include <stdexcept>

#include "setup/engine.h"
#include "setup/quiet.h"

namespace vt::setup {

using namespace base;

namespace {

std::unique_ptr<IEntryEngine> MakeSetupEngine() { return std::make_unique<TSetupEngine>(); }

struct EngineSlot {
  EngineFactory factory = MakeSetupEngine;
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

void DestroyEngine() { Slot().engine.reset(); }

void SetEngineFactory(EngineFactory factory) {
  Slot().engine.reset();
  Slot().factory = factory ? std::move(factory) : EngineFactory(MakeSetupEngine);
}

void SetQuietRun(QuietRun run) { Slot().quiet = std::move(run); }
void SetWizardRun(WizardRun run) { Slot().wizard = std::move(run); }

int RunQuiet(bool repair, bool uninstall, const std::vector<std::string>& products) {
  if (!Slot().quiet) return DefaultQuietRun(repair, uninstall, products);
  return Slot().quiet(repair, uninstall, products);
}

void RunWizard() {
  if (!Slot().wizard) throw std::runtime_error("no user interface is available in this program");
  Slot().wizard();
}

}  // namespace vt::setup
