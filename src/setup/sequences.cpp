#include "setup/sequences.h"

#include <memory>
#include <mutex>
#include <vector>

#include "actions/assembly_cache.h"
#include "actions/installers.h"
#include "actions/ngen_queue.h"
#include "actions/product_files.h"
#include "actions/shortcuts.h"
#include "actions/toolbox.h"
#include "base/file_operations.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "bundle/data_file.h"
#include "bundle/extraction.h"
#include "config/bundle_paths.h"
#include "platform/platform.h"
#include "setup/command_line.h"
#include "setup/custom_tools.h"

namespace vt::setup {

using namespace base;
using config::TBundle;
using config::TBundleList;

namespace {

// The phase a sequence hands to UpdateProperties: a repair marks every option
// not installed (so that everything selected is installed again), a removal
// deselects everything.
namespace phase {
constexpr int Plain = 0;
constexpr int Reinstall = 1;
constexpr int Remove = 3;
}  // namespace phase

// Steps fetch the list through the engine each time because Update switches it between removal and
// installation; a reference kept across that switch could name the wrong list.
TBundleList& List(TSetupEngine& engine) { return engine.Bundles(); }

// In a quiet run the request to terminate comes from the control listener's thread, so the answer
// can change between two calls.
bool Stopped(const TSetupEngine& engine) { return engine.Terminated; }

// A bundle without a main product answers false, here and in MainWillRemove.
bool MainWillInstall(TBundle& bundle, int mode) {
  config::TProduct* main = bundle.MainProduct();
  return main && main->WillInstall(mode, config::changekind::CoreFiles);
}

bool MainWillRemove(TBundle& bundle, int mode) {
  config::TProduct* main = bundle.MainProduct();
  return main && main->WillRemove(mode, config::changekind::CoreFiles);
}

// Gives the part that tells volumes apart: "C:\Temp\x" yields "C:", "\\srv\share\dir" yields
// "\\srv\share", and a path with neither form yields an empty text.
std::string DrivePart(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  if (path.compare(0, 2, "\\\\") == 0) {
    // \\server\share
    size_t server = path.find('\\', 2);
    if (server == std::string::npos) return path;
    size_t share = path.find('\\', server + 1);
    return share == std::string::npos ? path : path.substr(0, share);
  }
  return std::string();
}

// The path with its extension (of the last component) replaced.
std::string ChangeExtension(const std::string& path, const std::string& extension) {
  // Searching for the separators too keeps a dot in a folder name from being taken for an
  // extension: "C:\v1.2\setup" stops at the backslash and gets the extension appended, while
  // "C:\v1.2\setup.exe" is cut at its last dot.
  size_t dot = path.find_last_of(".\\:");
  if (dot == std::string::npos || path[dot] != '.') return path + extension;
  return path.substr(0, dot) + extension;
}

// Runs in full in both passes, with CountingPass handed to each bundle, since the later steps
// depend on what it settles.
void UpdateProperties(TSetupEngine& engine, int updatePhase, int mode) {
  Log(level::StepBegin, "UpdateProperties");
  engine.StepWeight("props", 1);
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) bundles.Bundle(i)->UpdateProperties(updatePhase, mode, engine.CountingPass);
  Log(level::StepEnd, "UpdateProperties");
}

void UpdateToolbox(TSetupEngine& engine, int mode, bool removal) {
  // The weight is declared before the early return so that both passes announce this step.
  engine.StepWeight("toolbox", 4);
  if (engine.CountingPass) return;
  Log(level::StepBegin, "UpdateToolbox");
  engine.Message(msgkind::Toolbox, "Updating Toolbox items");
  const bool ideFound = !engine.NetTools.InstalledIdes.empty();
  const int direction = removal ? actions::toolbox::Remove : actions::toolbox::Register;
  const bool skip = TCommandLine::Instance().SkipToolbox();
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) {
    std::vector<std::string> names;
    actions::BundleToolboxStep(*bundles.Bundle(i), names, ideFound, direction, mode, skip, engine.PlatformInfo());
  }
  Log(level::StepEnd, "UpdateToolbox");
}

