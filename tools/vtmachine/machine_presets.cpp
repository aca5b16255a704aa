/*
 * Puts onto a host machine the traces of an installed Visual Studio edition: registry values that
 * name its folder, and a small program image in that folder. The edition's id is turned into a
 * key, a folder, a file name and a description; the registry is written first, then the program.
 * Errors come back as text, with an empty string for success, and what was written before an error
 * stays.
 */
#include "machine_presets.h"

#include <sys/stat.h>

#include <map>

#include "platform/common/pe_image.h"
#include "platform/host/host_services.h"

namespace vt::tools {

using platform::RegValue;
using platform::RegView;

namespace {

// Makes every folder on the way down: "/a/b" creates "/a", then "/a/b". The result of mkdir is
// ignored because most parents exist already; if a folder is really missing, writing the file into
// it fails.
void MakeDirectories(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') ::mkdir(path.substr(0, pos).c_str(), 0777);
  }
}

// A small program image whose version resource names it.
bool WriteProgram(host::Machine& machine, const std::string& windowsPath, const std::string& description,
                  const std::string& version) {
  host::Machine::Resolved r;
  // The Windows path is turned into a host path first, since the folders and the file are made on
  // the host.
  if (machine.Resolve(windowsPath, "C:\\", r) != 0) return false;
  MakeDirectories(r.hostPath.substr(0, r.hostPath.rfind('/')));
  pe::VersionInfo info;
  info.strings = {{"FileDescription", description}, {"ProductVersion", version}, {"FileVersion", version}};
  pe::ResourceItem item;
  item.type = pe::RT_VERSION;
  item.id = 1;
  item.language = 0x0409;
  item.data = pe::MakeVersionResource(info);
  auto image = pe::BuildImage({item}, false);
  return host::WriteFileAtomically(r.hostPath, std::string(image.begin(), image.end()), /*flush=*/false);
}

// Writes `values` into `key` of the view.
std::string SetValues(host::Machine& machine, const std::string& key, RegView view, bool wow64,
                      const std::vector<std::pair<std::string, RegValue>>& values) {
  // All values go into one registry update. It is reported as a change even if the same values
  // were there before.
  auto path = host::HostRegistry::MapView(key, view, wow64);
  auto e = machine.Registry().Update([&](host::RegNode& root, bool& changed) {
    host::RegNode* node = root.Create(path);
    for (const auto& [name, value] : values) node->SetValue(name, value);
    changed = true;
    return platform::err::Success;
  });
  return e == 0 ? std::string() : "cannot write the registry key " + key;
}

}  // namespace

std::string InstallIde(host::Machine& machine, const std::string& id) {
  static const std::map<std::string, std::pair<std::string, std::string>> kFull = {
      {"VS100", {"10.0", "2010"}}, {"VS110", {"11.0", "2012"}}, {"VS120", {"12.0", "2013"}}, {"VS140", {"14.0", "2015"}}};
  bool wow64 = machine.GetProfile().wow64;
  // On a WOW64 machine the 32-bit programs have a folder of their own.
  std::string programFiles = wow64 ? "C:\\Program Files (x86)\\" : "C:\\Program Files\\";
  std::string key, installDir, executable, description;
  auto full = kFull.find(id);
  if (full != kFull.end()) {
    const std::string& version = full->second.first;
    key = "SOFTWARE\\Microsoft\\VisualStudio\\" + version;
    installDir = programFiles + "Microsoft Visual Studio " + version + "\\Common7\\IDE\\";
    executable = "devenv.exe";
    description = "Microsoft Visual Studio " + full->second.second;
  } else {
    // "WDExpress\14.0" and the like: SOFTWARE\Microsoft\<product>\<version>.
    size_t slash = id.find('\\');
    // Both parts around the first backslash must be non-empty. "WDExpress\14.0" gives the key
    // SOFTWARE\Microsoft\WDExpress\14.0, the folder of version 14.0 and the program WDExpress.exe.
    if (slash == std::string::npos || slash == 0 || slash + 1 == id.size())
      return "unknown edition " + id + " (VS100, VS110, VS120, VS140 or PRODUCT\\VERSION)";
    std::string product = id.substr(0, slash), version = id.substr(slash + 1);
    key = "SOFTWARE\\Microsoft\\" + id;
    installDir = programFiles + "Microsoft Visual Studio " + version + "\\Common7\\IDE\\";
    executable = product + ".exe";
    description = "Microsoft Visual Studio " + product;
  }
  std::string error = SetValues(machine, key, RegView::Default, wow64, {{"InstallDir", RegValue::String(installDir)}});
  if (!error.empty()) return error;
  // VS100 alone gets two more keys below its own: the full path of the program and a toolbox
  // entry.
  if (id == "VS100") {
    error = SetValues(machine, key + "\\Setup\\VS", RegView::Default, wow64,
                      {{"EnvironmentPath", RegValue::String(installDir + executable)}});
    if (!error.empty()) return error;
    error = SetValues(machine, key + "\\Packages\\{2c298b35-07da-45f1-96a3-be55d91c8d7a}\\Toolbox", RegView::Default,
                      wow64, {{"Default Items", RegValue::Dword(1)}});
    if (!error.empty()) return error;
  }
  if (!WriteProgram(machine, installDir + executable, description, "1.0.0.0")) return "cannot write " + executable;
  return {};
}

}  // namespace vt::tools
