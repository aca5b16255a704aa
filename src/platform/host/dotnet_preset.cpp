/*
 * Gives a machine the marks of an installed .NET Framework 4 or takes them away again. Installing
 * gathers the registry keys for each view first, writing that view's program images on the way,
 * then stores the collected keys in a single registry update, and ends with the runtime host
 * library and the assembly cache folders. Removing starts with the registry and then deletes the
 * files and folders on disk. Both report through a text that is empty on success and stop at the
 * first error they detect, so a failed call can leave part of its work done.
 */
#include "platform/host/dotnet_preset.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/common/pe_image.h"
#include "platform/host/host_services.h"

namespace vt::host {

namespace {

using platform::RegValue;
using platform::RegView;
using Values = std::vector<std::pair<std::string, RegValue>>;

const char kNetKey[] = "SOFTWARE\\Microsoft\\.NETFramework";
const char kNdpKey[] = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4";
const char kChangeNotificationKey[] = "SOFTWARE\\Microsoft\\Fusion\\GACChangeNotification\\Default";
const char kNetFolder[] = "C:\\Windows\\Microsoft.NET";

// Creates each folder along the path in turn, since mkdir makes only one level: "/a/b" gives "/a"
// at position 2 and "/a/b" at the end. Starting at position 1 skips the leading slash. The results
// of mkdir are ignored, so folders that already exist do no harm.
void MakeDirectories(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') ::mkdir(path.substr(0, pos).c_str(), 0777);
  }
}

// Empty when the path cannot be resolved. Names that do not exist yet are no failure, which is
// what lets WriteImage ask for the place of a new file.
std::string HostPath(Machine& machine, const std::string& windowsPath) {
  Machine::Resolved r;
  if (machine.Resolve(windowsPath, "C:\\", r) != platform::err::Success) return {};
  return r.hostPath;
}

// A small image whose version resource names the file.
bool WriteImage(Machine& machine, const std::string& windowsPath, const std::string& description, bool dll) {
  std::string hostPath = HostPath(machine, windowsPath);
  if (hostPath.empty()) return false;
  MakeDirectories(hostPath.substr(0, hostPath.rfind('/')));
  pe::VersionInfo info;
  // The same four numbers as in the two version strings below. They do not follow the version
  // passed to InstallDotNet4, which goes only into the registry.
  const uint16_t version[4] = {4, 0, 30319, 1};
  std::copy(version, version + 4, info.fileVersion);
  std::copy(version, version + 4, info.productVersion);
  info.strings = {{"CompanyName", "Microsoft Corporation"},
                  {"FileDescription", description},
                  {"FileVersion", "4.0.30319.1"},
                  {"ProductVersion", "4.0.30319.1"}};
  pe::ResourceItem item;
  item.type = pe::RT_VERSION;
  item.id = 1;
  item.language = 0x0409;
  item.data = pe::MakeVersionResource(info);
  auto image = pe::BuildImage({item}, dll);
  return WriteFileAtomically(hostPath, std::string(image.begin(), image.end()), /*flush=*/false);
}

// The registry views to write: one on a plain machine, two with WOW64.
std::vector<RegView> Views(bool wow64) {
  return wow64 ? std::vector<RegView>{RegView::Default, RegView::Wide64} : std::vector<RegView>{RegView::Default};
}

// The framework folder a view's keys point at: the 64-bit view of a 64-bit
// machine names Framework64.
std::string FrameworkRoot(RegView view, bool wow64) {
  return std::string(kNetFolder) + (view == RegView::Wide64 && wow64 ? "\\Framework64\\" : "\\Framework\\");
}

}  // namespace