// There is no early return here: RunInstallers is called while counting as well and receives the
// flag.
void UpdateInstallers(TSetupEngine& engine, int mode, bool removal) {
  Log(level::StepBegin, "UpdateInstallers");
  TBundleList& bundles = List(engine);
  const int direction = removal ? actions::direction::Uninstall : actions::direction::Install;
  for (int i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = *bundles.Bundle(i);
    for (int p = 0; p < bundle.Libraries->Count(); ++p)
      actions::RunInstallers(*bundle.Libraries->Item(p), bundle, mode, direction, engine.NetTools.InstallUtilPath,
                             &engine, engine.CountingPass);
  }
  Log(level::StepEnd, "UpdateInstallers");
}

void UpdateAssemblies(TSetupEngine& engine, int mode) {
  // Without platform information the architecture is passed on as an empty text.
  const std::string architecture = engine.PlatformInfo() ? engine.PlatformInfo()->ArchitectureText() : std::string();
  TBundleList& bundles = List(engine);
  actions::TNgenQueue queue(engine.NetTools.NgenPath);
  try {
    for (int i = 0; i < bundles.Count(); ++i)
      actions::UpdateAssemblyCache(*bundles.Bundle(i), architecture, mode, &engine, engine.CountingPass,
                                   engine.NetTools.NgenPath);
  } catch (...) {
    // After a failure the queue is aborted and waited for before the exception travels on, so the
    // wait happens while the queue still exists.
    queue.Abort();
    queue.WaitFor();
    throw;
  }
  queue.Add(std::string());
  queue.WaitFor();
}

// The file step of every bundle inside one batch of each data source; the
// batches end (and their requests run) also when a bundle step raises.
void ProcessBundles(TSetupEngine& engine, int mode) {
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i)
    if (bundles.Bundle(i)->DataSource) bundles.Bundle(i)->DataSource->BeginBatch();
  // Shared by the normal and the failing path. Leaving the loop early through the break below also
  // ends at this call, so a stopped run still closes its batches.
  auto endBatches = [&] {
    for (int i = 0; i < bundles.Count(); ++i)
      if (bundles.Bundle(i)->DataSource) bundles.Bundle(i)->DataSource->EndBatch();
  };
  try {
    for (int i = 0; i < bundles.Count(); ++i) {
      // Tested before each bundle only; a bundle already being processed is not cut short from
      // here.
      if (bundles.Cancelled || Stopped(engine)) break;
      actions::Process(*bundles.Bundle(i), mode, &engine);
    }
  } catch (...) {
    endBatches();
    throw;
  }
  endBatches();
}

// Every bundle that is installed at the end of this operation is recorded as
// begun and not finished before its first file is written, and again with
// its uninstall entry once the setup copy that the entry starts is in place:
// a run killed from here on leaves a record that the next install, repair or
// uninstall finishes.
void MarkInstallationsBegun(TSetupEngine& engine, bool entry) {
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = *bundles.Bundle(i);
    config::TProduct* main = bundle.MainProduct();
    if (main && main->CoreFilesSelected()) bundle.MarkInstallationBegun(platform::Registry(), entry);
  }
}

void InstallBundleFiles(TSetupEngine& engine, int mode) {
  {
    // An uninstall may have left files in use for the next restart: what is
    // installed again in their place must stay.
    std::vector<std::string> folders;
    TBundleList& bundles = List(engine);
    for (int i = 0; i < bundles.Count(); ++i) {
      folders.push_back(bundles.Bundle(i)->Paths.InstallDir());
      folders.push_back(bundles.Bundle(i)->Paths.DemosDir());
    }
    CancelDeletionsAtRestart(folders);
  }
  MarkInstallationsBegun(engine, false);
  engine.Sequences().PrepareSetupCopies(engine, false);
  MarkInstallationsBegun(engine, true);
  ProcessBundles(engine, mode);
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = *bundles.Bundle(i);
    bundle.FilesIncomplete = bundle.DataSource && bundle.DataSource->Failed;
  }
  if (Stopped(engine)) return;
  for (int i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = *bundles.Bundle(i);
    if (!MainWillInstall(bundle, config::mode::Install)) continue;
    std::vector<config::TProduct*> products;
    bundle.Libraries->CollectProducts(products, false);
    bundle.WriteEulaFile(products, bundle.Paths.EulaFilePath());
  }
}

