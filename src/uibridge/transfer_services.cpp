// The core's services for the wizard: texts, links, the product list and
// product details, the destination, the licence agreements and the checks
// before installing. Every method runs on the main thread and returns at once.
#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "actions/processes.h"
#include "actions/toolbox.h"
#include "base/file_operations.h"
#include "base/resources.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "bundle/data_source.h"
#include "config/bundle.h"
#include "config/bundle_paths.h"
#include "platform/platform.h"
#include "setup/command_line.h"
#include "setup/quiet.h"
#include "uibridge/transfer_to_core.h"

namespace vt::uibridge {

namespace links {
const char* const WhatsNew = "https://www.vantrel.com/whats-new";
const char* const OfflineInstaller = "https://www.vantrel.com/downloads/offline-installer";
const char* const OfflineInstallerMarked = "https://www.vantrel.com/downloads/offline-installer?trial=1";
const char* const GetStarted = "https://www.vantrel.com/get-started";
const char* const GetStartedTarnwick = "https://www.vantrel.com/tarnwick/get-started";
const char* const GetStartedSkyvolt = "https://www.vantrel.com/skyvolt/get-started";
const char* const GetStartedPellbrook = "https://www.vantrel.com/pellbrook/get-started";
}  // namespace links

// The welcome page compares the caption with this text to tell a setup of several products from
// one that bears a product's name. No bundle may have the same name, or its page would list
// products instead of naming it.
const char* const kCombinedCaption = "Vantrel .NET Installer";

namespace {

using config::TBundle;
using config::TLibrary;
using config::TProduct;

// A missing SortIndex sorts after every given one.
constexpr int32_t kUnsortedIndex = 100000;

// A SortIndex of -1 counts as missing and becomes 100000. Indexes 5, -1 and 20 give the keys 5,
// 100000 and 20, so the product without one comes last, as long as given indexes stay below
// kUnsortedIndex.
int32_t SortKey(const TProduct& product) {
  return product.Info.SortIndex == -1 ? kUnsortedIndex : product.Info.SortIndex;
}

// Compares two UTF-8 texts without regard to letter case (simple folding).
int CompareFolded(const std::string& a, const std::string& b) {
  // NextFolded moves the index it is given past the character it reads, so both texts advance at
  // their own pace. When one text is the start of the other, the shorter sorts first: "Grid" comes
  // before "Grid Pro".
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = NextFolded(a, i), y = NextFolded(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The wizard's order of products: SortIndex, then display name.
bool ListsBefore(const TProduct* a, const TProduct* b) {
  int32_t ka = SortKey(*a), kb = SortKey(*b);
  if (ka != kb) return ka < kb;
  return CompareFolded(a->Info.PublicName, b->Info.PublicName) < 0;
}

// A group holds other products only; it has no files of its own to choose.
bool IsGroup(const TLibrary& item) { return item.IsSuite(); }

// The folder above `path`, with a trailing backslash; a root is its own parent.
std::string ParentFolder(const std::string& path) {
  // "C:\Vantrel\Grid\" becomes "C:\Vantrel\Grid" and then "C:\Vantrel\". At the top of a path
  // nothing new is left above, and the path comes back unchanged; a caller that climbs folder by
  // folder can tell from this that it has arrived.
  const std::string dir = base::ExcludeTrailingBackslash(path);
  const std::string parent = base::ExtractFilePath(dir);
  if (parent.empty() || base::ExcludeTrailingBackslash(parent) == dir) return base::IncludeTrailingBackslash(path);
  return base::IncludeTrailingBackslash(parent);
}

// Only a drive passes: "C:\" loses its backslash and holds no other. A share such as
// "\\server\share" still holds some and does not count, so a climbing loop needs a second end
// condition.
bool IsRoot(const std::string& path) {
  return base::ExcludeTrailingBackslash(path).find('\\') == std::string::npos;
}

// Every product below `group` (sub-groups walked through) that can be
// installed here is installed.
bool AllAvailableInstalled(const TLibrary& group) {
  // Products whose prerequisites are missing are passed over, as they would otherwise keep a group
  // from ever counting as complete. A group with nothing available below it gives true, so
  // IsInstalled checks the group's own core files first.
  for (const TLibrary* sub : group.SubProducts) {
    if (!sub->IsProduct()) continue;
    if (IsGroup(*sub)) {
      if (!AllAvailableInstalled(*sub)) return false;
    } else if (sub->PrerequisitesMet() && !sub->CoreFilesInstalled()) {
      return false;
    }
  }
  return true;
}

// The names must be sorted by the same CompareFolded order as the search uses, or entries that are
// present are missed. GetEulasNames sorts its copy that way first.
bool ContainsName(const std::vector<std::string>& sortedNames, const std::string& name) {
  return std::binary_search(sortedNames.begin(), sortedNames.end(), name,
                            [](const std::string& a, const std::string& b) { return CompareFolded(a, b) < 0; });
}

// A string value of a key of the machine hive given as "\\SOFTWARE\\..."
// (a name that names no single key opens nothing).
std::string StringValue(const std::string& key, const std::string& name, bool& found) {
  // The flag tells a missing value from an empty one. It is set only after the key has opened, the
  // value was read and its type proved to be text; each early return leaves it false.
  found = false;
  std::unique_ptr<platform::IRegKey> handle;
  if (config::OpenRegistryKey(platform::Registry(), key, platform::RegAccess::Read, handle) !=
          platform::err::Success ||
      !handle)
    return {};
  platform::RegValue value;
  if (handle->QueryValue(name, value) != platform::err::Success) return {};
  if (value.type != platform::RegType::String && value.type != platform::RegType::ExpandString) return {};
  found = true;
  return value.text;
}

}  // namespace

std::vector<TProduct*> ChoosableProducts(const TBundle& bundle) {
  std::vector<TProduct*> products;
  for (int i = 0; i < bundle.Libraries->Count(); ++i) {
    TLibrary* item = bundle.Libraries->Item(i);
    if (item->IsProduct() && !IsGroup(*item)) products.push_back(static_cast<TProduct*>(item));
  }
  return products;
}

config::TProduct& TTransferToCore::FindProduct(const std::string& name) {
  for (int i = 0; i < engine_.BundleCount(); ++i) {
    TBundle* bundle = engine_.Bundle(i);
    if (TProduct* product = bundle->Libraries->FindProduct(name)) return *product;
  }
  throw platform::TransferFailure("Product not found: \"" + name + "\"");
}

config::TBundle* TTransferToCore::FindBundle(const std::string& name) {
  for (int i = 0; i < engine_.BundleCount(); ++i)
    if (engine_.Bundle(i)->Name == name) return engine_.Bundle(i);
  return nullptr;
}

std::string TTransferToCore::GetInstallationCaption() {
  TBundle* primary = engine_.PrimaryBundle;
  if (engine_.BundleCount() == 1 && primary &&
      (!primary->Info.Suite || ChoosableProducts(*primary).size() == 1))
    return primary->Name;
  return kCombinedCaption;
}

std::string TTransferToCore::GetInstallationAnnotation() { return engine_.PrimaryBundle->Info.Comments; }

std::string TTransferToCore::GetVersion() { return engine_.PrimaryBundle->Info.Version; }

std::string TTransferToCore::GetUpdateWebInstallerLink() { return std::string(); }

std::string TTransferToCore::GetWhatsNewLink() { return links::WhatsNew; }

int32_t TTransferToCore::GetLocale() { return engine_.PrimaryBundle->Language; }

std::optional<std::vector<uint8_t>> TTransferToCore::GetLocaleResources(int32_t locale) {
  // Integer resource identifiers are 16-bit; nothing else names a resource.
  if (locale < 0 || locale > 0xFFFF) return std::nullopt;
  return base::LoadResourceData(static_cast<uint32_t>(locale));
}

bool TTransferToCore::IsRemoveInstallator() {
  return engine_.BundleCount() > 1 && setup::TCommandLine::Instance().Uninstall();
}

void TTransferToCore::SetInstallType(platform::InstallType type) {
  // Modify runs as opInstall, with the product options that GetEulasNames sets afterwards. The
  // wizard calls this only from its page for installed products, so a first installation keeps the
  // operation set at construction.
  switch (type) {
    case platform::InstallType::Modify: operation_ = setup::opInstall; break;
    case platform::InstallType::Remove: operation_ = setup::opUninstall; break;
    case platform::InstallType::Repair: operation_ = setup::opRepair; break;
    case platform::InstallType::Update: operation_ = setup::opUpdate; break;
    default: break;  // Install and unknown values keep the choice
  }
}

std::string TTransferToCore::GetDestination() {
  TBundle* first = engine_.Bundle(0);
  // For Plexora alone, with its help in "C:\Vantrel\Plexora\Help", the result is
  // "C:\Vantrel\Plexora\". With a second bundle in the setup one more level goes and "C:\Vantrel\"
  // is proposed, a folder above the first bundle's own.
  std::string destination = first->Paths.InstallDir();
  if (first->Name == "Plexora") {
    // The help of that product lives beside it: its folder's parent wins.
    bool found = false;
    std::string help = StringValue("\\SOFTWARE\\Vantrel\\Help\\" + first->Info.DisplayVersion, "Path", found);
    if (found) destination = ParentFolder(help);
  }
  if (engine_.BundleCount() > 1) destination = ParentFolder(destination);
  return destination;
}

void TTransferToCore::SetDestination(const std::string& destination) {
  if (engine_.AnyInstalled()) return;
  config::SetDestinationRoot(engine_.Bundles(), destination);
}

bool TTransferToCore::IsNeedDestination() { return !engine_.AnyInstalled(); }

void TTransferToCore::ValidateBeforeInstall() {
  if (validationRunning_) throw platform::TransferFailure("A validation is already running");
  validationRunning_ = true;
  // The thread has no work of its own: its end reaches the wizard through
  // the main thread. This object is destroyed on the main thread as well, so
  // the queued call finds out from the token whether it still lives.
  std::weak_ptr<int> alive = lifeToken_;
  // The thread captures the queue by itself so that it need not go through this object, which may
  // be gone by then. The queue has to outlive the thread, which is detached and never joined.
  TMainThreadQueue& mainThread = mainThread_;
  try {
    std::thread([&mainThread, alive, this] {
      mainThread.Queue([alive, this] {
        if (alive.expired()) return;
        // Cleared before the wizard is told, so that a validation started from within that call is
        // not refused.
        validationRunning_ = false;
        ui_.ValidateBeforeInstallFinish();
      });
    }).detach();
  } catch (const std::system_error& e) {
    // No queued call follows when the thread did not start; left set, the flag would refuse every
    // later validation.
    validationRunning_ = false;
    throw platform::TransferFailure(std::string("Cannot start the validation - ") + e.what());
  }
}

namespace {

// An installed copy of another version than the setup's bundle of its name.
// The same version run from another folder (a file downloaded again) stays
// beside the installed copy, but is not an older version to replace.
bool OlderVersionInstalled(setup::TSetupEngine& engine) {
  // Versions are tested for inequality, not for order, so any other version of the same name
  // counts. Installed bundles whose name the setup does not hold are ignored.
  for (int i = 0; i < engine.InstalledBundles.Count(); ++i) {
    const config::TBundle& installed = *engine.InstalledBundles.Bundle(i);
    for (int k = 0; k < engine.BundleCount(); ++k) {
      const config::TBundle& own = *engine.Bundle(k);
      if (own.Name == installed.Name && own.Info.Version != installed.Info.Version) return true;
    }
  }
  return false;
}

}  // namespace

platform::InstallState TTransferToCore::GetInstallState() {
  // Only a setup of one bundle can report InstalledOld, for which the wizard offers Update.
  // Several bundles give InstalledCurrent even if their versions differ.
  if (!engine_.AnyInstalled()) return platform::InstallState::NotInstalled;
  if (engine_.BundleCount() == 1 && OlderVersionInstalled(engine_)) return platform::InstallState::InstalledOld;
  return platform::InstallState::InstalledCurrent;
}

std::vector<std::string> TTransferToCore::GetEulasNames(bool ignored, const std::vector<std::string>& products,
                                                        bool demos, bool sources) {
  (void)ignored;
  // Besides naming the licences to show, this call hands the user's choice to the core: it sets
  // the CoreFiles options and the demos and sources flags. The copy is sorted because ContainsName
  // does a binary search in it.
  std::vector<std::string> names = products;
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return CompareFolded(a, b) < 0; });
  std::vector<std::string> result;
  if (!names.empty()) {
    for (int i = 0; i < engine_.BundleCount(); ++i) {
      TBundle* bundle = engine_.Bundle(i);
      TProduct* main = bundle->MainProduct();
      // Clearing comes first, so that products dropped since the last call do not stay selected.
      // Done after the loop, it would undo the choice where the main product is itself the chosen
      // one.
      if (main) main->SetOptions(false, config::optflag::CoreFiles);
      for (TProduct* product : ChoosableProducts(*bundle))
        if (ContainsName(names, product->Name)) product->SetOptions(true, config::optflag::CoreFiles);
      if (main && main->CoreFilesSelected()) result.push_back(bundle->Name);
    }
    demosSelected_ = demos;
    sourcesSelected_ = sources;
  } else {
    // An empty list counts as no choice made: the primary bundle's main product is selected, every
    // bundle's licence is returned, and demos and sources are switched on whatever the arguments
    // say.
    if (TProduct* main = engine_.PrimaryBundle->MainProduct()) main->SetOptions(true, config::optflag::CoreFiles);
    for (int i = 0; i < engine_.BundleCount(); ++i) result.push_back(engine_.Bundle(i)->Name);
    demosSelected_ = true;
    sourcesSelected_ = true;
  }
  return result;
}

std::string TTransferToCore::GetEula(const std::string& eulaName) {
  TBundle* bundle = FindBundle(eulaName);
  if (!bundle) throw platform::TransferFailure("Bundle not found: \"" + eulaName + "\"");
  return config::EulaTextForWizard(*bundle, false);
}

void TTransferToCore::SaveLog(const std::string& path) { base::TTraceLog::Instance().SaveCopy(path); }

platform::InstallAvailability TTransferToCore::GetInstallAvailability(std::vector<std::string>& resultInfo) {
  resultInfo = setup::BlockingPrograms(engine_);
  return resultInfo.empty() ? platform::InstallAvailability::Available
                            : platform::InstallAvailability::PreventProcesses;
}

bool TTransferToCore::IsDownloadFromWeb() { return engine_.DownloadMax > 0; }

bool TTransferToCore::IsCombinedInstallation() { return engine_.BundleCount() > 1; }

bool TTransferToCore::IsNeedSubscribe() { return false; }

std::string TTransferToCore::GetOfflineInstallerLink() {
  return engine_.DataFile().MarkedContainer ? links::OfflineInstallerMarked : links::OfflineInstaller;
}

void TTransferToCore::GetDemos(std::vector<std::string>& names, std::vector<std::string>& paths) {
  // The two lists run in step: entry i of both belongs to the same demo. A bundle gives one entry
  // at most, its first fitting registration, and none if it has no main product or its demo folder
  // is not on the disk.
  names.clear();
  paths.clear();
  for (int i = 0; i < engine_.BundleCount(); ++i) {
    TBundle* bundle = engine_.Bundle(i);
    const std::string folder = bundle->DemosBinDir();
    TProduct* main = bundle->MainProduct();
    if (!main || !base::DirectoryExists(folder)) continue;
    for (const config::TRegistrationItem& item : main->Registrations) {
      const std::string fileName = base::ExtractFileName(item.FileName);
      const size_t dot = fileName.rfind('.');
      const bool exe = dot != std::string::npos && SameText(fileName.substr(dot), ".exe");
      // The folder part is matched with exact case. Only the file name is kept from the
      // registration and joined to the bundle's demo folder, so a path ending in
      // "\Demos\Bin\Tour.exe" becomes that folder plus "Tour.exe".
      if (item.FileName.find("\\Demos\\") == std::string::npos || !exe) continue;
      names.push_back(bundle->Name);
      paths.push_back(base::IncludeTrailingBackslash(folder) + fileName);
      break;
    }
  }
}

std::optional<std::string> TTransferToCore::GetProcessErrors() {
  base::TTraceLog& log = base::TTraceLog::Instance();
  if (!log.HasErrors()) return std::nullopt;
  return log.ErrorText();
}

void TTransferToCore::LogError(const std::string& text) {
  base::ReportError("UI Exception " + text, base::report::Record);
}

bool TTransferToCore::IsIDEToolsInstallation() {
  return engine_.BundleCount() == 1 && engine_.PrimaryBundle->Name == "Tarnwick";
}

bool TTransferToCore::HasToolboxProblems() { return actions::HasToolboxProblems(engine_.Bundles()); }

bool TTransferToCore::IsFewMemory(std::string& gBytes) {
  // The nearest folder of the destination that exists, up to its root.
  std::string folder = base::IncludeTrailingBackslash(engine_.Bundle(0)->Paths.InstallDir());
  while (!base::DirectoryExists(folder) && !IsRoot(folder)) {
    const std::string parent = ParentFolder(folder);
    // Needed for paths IsRoot does not recognise, such as a share: once ParentFolder returns its
    // input unchanged, the loop would otherwise never end.
    if (parent == folder) break;
    folder = parent;
  }
  // What is measured is free disk space, despite the method's name. The start value of 8 lies
  // above the limit of 7, so a failed query gives no warning. With 6 GB free the result is true,
  // with exactly 7 GB false.
  double gib = 8.0;
  uint64_t freeBytes = 0;
  if (platform::Files().FreeDiskBytes(folder, freeBytes) == platform::err::Success)
    gib = static_cast<double>(freeBytes) / 1024.0 / 1024.0 / 1024.0;
  gBytes = platform::System().FormatNumber(gib, 2);
  return gib < 7.0;
}

std::vector<std::string> TTransferToCore::GetProductNames() {
  // Only direct members of a main group are listed; groups inside it are left out. The stable sort
  // keeps the bundle order among equals, and the names returned are the keys for the wizard's
  // later questions.
  std::vector<TProduct*> products;
  for (int i = 0; i < engine_.BundleCount(); ++i) {
    TProduct* main = engine_.Bundle(i)->MainProduct();
    if (!main) continue;
    if (IsGroup(*main)) {
      for (TLibrary* sub : main->SubProducts)
        if (sub->IsProduct() && !IsGroup(*sub)) products.push_back(static_cast<TProduct*>(sub));
    } else {
      products.push_back(main);
    }
  }
  std::stable_sort(products.begin(), products.end(), ListsBefore);
  std::vector<std::string> names;
  names.reserve(products.size());
  for (const TProduct* product : products) names.push_back(product->Name);
  return names;
}

void TTransferToCore::GetProduct(const std::string& productName, std::string& displayName, bool& isDisabled) {
  TProduct& product = FindProduct(productName);
  isDisabled = !product.PrerequisitesMet();
  displayName = product.Name == "SKYVOLT" ? std::string("Skyvolt") : product.Info.PublicName;
}

std::string TTransferToCore::GetDisabledItemMessage(const std::string& name) {
  TProduct& product = FindProduct(name);
  // A missing prerequisite's own warning goes first. The fixed texts below serve a product that
  // cannot be installed although no such prerequisite is named; an available product gets an empty
  // text.
  if (const config::TPrerequisite* missing = product.Info.LastMissingPrerequisite()) return missing->WarningText;
  if (product.PrerequisitesMet()) return std::string();
  if (name == "ZavoRU") return "VS 2010 and higher is required to install SKYVOLT HTML JS Framework";
  return "VS 2010 is required to install Silverlight and WPF Components. To install them for VS 2008, use Plexora "
         "v2009 vol 3, which can co-exist with v2010 vol 1.";
}

std::string TTransferToCore::GetShortName(const std::string& name) { return FindProduct(name).Info.ShortName; }

std::string TTransferToCore::GetInstallationSizeMb(const std::vector<std::string>& products) {
  int64_t megabytes = 0;
  for (int i = 0; i < engine_.BundleCount(); ++i) {
    const TBundle* bundle = engine_.Bundle(i);
    const auto* web = dynamic_cast<const bundle::TWebDataSource*>(bundle->DataSource.get());
    if (bundle->Installed || !web) continue;
    const bool holds = std::any_of(products.begin(), products.end(),
                                   [&](const std::string& name) { return bundle->Libraries->FindProduct(name); });
    // Each bundle's bytes are cut to whole megabytes before adding, so two of 1.9 MB give 2, not
    // 3. The whole data file counts even if one product of it is chosen; installed bundles and
    // those without a web source were skipped above.
    if (holds) megabytes += web->DataFileSize / 1048576;
  }
  return std::to_string(megabytes);
}

std::string TTransferToCore::GetProductDescription(const std::string& productName) {
  return FindProduct(productName).Info.Comments;
}

std::string TTransferToCore::GetGetStartedLink() {
  if (engine_.BundleCount() == 1) {
    const std::string& name = engine_.PrimaryBundle->Name;
    if (name == "Tarnwick") return links::GetStartedTarnwick;
    if (name == "Skyvolt") return links::GetStartedSkyvolt;
    if (name == "Pellbrook") return links::GetStartedPellbrook;
  }
  return links::GetStarted;
}

std::vector<std::string> TTransferToCore::GetProductIncludes(const std::string& productName) {
  // What a product includes is not kept anywhere yet: the list stays empty.
  (void)productName;
  return {};
}

bool TTransferToCore::IsInstalled(const std::string& itemName) {
  TProduct& product = FindProduct(itemName);
  if (!product.CoreFilesInstalled()) return false;
  return !IsGroup(product) || AllAvailableInstalled(product);
}

void TTransferToCore::GetGetDemosSourcesSelected(bool& demos, bool& sources) {
  demos = demosSelected_;
  sources = sourcesSelected_;
}

bool TTransferToCore::Pellbrook() { return engine_.BundleCount() > 0 && engine_.Bundle(0)->Name == "Pellbrook"; }

void TTransferToCore::RunPellbrook(bool run) {
  if (!run) return;
  // The path is joined as it is, so ToolsDir has to end with a backslash. The exception carries
  // the bare path because the wizard splits it into program and folder for its message.
  const std::string program = engine_.Bundle(0)->Paths.ToolsDir() + "Pellbrook.exe";
  if (!actions::OpenAsDesktopUser(program)) throw platform::TransferFailure(program);
}

}  // namespace vt::uibridge