std::string InstallDotNet4(Machine& machine, const std::string& version, long release) {
  static const std::map<std::string, long> kReleases = {
      {"4.5.50709", 378389}, {"4.5.51209", 378675}, {"4.5.51650", 379893}, {"4.6.00081", 393297},
      {"4.6.01055", 394271}, {"4.6.01590", 394806}, {"4.7.02053", 460805}, {"4.7.03062", 461814},
      {"4.8.03761", 528049}};
  // A negative number asks for a lookup: "4.6.01055" becomes 394271. A version not in the table,
  // such as "4.0.30319", leaves it negative, and the Release value is then left out.
  if (release < 0) {
    auto it = kReleases.find(version);
    if (it != kReleases.end()) release = it->second;
  }
  const bool wow64 = machine.GetProfile().wow64;

  std::vector<std::pair<std::vector<std::string>, Values>> keys;
  for (RegView view : Views(wow64)) {
    std::string root = FrameworkRoot(view, wow64);
    std::string installPath = root + "v4.0.30319\\";
    Values full = {{"Install", RegValue::Dword(1)},
                   {"Version", RegValue::String(version)},
                   {"InstallPath", RegValue::String(installPath)},
                   {"TargetVersion", RegValue::String("4.0.0")}};
    if (release >= 0) full.push_back({"Release", RegValue::Dword(static_cast<uint32_t>(release))});
    const std::vector<std::pair<std::string, Values>> viewKeys = {
        {kNetKey, {{"InstallRoot", RegValue::String(root)}}},
        {std::string(kNetKey) + "\\Policy\\v4.0", {{"30319", RegValue::String("30319-30319")}}},
        {std::string(kNetKey) + "\\v4.0.30319\\AssemblyFoldersEx", {}},
        {std::string(kNdpKey) + "\\Full", full},
        {std::string(kNdpKey) + "\\Client", full},
    };
    for (const auto& [key, values] : viewKeys) keys.push_back({HostRegistry::MapView(key, view, wow64), values});
    // One copy of this key is enough: the 64-bit view holds it under WOW64, the only view
    // otherwise.
    if (view == RegView::Wide64 || !wow64)
      keys.push_back({HostRegistry::MapView(kChangeNotificationKey, view, wow64), {}});

    for (const auto& [name, description, dll] :
         std::vector<std::tuple<std::string, std::string, bool>>{
             {"fusion.dll", "Assembly manager", true},
             {"ngen.exe", "Microsoft Common Language Runtime native compiler", false},
             {"InstallUtil.exe", ".NET Framework installation utility", false}}) {
      if (!WriteImage(machine, installPath + name, description, dll)) return "cannot write " + installPath + name;
    }
  }
  // Keys with an empty value list still matter here, because Create makes the node even when there
  // is nothing to set in it.
  auto e = machine.Registry().Update([&](RegNode& root, bool& changed) {
    for (const auto& [path, values] : keys) {
      RegNode* node = root.Create(path);
      for (const auto& [name, value] : values) node->SetValue(name, value);
    }
    changed = true;
    return platform::err::Success;
  });
  if (e != platform::err::Success) return "cannot write the registry keys of the framework";

  std::vector<std::string> systemFolders = {"C:\\Windows\\System32\\"};
  if (wow64) systemFolders.push_back("C:\\Windows\\SysWOW64\\");
  for (const auto& folder : systemFolders) {
    if (!WriteImage(machine, folder + "mscoree.dll", "Microsoft .NET Runtime Execution Engine", true))
      return "cannot write " + folder + "mscoree.dll";
  }
  // These folders are addressed directly below the machine's own directory, without Resolve.
  const std::string cache = machine.Directory() + "/drive_c/Windows/Microsoft.NET/assembly/";
  for (const char* gac : {"GAC_MSIL", "GAC_32"}) MakeDirectories(cache + gac);
  if (wow64) MakeDirectories(cache + "GAC_64");
  return {};
}

std::string RemoveDotNet4(Machine& machine) {
  // Both views whatever the profile says now: the machine may have changed
  // its WOW64 setting since the framework was installed.
  std::vector<std::vector<std::string>> keys;
  // The first pass adds the default view alone, the second adds it again with the 64-bit one.
  // Duplicate paths do no harm, since erasing a key a second time finds nothing.
  for (bool wow64 : {false, true}) {
    for (RegView view : Views(wow64)) {
      for (const std::string& key : {std::string(kNetKey), std::string(kNdpKey), std::string(kChangeNotificationKey)})
        keys.push_back(HostRegistry::MapView(key, view, wow64));
    }
  }
  auto e = machine.Registry().Update([&](RegNode& root, bool& changed) {
    for (const auto& path : keys) {
      if (path.empty()) continue;
      // A key is removed through its parent, by erasing it from the children, and everything below
      // it goes too. A missing parent means there is nothing to remove.
      std::vector<std::string> parentPath(path.begin(), path.end() - 1);
      RegNode* parent = parentPath.empty() ? &root : root.Find(parentPath);
      if (parent && parent->children.erase(path.back()) > 0) changed = true;
    }
    return platform::err::Success;
  });
  if (e != platform::err::Success) return "cannot change the registry";

  std::error_code ec;
  for (const char* path : {"C:\\Windows\\System32\\mscoree.dll", "C:\\Windows\\SysWOW64\\mscoree.dll", kNetFolder}) {
    Machine::Resolved r;
    // Whatever is already absent is skipped, so removing the framework twice succeeds.
    if (machine.Resolve(path, "C:\\", r) != platform::err::Success || r.missing > 0) continue;
    std::filesystem::remove_all(r.hostPath, ec);
    if (ec) return "cannot remove " + std::string(path) + ": " + ec.message();
    machine.ForgetAttributes(r.hostPath);
  }
  return {};
}

}  // namespace vt::host
