#include "actions/installers.h"

#include "actions/processes.h"
#include "base/file_operations.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::actions {

using config::TLibrary;

std::string InstallerArguments(const TLibrary& product, const std::string& installer, int direction,
                               const std::string& installFolder, const std::string& demosFolder) {
  const config::TBundle* bundle = product.OwnerBundle();
  const std::string version = bundle ? bundle->Info.Version : std::string();
  // A plain library has no demos of its own.
  const std::string demosName =
      product.IsProduct() ? static_cast<const config::TProduct&>(product).Info.DemosName : std::string();
  std::string text = Format(
      "/LogToConsole=true /LogFile= /ShowCallStack /InstallDir=\"%s\" /DemosDir=\"%s\" /Version=\"%s\" "
      "/Component=\"%s\" /DemosName=\"%s\" \"%s\"",
      base::ExcludeTrailingBackslash(installFolder).c_str(), base::ExcludeTrailingBackslash(demosFolder).c_str(),
      version.c_str(), product.Name.c_str(), demosName.c_str(), installer.c_str());
  return direction == direction::Uninstall ? "/u " + text : text;
}

namespace {

// Where the installer assembly was installed: the folder a copy item of the
// product gives for it, else the product's system folder.
std::string InstallerPath(const TLibrary& product, const config::TBundle& bundle,
                          const config::TRegistrationItem& item) {
  const bool suite = bundle.Libraries && bundle.Libraries->Suite;
  std::string folder;
  for (const config::TCopyItem& copy : product.Mapping) {
    if (copy.Source == item.FileName) {
      folder = bundle.Paths.CopyDestination(copy, product.Name, suite);
      break;
    }
  }
  if (folder.empty()) folder = config::ProductFolder(bundle.Paths.SystemDir(), product.Name, suite);
  return base::CombinePath(folder, base::ExtractFileName(item.FileName));
}

}  // namespace

void RunInstallers(TLibrary& product, const config::TBundle& bundle, int stepMode, int direction,
                   const std::string& installUtil, base::IEngineEvents* events, bool counting) {
  const bool runs = direction == direction::Install ? product.WillInstall(stepMode, config::changekind::CoreFiles)
                                                    : product.WillRemove(stepMode, config::changekind::CoreFiles);
  if (!runs) return;
  for (const config::TRegistrationItem& item : product.Registrations) {
    if (item.Kind != config::TRegistrationKind::Installer && item.Kind != config::TRegistrationKind::WizardInstaller)
      continue;
    if (events) events->StepWeight("ExecuteInstaller", 3);
    if (counting) continue;
    const std::string installer = InstallerPath(product, bundle, item);
    const std::string arguments =
        InstallerArguments(product, installer, direction, bundle.Paths.InstallDir(), bundle.Paths.DemosDir());
    if (events)
      events->Message(base::msgkind::RunInstaller,
                      Format(direction == direction::Install ? "Installing %s" : "Uninstalling %s",
                             product.Name.c_str()));
    // Neither InstallUtil.exe nor the installer assembly is looked for
    // anywhere but where it was put: a missing one is not run.
    std::string missing = MissingProgram(installUtil, "InstallUtil.exe");
    if (missing.empty() && !base::FileExists(installer)) missing = installer + " does not exist";
    if (!missing.empty()) {
      base::Log(base::level::Value, "Installer not run - " + missing);
      base::ReportError(Format("%s installer failed - %s", product.Name.c_str(), missing.c_str()));
    } else if (!ExecuteApp(installUtil, arguments)) {
      base::ReportError(Format("%s installer failed", product.Name.c_str()));
    }
  }
}

}  // namespace vt::actions
