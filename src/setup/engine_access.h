// What the entry needs of the setup engine: its start-up results and
// Terminate. The engine implements this; tests plug in their own.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt::setup {

class IEntryEngine {
 public:
  virtual ~IEntryEngine() = default;
  // Configuration or the .NET library failed to load.
  virtual bool InitFailed() const = 0;
  virtual int BundleCount() const = 0;
  // Whether one of the .NET Framework versions the primary bundle needs was found.
  virtual bool FrameworkFound() const = 0;
  // The required versions joined by " or ".
  virtual std::string RequiredFrameworksText() const = 0;
  // The incompatible-product check: true when setup may go on, otherwise
  // false with the message to show.
  virtual bool CheckIncompatibleProducts(std::string& message) = 0;
  virtual int Terminate() = 0;
};

using EngineFactory = std::function<std::unique_ptr<IEntryEngine>()>;

// The engine, created on the first call by the installed factory.
IEntryEngine& Engine();
// Whether the engine has been created.
bool EngineCreated();
// Frees the engine at the end of the process, while the platform it uses
// still exists.
void DestroyEngine();
// Replaces the factory (the engine, once it exists, installs its own) and
// forgets an engine created before. An empty factory restores the default.
void SetEngineFactory(EngineFactory factory);

// The runs the entry chooses between. An empty quiet run stands for the
// program's own (quiet.h); until a wizard exists, its default raises with a
// plain reason, which ends the program through the entry's guard.
using QuietRun = std::function<int(bool repair, bool uninstall, const std::vector<std::string>& products)>;
using WizardRun = std::function<void()>;
void SetQuietRun(QuietRun run);
void SetWizardRun(WizardRun run);
int RunQuiet(bool repair, bool uninstall, const std::vector<std::string>& products);
void RunWizard();

}  // namespace vt::setup
