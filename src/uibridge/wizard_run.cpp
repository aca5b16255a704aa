#include "uibridge/wizard_run.h"
#include "base/error_words.h"

#include <stdexcept>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/platform.h"
#include "setup/command_line.h"
#include "uibridge/main_thread.h"
#include "uibridge/transfer_to_core.h"
#include "uibridge/wizard_flow.h"

namespace vt::uibridge {

using namespace base;

const char* const kWizardTypeName = "InstallerWPFUI.TransferToUI";

namespace {

const char kHostLibrary[] = "mscoree.dll";
const char kRuntimeVersion[] = "v4.0.30319";

bool Failed(int32_t hr) { return hr < 0; }

void CallFailed(const char* what, int32_t hr) { Log(level::Value, Format("%s calling failed - %s", what, vt::base::ResultWords(hr).c_str())); }

}  // namespace

std::unique_ptr<platform::ITransferToUI> CreateHostedWizard() {
  platform::INetRuntime& runtime = platform::Runtime();
  const platform::ErrorCode loadError = runtime.LoadHostLibrary();
  bool haveRuntime = false;
  if (loadError != platform::err::Success) {
    Log(level::Value, Format("%s loading failed - %s", kHostLibrary, vt::base::ErrorCodeWords(loadError).c_str()));
  } else if (!runtime.HostExport("CLRCreateInstance")) {
    Log(level::Value, Format("%s address failed", "CLRCreateInstance"));
  } else {
    int32_t hr = runtime.CreateMetaHost();
    if (Failed(hr)) {
      CallFailed("CLRCreateInstance", hr);
    } else if (Failed(hr = runtime.GetRuntime(kRuntimeVersion))) {
      CallFailed("ICLRMetaHost.GetRuntime", hr);
    } else if (Failed(hr = runtime.GetCorRuntimeHost())) {
      CallFailed("ICLRRuntimeInfo.GetInterface", hr);
    } else {
      haveRuntime = true;
    }
  }
  // Without the runtime's host there is no wizard: its first use fails.
  if (!haveRuntime) return nullptr;

  int32_t hr = runtime.StartHost();
  if (hr != 0) Log(level::Error, "Can not start host - " + vt::base::ResultWords(hr));
  Log(level::Value, "Host Started");
  hr = runtime.GetDefaultDomain();
  if (Failed(hr)) Log(level::Error, "Can not get default domain - " + vt::base::ResultWords(hr));

  std::vector<uint8_t> image = platform::Resources().LoadData(kWizardResource).value_or(std::vector<uint8_t>());
  hr = runtime.LoadAssembly(image);
  if (Failed(hr)) Log(level::Error, "Can not load assembly - " + vt::base::ResultWords(hr));

  std::unique_ptr<platform::ITransferToUI> ui;
  hr = runtime.CreateUi(kWizardTypeName, ui);
  if (Failed(hr) || !ui) throw platform::TransferFailure(platform::System().ErrorText(static_cast<uint32_t>(hr)), hr);
  return ui;
}

std::string AvailabilityMessage(setup::TSetupEngine& engine) {
  std::string message;
  config::TBundleList& bundles = engine.Bundles();
  for (int i = 0; i < bundles.Count(); ++i) {
    const config::TProduct* main = bundles.Bundle(i)->MainProduct();
    if (!main) continue;
    if (main->PrerequisitesMet()) {
      message.clear();
      break;
    }
    const config::TPrerequisite* missing = main->Info.LastMissingPrerequisite();
    const std::string warning = missing ? missing->WarningText : std::string();
    if (!warning.empty())
      message = warning;
    else if (message.empty())
      message = Format("This setup requires .NET Framework %s, which is not installed on this machine.",
                       engine.RequiredFrameworksText().c_str());
  }
  return message;
}

void RunWizardWith(setup::TSetupEngine& engine, platform::ITransferToUI* ui) {
  if (!ui) throw std::runtime_error("the wizard could not be created");
  platform::IUserInterface& system = platform::Ui();
  TMainThreadQueue mainThread(system);
  // The core object lives until the run ends, with the wizard; nothing of
  // them runs after that.
  auto keep = std::make_unique<TTransferToCore>(engine, *ui, system, mainThread);
  TTransferToCore& core = *keep;
  struct SelfCheckWait {
    setup::TSetupEngine& engine;
    ~SelfCheckWait() { engine.DataFile().WaitSelfCheck(); }
  } selfCheckWait{engine};

  core.UiWindow = ui->Show(core);
  const bool skipVerify = setup::TCommandLine::Instance().SkipVerify();
  config::TBundle* primary = engine.PrimaryBundle ? engine.PrimaryBundle
                                                  : (engine.BundleCount() > 0 ? engine.Bundle(0) : nullptr);
  if (skipVerify || !primary || !primary->DataSource) {
    core.SkipSelfCheck();
  } else {
    bundle::TDataFile& dataFile = engine.DataFile();
    const bool done = dataFile.StartSelfCheck(
        *primary->DataSource,
        [&mainThread, &core, &dataFile] {
          // On the checking thread: the verdict goes to the main thread.
          const bool failed = dataFile.IsCorrupt();
          mainThread.Queue([&core, failed] { core.SelfCheckEnded(failed); });
        },
        false);
    if (done) core.SkipSelfCheck();
  }

  const std::string message = AvailabilityMessage(engine);
  if (!message.empty()) ui->RiseCriticalError(message);

  RunMessageLoop(system, mainThread);
  // The loop has ended with the engine terminated: the self check stops (it
  // delivers its end to the queue, which must still exist), then the core
  // object goes, before the queue it uses.
  engine.DataFile().WaitSelfCheck();
  keep.reset();
}

void RunWizard() {
  setup::TSetupEngine* engine = setup::TSetupEngine::Current();
  if (!engine) throw std::runtime_error("the wizard needs the setup engine");
  if (platform::Resources().LoadData(kWizardResource)) {
    std::unique_ptr<platform::ITransferToUI> ui = CreateHostedWizard();
    RunWizardWith(*engine, ui.get());
    return;
  }
  // The program's own wizard, shown by the system's face.
  std::string reason;
  std::unique_ptr<platform::IWizardFace> face = platform::Ui().CreateWizardFace(reason);
  if (!face) {
    if (reason.empty()) reason = "this system cannot show the wizard";
    throw std::runtime_error(reason + "; run it with /Q for an unattended installation");
  }
  TWizardFlow flow(*face);
  RunWizardWith(*engine, &flow);
}

}  // namespace vt::uibridge