void RemoveBundleFiles(TSetupEngine& engine, bool keep) {
  if (keep) {
    // The new version's files take the same places: nothing of the older
    // one may wait for the restart.
    ProcessBundles(engine, config::mode::Remove);
    return;
  }
  {
    // A file some program holds goes at the next restart, with its folders.
    TDeferredDeletions deferred;
    ProcessBundles(engine, config::mode::Remove);
    engine.Message(msgkind::Cleanup, "");
    TBundleList& bundles = List(engine);
    for (int i = 0; i < bundles.Count(); ++i) {
      TBundle& bundle = *bundles.Bundle(i);
      if (MainWillRemove(bundle, config::mode::Remove)) CleanUpInstallFolder(engine, bundle);
    }
  }
  if (RestartRequired()) {
    engine.RestartRequired = true;
    Log(level::Operation, "restart required");
  }
}

void UpdateFiles(TSetupEngine& engine, int mode, bool keep) {
  TBundleList& bundles = List(engine);
  engine.StepWeight("files", bundles.ProgressTotal(engine.CountingPass, mode));
  if (engine.CountingPass) {
    // Adds up the blocks of the web bundles that will install: two with 120 and 80 blocks give a
    // DownloadMax of 200. A removal stores 0. In an update the install half counts after the
    // removal half, so its sum is the one that remains.
    int32_t blocks = 0;
    if (mode != config::mode::Remove) {
      for (int i = 0; i < bundles.Count(); ++i) {
        TBundle& bundle = *bundles.Bundle(i);
        auto* web = dynamic_cast<bundle::TWebDataSource*>(bundle.DataSource.get());
        if (web && MainWillInstall(bundle, mode)) blocks += web->BlockCount;
      }
    }
    engine.DownloadMax = blocks;
    return;
  }
  Log(level::StepBegin, "UpdateFiles");
  if (mode == config::mode::Remove)
    RemoveBundleFiles(engine, keep);
  else
    InstallBundleFiles(engine, mode);
  Log(level::StepEnd, "UpdateFiles");
}

void UpdateMenu(TSetupEngine& engine, int mode) {
  engine.StepWeight("menu create", 1);
  if (engine.CountingPass) return;
  Log(level::StepBegin, "UpdateMenu");
  engine.Message(msgkind::StartMenu, "");
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) actions::UpdateMenu(*bundles.Bundle(i), mode, &engine);
  Log(level::StepEnd, "UpdateMenu");
}

void SaveToRegistry(TSetupEngine& engine, int mode) {
  engine.StepWeight("registry create", 1);
  if (engine.CountingPass) return;
  Log(level::PhaseBegin, "SaveToRegistry");
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) bundles.Bundle(i)->SaveToRegistry(platform::Registry(), mode);
  Log(level::PhaseEnd, "SaveToRegistry");
}

void DeleteRegistry(TSetupEngine& engine) {
  engine.StepWeight("registry delete", 1);
  if (engine.CountingPass) return;
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) bundles.Bundle(i)->DeleteRegistryKeys(platform::Registry());
  // The root of the product families ("SOFTWARE\Vantrel") goes with the
  // last family, unless something else keeps a value or a key in it.
  if (bundles.Count() == 0 || !bundles.Bundle(0)->Paths.Attributes) return;
  const std::string root = bundles.Bundle(0)->Paths.RegistryRoot();
  std::unique_ptr<platform::IRegKey> key;
  bool empty = false;
  if (config::OpenRegistryKey(platform::Registry(), root, platform::RegAccess::Read, key) == platform::err::Success &&
      key) {
    std::vector<std::string> subkeys, values;
    empty = key->EnumSubkeys(subkeys) == platform::err::Success && subkeys.empty() &&
            key->EnumValues(values) == platform::err::Success && values.empty();
  }
  key.reset();
  if (empty) config::DeleteRegistryKey(platform::Registry(), root);
}

