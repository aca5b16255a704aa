#include "actions/toolbox.h"

#include <exception>
#include <memory>

#include "actions/processes.h"
#include "base/file_operations.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "platform/platform.h"

namespace vt::actions {

namespace {

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ";" : "") + names[i];
  return text;
}

const char kVs2010Key[] = "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\Setup\\VS";
const char kVs2010ToolboxKey[] =
    "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\Packages\\{2c298b35-07da-45f1-96a3-be55d91c8d7a}\\Toolbox";

// The title the bundle's assembly folder entry has (and its uninstallation removes).
std::string DisplayTitle(const config::TBundle& bundle) {
  if (bundle.Attributes) return bundle.Attributes->DisplayTitle();
  return config::TBundleAttributes(bundle.Info).DisplayTitle();
}

}  // namespace

void CollectToolboxProducts(config::TLibraries& products, std::vector<std::string>& names, bool useSelection,
                            int direction, int mode) {
  for (int i = 0; i < products.Count(); ++i) {
    config::TLibrary& product = *products.Item(i);
    if (!product.AddToolBoxIcons) continue;
    bool take;
    if (useSelection) take = product.CoreFilesSelected();
    else if (direction == toolbox::Register) take = product.WillInstall(mode, config::changekind::CoreFiles);
    else take = product.WillRemove(mode, config::changekind::CoreFiles);
    if (take) names.push_back(product.Name);
  }
}

void RunToolboxCreator(config::TBundle& bundle, const std::vector<std::string>& names, int direction, bool skip) {
  if (skip || names.empty()) return;
  const config::TBundlePaths& paths = bundle.Paths;
  const std::string args =
      Format("/Q %s /APP:%s /PATH:\"%s\" /SLPATH:\"%s\" /WINRTPATH:\"%s\" /COMPONENTSXML:\"%s\"",
             direction == toolbox::Remove ? "/REMOVE " : "", Join(names).c_str(),
             base::ExcludeTrailingBackslash(paths.FrameworkDir()).c_str(),
             base::ExcludeTrailingBackslash(paths.SilverlightDir()).c_str(),
             base::ExcludeTrailingBackslash(paths.WinRTDir()).c_str(), (paths.ToolsDir() + "components.xml").c_str());
  const std::string missing = MissingProgram(paths.ToolboxCreatorPath());
  if (!ExecuteApp(paths.ToolboxCreatorPath(), args))
    base::ReportError(std::string(direction == toolbox::Register
                                      ? "Cannot register toolbox items"
                                      : "Minor warning: Cannot unregister toolbox icons when removing the previous version") +
                      (missing.empty() ? "" : " - " + missing));
}

void WriteToolboxIni(config::TBundle& bundle, const std::vector<std::string>& names) {
  const std::string path = bundle.Paths.ToolsDir() + bundle.Paths.ToolboxCreatorIniName();
  base::WriteWholeFile(path, platform::System().Utf8ToAnsi(Join(names)) + "\r\n");
}

void BundleToolboxStep(config::TBundle& bundle, std::vector<std::string>& names, bool ideFound, int direction,
                       int mode, bool skip, TPlatformInfo* platform) {
  if (ideFound) {
    CollectToolboxProducts(*bundle.Libraries, names, direction == toolbox::Register, direction, mode);
    RunToolboxCreator(bundle, names, direction, skip);
  }
  if (direction != toolbox::Register) return;
  config::TProduct* main = bundle.MainProduct();
  if (platform && main && main->WillInstall(mode, config::changekind::CoreFiles) && !bundle.Info.SuppressAsmReg)
    platform->RegisterAssemblyFolder(platform::Registry(), DisplayTitle(bundle), bundle.Paths);
  names.clear();
  CollectToolboxProducts(*bundle.Libraries, names, true, direction, mode);
  if (!names.empty()) WriteToolboxIni(bundle, names);
}

bool HasToolboxProblems(config::TBundleList& bundles) {
  // Every object whose items the toolbox step registers counts: products and
  // libraries alike (CollectToolboxProducts).
  bool usesToolbox = false;
  for (int b = 0; b < bundles.Count() && !usesToolbox; ++b) {
    config::TLibraries& products = *bundles.Bundle(b)->Libraries;
    for (int i = 0; i < products.Count() && !usesToolbox; ++i) usesToolbox = products.Item(i)->AddToolBoxIcons;
  }
  bool vs2010 = false;
  std::unique_ptr<platform::IRegKey> key;
  if (platform::Registry().OpenKey(kVs2010Key, platform::RegAccess::Read, platform::RegView::Default, key) ==
      platform::err::Success) {
    platform::RegValue value;
    vs2010 = key->QueryValue("EnvironmentPath", value) == platform::err::Success &&
             base::FileExists(value.text);
  }
  if (!usesToolbox || !vs2010) return false;
  try {
    std::unique_ptr<platform::IRegKey> toolboxKey;
    if (platform::Registry().OpenKey(kVs2010ToolboxKey, platform::RegAccess::Read, platform::RegView::Default,
                                     toolboxKey) != platform::err::Success)
      return true;
    platform::RegValue value;
    return toolboxKey->QueryValue("Default Items", value) == platform::err::FileNotFound;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vt::actions
