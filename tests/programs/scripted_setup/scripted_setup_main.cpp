// scripted_setup SETUP-FILE [ARGUMENTS...]: runs a setup file on the host
// machine ($VTSETUP_MACHINE, else the default machine directory) as vtsetup
// does, with the scripted wizard (tests/support/scripted_ui) as the wizard:
// the host runtime hands it the bytes of the setup file's RCDATA 7, which are
// its script. The exit code is the program's.
//
// VT_SLEEP_DIVISOR=N makes the program's pauses (platform Sleep) N times
// shorter, so that a stress loop reaches the download's retry question in
// a fraction of a second.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/host/host_runtime.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "scripted_ui/scripted_ui.h"
#include "setup/engine_access.h"
#include "setup/entry.h"
#include "uibridge/wizard_run.h"

namespace {

using namespace vt::platform;

// The machine's system services with shorter pauses.
class QuickSystem : public ISystem {
 public:
  QuickSystem(ISystem& inner, uint32_t divisor) : s_(inner), divisor_(divisor) {}
  std::string ProgramPath() override { return s_.ProgramPath(); }
  std::vector<std::string> Arguments() override { return s_.Arguments(); }
  void ShowMessage(const std::string& t, const std::string& c, MessageIcon i) override { s_.ShowMessage(t, c, i); }
  AdminCheck CheckAdministrators() override { return s_.CheckAdministrators(); }
  ErrorCode InitializeCom() override { return s_.InitializeCom(); }
  void UninitializeCom() override { s_.UninitializeCom(); }
  std::string LocalTimestamp() override { return s_.LocalTimestamp(); }
  std::string FormatNumber(double value, int decimals) override { return s_.FormatNumber(value, decimals); }
  uint16_t UserUiLanguage() override { return s_.UserUiLanguage(); }
  uint32_t UserLocale() override { return s_.UserLocale(); }
  uint32_t AnsiCodePage() override { return s_.AnsiCodePage(); }
  std::string AnsiToUtf8(const std::string& a) override { return s_.AnsiToUtf8(a); }
  std::string Utf8ToAnsi(const std::string& u) override { return s_.Utf8ToAnsi(u); }
  OsVersion GetOsVersion() override { return s_.GetOsVersion(); }
  Wow64Check CheckWow64() override { return s_.CheckWow64(); }
  uint64_t TickCount() override { return s_.TickCount(); }
  void Sleep(uint32_t milliseconds) override { s_.Sleep(milliseconds / divisor_); }
  std::string ErrorText(ErrorCode code) override { return s_.ErrorText(code); }
  ErrorCode RunProgram(const std::string& p, const std::string& a, uint32_t& e) override {
    return s_.RunProgram(p, a, e);
  }
  ErrorCode StartProcess(const std::string& p, const std::string& a, ProcessOutput o, bool& f,
                         std::unique_ptr<IProcess>& process) override {
    return s_.StartProcess(p, a, o, f, process);
  }
  std::string DecodeConsoleOutput(std::string& b, bool last) override { return s_.DecodeConsoleOutput(b, last); }
  void OpenWithShell(const std::string& t) override { s_.OpenWithShell(t); }
  DesktopStart OpenAsDesktopUser(const std::string& t) override { return s_.OpenAsDesktopUser(t); }
  uint32_t CurrentProcessId() override { return s_.CurrentProcessId(); }
  std::vector<ProcessEntry> ListProcesses() override { return s_.ListProcesses(); }
  ErrorCode ListModules(uint32_t id, std::vector<ModuleEntry>& m) override { return s_.ListModules(id, m); }
  std::vector<uint32_t> InteractiveProcesses() override { return s_.InteractiveProcesses(); }
  ErrorCode ProcessImagePath(uint32_t id, std::string& path) override { return s_.ProcessImagePath(id, path); }

 private:
  ISystem& s_;
  uint32_t divisor_;
};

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
    std::unique_ptr<QuickSystem> quick;
    if (const char* d = std::getenv("VT_SLEEP_DIVISOR"); d && std::atoi(d) > 1) {
      Services services = vt::platform::Get();
      quick = std::make_unique<QuickSystem>(*services.system, uint32_t(std::atoi(d)));
      services.system = quick.get();
      vt::platform::Install(services);
    }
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