// A repair puts the setup file's own bundles back in place of the installed
// copies that took their place.
void RestoreReplacedBundles(TSetupEngine& engine) {
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count();) {
    TBundle* taken = bundles.Bundle(i);
    if (taken->Origin != config::origin::TakesPlace) {
      ++i;
      continue;
    }
    TBundle* original = nullptr;
    for (int r = 0; r < engine.ReplacedBundles.Count() && !original; ++r)
      if (engine.ReplacedBundles.Bundle(r)->Name == taken->Name) original = engine.ReplacedBundles.Bundle(r);
    const bool primary = engine.PrimaryBundle == taken;
    std::unique_ptr<config::TLibrary> gone;  // freed outside the lock
    {
      std::lock_guard<std::mutex> guard(engine.BundlesMutex);
      config::UnlinkBundle(bundles, *taken);
      gone = bundles.Extract(taken);
      if (original) {
        bundles.AddBundle(std::unique_ptr<TBundle>(
            static_cast<TBundle*>(engine.ReplacedBundles.Extract(original).release())));
      }
    }
    if (primary) engine.PrimaryBundle = original ? original : (bundles.Count() > 0 ? bundles.Bundle(0) : nullptr);
  }
  // The bundles put back were linked among themselves only.
  config::LinkDependences(bundles);
}

// The line that opens one run's part of the setup copy's trace: the date,
// the operation and the command line.
std::string RunHeader(TSetupEngine& engine) {
  std::string operation;
  switch (engine.CurrentOperation) {
    case opRepair:
      operation = "Repair";
      break;
    case opUpdate:
      operation = "Update";
      break;
    case opUninstall:
      operation = "Uninstall";
      break;
    default: {
      bool modify = false;
      TBundleList& bundles = List(engine);
      for (int i = 0; i < bundles.Count(); ++i)
        modify = modify || (bundles.Bundle(i)->Installed && !bundles.Bundle(i)->NewlyInstalled);
      operation = modify ? "Modify" : "Install";
    }
  }
  std::string commandLine;
  for (const std::string& argument : platform::System().Arguments()) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argument.find(' ') == std::string::npos ? argument : "\"" + argument + "\"";
  }
  return "==== " + platform::System().LocalTimestamp() + " " + operation + ": " + commandLine;
}

// The path of the bundle's setup copy in `folder`: the data file's name for a
// web data file, the nested setup's for a nested one, else the program's.
std::string SetupCopyPath(const std::string& folder, TBundle& bundle) {
  auto* web = dynamic_cast<bundle::TWebDataSource*>(bundle.DataSource.get());
  auto* nested = web ? nullptr : dynamic_cast<bundle::TNestedDataSource*>(bundle.DataSource.get());
  std::string name = web ? web->DataFileName
                         : nested ? nested->NestedName : ExtractFileName(platform::System().ProgramPath());
  return CombinePath(folder, name);
}

// The outermost of the folders above `folder` that do not exist yet (with its
// trailing backslash), or empty when its parent exists.
std::string OutermostMissingParent(const std::string& folder) {
  std::string outermost;
  std::string parent = ExtractFilePath(ExcludeTrailingBackslash(folder));
  while (parent.size() > 3 && parent != folder && !DirectoryExists(parent)) {
    outermost = parent;
    const std::string next = ExtractFilePath(ExcludeTrailingBackslash(parent));
    if (next == parent) break;
    parent = next;
  }
  return outermost;
}

// After an update the installed state is the new version's: the key of a
// product the older version had and the new one does not know would claim a
// product whose files are gone.
void DropUnknownProductKeys(TSetupEngine& engine) {
  TBundleList& bundles = List(engine);
  for (int k = 0; k < engine.InstalledBundles.Count(); ++k) {
    TBundle& older = *engine.InstalledBundles.Bundle(k);
    for (int i = 0; i < bundles.Count(); ++i) {
      TBundle& newer = *bundles.Bundle(i);
      if (newer.Name != older.Name || !newer.Installed || !newer.Paths.Attributes) continue;
      for (int p = 0; p < older.Libraries->Count(); ++p) {
        const config::TLibrary* product = older.Libraries->Item(p);
        if (!product->IsProduct() || product->Name.empty() || newer.Libraries->FindByName(product->Name)) continue;
        const std::string key = newer.Paths.BundleKey() + product->Name;
        std::unique_ptr<platform::IRegKey> opened;
        if (config::OpenRegistryKey(platform::Registry(), key, platform::RegAccess::Read, opened) !=
                platform::err::Success ||
            !opened)
          continue;
        opened.reset();
        Log(level::Note, "Product key of the older version removed: " + key);
        config::DeleteRegistryKey(platform::Registry(), key);
      }
    }
  }
}

}  // namespace

void TOperationSequences::Install(TSetupEngine& engine, bool full) {
  // A modify that leaves nothing selected removes the installation: the
  // uninstall entry, the setup copy and the folders go with the products.
  if (!full && engine.AnyInstalled() && !List(engine).AnySelected()) {
    Log(level::Note, "Nothing stays selected: the modify removes the installation");
    Uninstall(engine, false);
    return;
  }
  Log(level::Operation, "Install");
  if (engine.CountingPass && full) RestoreReplacedBundles(engine);
  if (!engine.CountingPass) {
    engine.ReportDownloadProgress();
    engine.ReportProgress();
  }
  const int mode = !full && engine.AnyInstalled() ? config::mode::Modify : config::mode::Install;
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) bundles.Bundle(i)->PrepareCompletion();
  UpdateProperties(engine, full ? phase::Reinstall : phase::Plain, mode);
  if (Stopped(engine)) return;
  UpdateToolbox(engine, mode, true);
  if (Stopped(engine)) return;
  UpdateInstallers(engine, mode, true);
  if (Stopped(engine)) return;
  UpdateFiles(engine, mode, false);
  if (Stopped(engine)) return;
  UpdateAssemblies(engine, mode);
  if (Stopped(engine)) return;
  UpdateToolbox(engine, mode, false);
  if (Stopped(engine)) return;
  UpdateInstallers(engine, mode, false);
  if (Stopped(engine)) return;
  RunCustomTools(engine);
  if (Stopped(engine)) return;
  UpdateMenu(engine, mode);
  if (Stopped(engine)) return;
  SaveToRegistry(engine, mode);
  // The completion line belongs to the pass that did the work, and to an
  // installation whose files are all in place.
  if (engine.CountingPass) return;
  bool whole = true;
  for (int i = 0; i < bundles.Count(); ++i) whole = whole && !bundles.Bundle(i)->FilesIncomplete;
  Log(level::Operation, whole ? "Install complete" : "Install incomplete");
}

void TOperationSequences::Uninstall(TSetupEngine& engine, bool keep) {
  Log(level::Operation, "Uninstall");
  const int mode = config::mode::Remove;
  // What an unfinished installation put down is not known: everything the
  // bundle can install is removed.
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i)
    if (bundles.Bundle(i)->Incomplete) bundles.Bundle(i)->SetAllInstalled(true);
  UpdateProperties(engine, phase::Remove, mode);
  if (Stopped(engine)) return;
  UpdateMenu(engine, mode);
  if (Stopped(engine)) return;
  UpdateInstallers(engine, mode, true);
  if (Stopped(engine)) return;
  UpdateToolbox(engine, mode, true);
  if (Stopped(engine)) return;
  UpdateAssemblies(engine, mode);
  if (Stopped(engine)) return;
  UpdateFiles(engine, mode, keep);
  if (Stopped(engine)) return;
  if (!keep) DeleteRegistry(engine);
}

void TOperationSequences::Update(TSetupEngine& engine) {
  Log(level::Operation, "Update");
  if (engine.CountingPass) {
    TBundleList& bundles = List(engine);
    for (int i = 0; i < bundles.Count();) {
      TBundle* bundle = bundles.Bundle(i);
      bool older = false;
      for (int k = 0; k < engine.InstalledBundles.Count() && !older; ++k)
        older = engine.InstalledBundles.Bundle(k)->Name == bundle->Name;
      if (older) {
        ++i;
        continue;
      }
      std::unique_ptr<config::TLibrary> taken;  // freed outside the lock
      {
        std::lock_guard<std::mutex> guard(engine.BundlesMutex);
        config::UnlinkBundle(bundles, *bundle);
        taken = bundles.Extract(bundle);
      }
      // The primary bundle stays referenced by the engine: it is kept aside.
      if (bundle == engine.PrimaryBundle)
        engine.SetAsideBundles.AddBundle(std::unique_ptr<TBundle>(static_cast<TBundle*>(taken.release())));
    }
  }
  struct ListBack {
    TSetupEngine& engine;
    ~ListBack() { engine.UseContainerBundles(); }
  } back{engine};
  engine.UseInstalledBundles();
  Uninstall(engine, true);
  engine.UseContainerBundles();
  if (Stopped(engine)) return;
  Install(engine, true);
  if (!engine.CountingPass && !Stopped(engine)) DropUnknownProductKeys(engine);
}

void TOperationSequences::PrepareSetupCopies(TSetupEngine& engine, bool prefetch) {
  if (engine.SetupCopiesPrepared) return;
  engine.SetupCopiesPrepared = true;
  TBundle* logBundle = engine.PrimaryBundle;
  bool copied = false;
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = *bundles.Bundle(i);
    if (bundle.Origin == config::origin::Earlier || !MainWillInstall(bundle, config::mode::Install)) continue;
    const std::string folder = ExtractFilePath(bundle.Paths.SetupFilePath());
    if (bundle.MadeFolder.empty()) bundle.MadeFolder = OutermostMissingParent(folder);
    const std::string copy = CopySetupIntoFolder(engine, folder, bundle);
    bundle.Paths.SetSetupPath(copy);
    bundle.Paths.SetInstallDir(ExtractFilePath(copy));
    logBundle = &bundle;
    copied = true;
    if (auto* web = dynamic_cast<bundle::TWebDataSource*>(bundle.DataSource.get())) {
      // The download of the data file lands beside the setup copy.
      web->FilePath = CombinePath(folder, web->DataFileName);
      web->DownloadEnabled = true;
      // An installed bundle's files may be removed before they are
      // written again: its data file must be whole before anything changes.
      if (prefetch && bundle.Installed) web->Prefetch();
    } else if (bundle.DataSource) {
      engine.DataFile().ReconnectSource(*bundle.DataSource, bundle.Name, copy);
    }
  }
  if (!logBundle) return;
  // Without a copy made in this run (a modify, a repair) the trace joins the
  // one of the copy that is there, whatever this program's own name.
  const std::string setupPath =
      copied ? logBundle->Paths.SetupFilePath()
             : SetupCopyPath(ExtractFilePath(logBundle->Paths.SetupFilePath()), *logBundle);
  const std::string logPath = ChangeExtension(setupPath, ".log");
  // A selection that installs no bundle's core files makes no folder: the
  // trace then stays where it is, as it does with /DEBUG.
  if (!DirectoryExists(ExtractFilePath(logPath))) {
    Log(level::Value, "No installation folder for the trace: " + logPath);
    return;
  }
  TTraceLog::Instance().SwitchToFile(logPath, RunHeader(engine));
}

IOperationSequences& DefaultOperationSequences() {
  // Created on the first call and kept until the process ends; callers share this one object and
  // do not own it.
  static TOperationSequences sequences;
  return sequences;
}

std::string CopySetupIntoFolder(TSetupEngine& engine, const std::string& folder, TBundle& bundle) {
  const std::string program = platform::System().ProgramPath();
  const std::string programFolder = ExtractFilePath(program);
  auto* web = dynamic_cast<bundle::TWebDataSource*>(bundle.DataSource.get());
  auto* nested = web ? nullptr : dynamic_cast<bundle::TNestedDataSource*>(bundle.DataSource.get());
  // A bundle read from the setup copy already in the folder (an installation
  // that a killed run left unfinished, completed now) keeps that copy: the
  // program is not the copy, and it is not copied over it.
  if (bundle.Origin == config::origin::TakesPlace && !web && bundle.DataSource &&
      SameText(ExtractFilePath(bundle.DataSource->FilePath), IncludeTrailingBackslash(folder)) &&
      FileExists(bundle.DataSource->FilePath))
    return bundle.DataSource->FilePath;
  const std::string copy = SetupCopyPath(folder, bundle);
  // Nothing is copied onto the program itself. A nested setup run from its
  // own folder still has to be written out: it is another file.
  if (SameText(IncludeTrailingBackslash(folder), programFolder) && (!nested || SameText(copy, program)))
    return copy;
  if (web) {
    CreateDirectoryChain(folder);
  } else if (nested) {
    CreateDirectoryChain(folder);
    CopyFileRange(program, copy, nested->NestedSize, nested->NestedBase);
  } else if (FileExists(program) && programFolder != IncludeTrailingBackslash(folder)) {
    engine.Message(msgkind::FileCopied, ExtractFileName(program));
    CreateDirectoryChain(folder);
    CopyOneFile(program, copy);
  }
  return copy;
}

namespace {

bool EndsWithText(const std::string& suffix, const std::string& text) {
  return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

// Whether `file` is a setup program with a whole bundle container behind its
// image: a setup copy that an earlier version of the bundle left in its
// installation folder. A program of anyone else's has no such container.
bool HoldsBundleContainer(TSetupEngine& engine, const std::string& file) {
  bundle::TDataFile reader(&engine);
  try {
    const int32_t container = reader.LocateContainer(file, 0);
    if (container == 0) return false;
    const std::vector<bundle::TContainerRecord> records = reader.ListRecords(file, container, 0);
    return records.size() > 1 && records.back().Type == bundle::rtContainerEnd;
  } catch (const std::exception&) {
    return false;
  }
}

// The files directly in the installation folder that setup put there: the
// setup copy (or the program itself), a setup copy of an earlier version,
// and the trace of each, and the decoder's spill file a killed run left.
// Everything else there is someone else's.
bool IsSetupsOwnFile(TSetupEngine& engine, TBundle& bundle, const std::string& file) {
  if (SameText(ExtractFileName(file), bundle::kAwaitedSpillFileName)) return true;
  const std::string program = platform::System().ProgramPath();
  for (const std::string& own : {bundle.Paths.SetupFilePath(), program})
    if (SameText(file, own) || SameText(file, ChangeExtension(own, ".log"))) return true;
  if (EndsWithText(".exe", file)) return HoldsBundleContainer(engine, file);
  if (EndsWithText(".log", file)) {
    const std::string setup = ChangeExtension(file, ".exe");
    return FileExists(setup) && HoldsBundleContainer(engine, setup);
  }
  return false;
}

// The parent of a folder (with its trailing backslash).
std::string ParentFolder(const std::string& dir) { return ExtractFilePath(ExcludeTrailingBackslash(dir)); }

// The folders setup made above the installation folder `dir` (gone now),
// from the innermost out to the bundle's MadeFolder, each while it is empty.
void DeleteMadeParents(TBundle& bundle, const std::string& dir) {
  const std::string made = IncludeTrailingBackslash(bundle.MadeFolder);
  if (bundle.MadeFolder.empty() || made.size() <= 3 || DirectoryExists(dir)) return;
  std::string parent = ExtractFilePath(ExcludeTrailingBackslash(dir));
  while (parent.size() >= made.size() && SameText(parent.substr(0, made.size()), made)) {
    if (!DirectoryExists(parent)) break;
    if (!IsDirectoryEmpty(parent)) {
      Log(level::Note, "Made dir kept - not empty: " + parent);
      return;
    }
    Log(level::Note, "DelParentDir - empty: " + parent);
    if (platform::Files().RemoveDirectory(ExcludeTrailingBackslash(parent)) != platform::err::Success) return;
    const std::string next = ExtractFilePath(ExcludeTrailingBackslash(parent));
    if (next == parent) return;
    parent = next;
  }
}

void DeleteParentIfEmpty(const std::string& dir) {
  const std::string parent = ParentFolder(dir);
  if (parent.empty() || parent == dir || DirectoryExists(dir) || !DirectoryExists(parent) || !IsDirectoryEmpty(parent))
    return;
  Log(level::Note, "DelParentDir - empty: " + parent);
  DeleteDirectory(parent);
}

}  // namespace

void CleanUpInstallFolder(TSetupEngine& engine, TBundle& bundle) {
  const std::string dir = bundle.Paths.InstallDir();
  const std::string programFolder = ExtractFilePath(platform::System().ProgramPath());
  const bool foreign = !SameText(IncludeTrailingBackslash(dir), programFolder);
  const bool sameDrive = SameText(DrivePart(GetTempDirectory()), DrivePart(dir));
  std::vector<std::string> files;
  ListDirectory(dir, files, listkind::Files, true);
  // What is not the setup's stays, and so does the folder that holds it.
  std::vector<std::string> kept, folders;
  ListDirectory(dir, folders, listkind::Directories, true);
  // A folder that goes at the next restart (it holds a file in use) keeps
  // nothing.
  for (const std::string& folder : folders)
    if (!DeletionDeferred(folder)) kept.push_back(folder);
  for (const std::string& file : files) {
    if (!IsSetupsOwnFile(engine, bundle, file)) {
      kept.push_back(file);
      continue;
    }
    Log(level::Note, "Try to del: " + file);
    if (foreign) {
      DeletePathReporting(file);
    } else if (sameDrive) {
      Log(level::Note, "ImmediateDeleting: " + file);
      const std::string temporary = GetTempFileName();
      // Marked before the move: a run killed in between leaves a marked
      // empty file, never a moved one that no restart removes.
      if (!temporary.empty()) MarkForDeleting(temporary);
      if (!temporary.empty() && MoveOneFile(file, temporary)) {
        Log(level::Note, "MarkForDeleting: " + temporary);
      } else {
        // The empty file the temporary name was made with is not left
        // behind; the file itself goes at the next restart.
        if (!temporary.empty()) platform::Files().DeleteFile(temporary);
        MarkForDeleting(file);
        Log(level::Note, "MarkFileForDeleting");
      }
    } else {
      MarkForDeleting(file);
      Log(level::Note, "MarkFileForDeleting");
    }
  }
  const std::string demos = bundle.Paths.DemosDir();
  if (IsDirectoryEmpty(demos)) {
    Log(level::Note, "DelDemosDir - empty");
    DeleteDirectory(demos);
    // The family's demos folder ("Vantrel Demos 15.2") is setup's own.
    DeleteParentIfEmpty(demos);
  }
  auto keptBy = [&] {
    for (const std::string& path : kept) Log(level::Note, "InstallDir kept by: " + path);
  };
  if (foreign || sameDrive) {
    Log(level::Note, "immediate deleting");
    if (!kept.empty()) {
      keptBy();
      Log(level::Note, "InstallDir is not empty");
      return;
    }
    if (IsDirectoryEmpty(dir)) {
      Log(level::Note, "DelInstDir - empty");
      DeleteDirectory(dir);
      DeleteMadeParents(bundle, dir);
    } else {
      // Only setup's own files are left, each marked for deletion at the
      // next restart: the folder goes after them.
      Log(level::Note, "InstallDir is not empty");
      MarkForDeleting(ExcludeTrailingBackslash(dir));
      // The family's folder of the default layout follows it when it holds
      // nothing else.
      if (SameText(dir, bundle.Paths.DefaultInstallDir())) {
        const std::string parent = ParentFolder(dir);
        std::vector<std::string> entries;
        ListDirectory(parent, entries, listkind::All, true);
        if (entries.size() == 1 && SameText(IncludeTrailingBackslash(entries[0]), dir))
          MarkForDeleting(ExcludeTrailingBackslash(parent));
      }
    }
  } else if (!kept.empty()) {
    keptBy();
    return;
  } else {
    // Every file of the folder goes at the next restart; the folder after them.
    Log(level::Note, "MarkForDeleting: " + ExcludeTrailingBackslash(dir));
    MarkForDeleting(ExcludeTrailingBackslash(dir));
  }
  // The family's folder of the default layout ("Vantrel 15.2") is setup's own.
  if (SameText(dir, bundle.Paths.DefaultInstallDir())) DeleteParentIfEmpty(dir);
}

}  // namespace vt::setup
