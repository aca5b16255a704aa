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

TBundleList& List(TSetupEngine& engine) { return engine.Bundles(); }

bool Stopped(const TSetupEngine& engine) { return engine.Terminated; }

bool MainWillInstall(TBundle& bundle, int mode) {
  config::TProduct* main = bundle.MainProduct();
  return main && main->WillInstall(mode, config::changekind::CoreFiles);
}

bool MainWillRemove(TBundle& bundle, int mode) {
  config::TProduct* main = bundle.MainProduct();
  return main && main->WillRemove(mode, config::changekind::CoreFiles);
}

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
  size_t dot = path.find_last_of(".\\:");
  if (dot == std::string::npos || path[dot] != '.') return path + extension;
  return path.substr(0, dot) + extension;
}

void UpdateProperties(TSetupEngine& engine, int updatePhase, int mode) {
  Log(level::StepBegin, "UpdateProperties");
  engine.StepWeight("props", 1);
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) bundles.Bundle(i)->UpdateProperties(updatePhase, mode, engine.CountingPass);
  Log(level::StepEnd, "UpdateProperties");
}

void UpdateToolbox(TSetupEngine& engine, int mode, bool removal) {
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
  const std::string architecture = engine.PlatformInfo() ? engine.PlatformInfo()->ArchitectureText() : std::string();
  TBundleList& bundles = List(engine);
  actions::TNgenQueue queue(engine.NetTools.NgenPath);
  try {
    for (int i = 0; i < bundles.Count(); ++i)
      actions::UpdateAssemblyCache(*bundles.Bundle(i), architecture, mode, &engine, engine.CountingPass,
                                   engine.NetTools.NgenPath);
  } catch (...) {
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
  auto endBatches = [&] {
    for (int i = 0; i < bundles.Count(); ++i)
      if (bundles.Bundle(i)->DataSource) bundles.Bundle(i)->DataSource->EndBatch();
  };
  try {
    for (int i = 0; i < bundles.Count(); ++i) {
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
  ProcessBundles(engine, config::mode::Remove);
  if (keep) return;
  engine.Message(msgkind::Cleanup, "");
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = *bundles.Bundle(i);
    if (MainWillRemove(bundle, config::mode::Remove)) CleanUpInstallFolder(engine, bundle);
  }
}

void UpdateFiles(TSetupEngine& engine, int mode, bool keep) {
  TBundleList& bundles = List(engine);
  engine.StepWeight("files", bundles.ProgressTotal(engine.CountingPass, mode));
  if (engine.CountingPass) {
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
      gone = bundles.Extract(taken);
      if (original) {
        bundles.AddBundle(std::unique_ptr<TBundle>(
            static_cast<TBundle*>(engine.ReplacedBundles.Extract(original).release())));
      }
    }
    if (primary) engine.PrimaryBundle = original ? original : (bundles.Count() > 0 ? bundles.Bundle(0) : nullptr);
  }
}

}  // namespace

void TOperationSequences::Install(TSetupEngine& engine, bool full) {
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
}

void TOperationSequences::PrepareSetupCopies(TSetupEngine& engine, bool prefetch) {
  if (engine.SetupCopiesPrepared) return;
  engine.SetupCopiesPrepared = true;
  TBundle* logBundle = engine.PrimaryBundle;
  TBundleList& bundles = List(engine);
  for (int i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = *bundles.Bundle(i);
    if (bundle.Origin == config::origin::Earlier || !MainWillInstall(bundle, config::mode::Install)) continue;
    const std::string folder = ExtractFilePath(bundle.Paths.SetupFilePath());
    const std::string copy = CopySetupIntoFolder(engine, folder, bundle);
    bundle.Paths.SetSetupPath(copy);
    bundle.Paths.SetInstallDir(ExtractFilePath(copy));
    logBundle = &bundle;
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
  if (logBundle) TTraceLog::Instance().SwitchToFile(ChangeExtension(logBundle->Paths.SetupFilePath(), ".log"));
}

IOperationSequences& DefaultOperationSequences() {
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
  std::string name = web ? web->DataFileName : nested ? nested->NestedName : ExtractFileName(program);
  const std::string copy = CombinePath(folder, name);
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

void CleanUpInstallFolder(TSetupEngine& engine, TBundle& bundle) {
  (void)engine;
  const std::string dir = bundle.Paths.InstallDir();
  const std::string programFolder = ExtractFilePath(platform::System().ProgramPath());
  const bool foreign = !SameText(IncludeTrailingBackslash(dir), programFolder);
  const bool sameDrive = SameText(DrivePart(GetTempDirectory()), DrivePart(dir));
  std::vector<std::string> files;
  ListDirectory(dir, files, listkind::Files, true);
  for (const std::string& file : files) {
    Log(level::Note, "Try to del: " + file);
    if (foreign) {
      DeletePathReporting(file);
    } else if (sameDrive) {
      Log(level::Note, "ImmediateDeleting: " + file);
      const std::string temporary = GetTempFileName();
      if (temporary.empty()) continue;
      // Marked before the move: a run killed in between leaves a marked
      // empty file, never a moved one that no restart removes.
      MarkForDeleting(temporary);
      if (MoveOneFile(file, temporary)) {
        Log(level::Note, "MarkForDeleting: " + temporary);
      } else {
        // The empty file the temporary name was made with is not left behind.
        platform::Files().DeleteFile(temporary);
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
  }
  if (foreign || sameDrive) {
    Log(level::Note, "immediate deleting");
    if (IsDirectoryEmpty(dir)) {
      Log(level::Note, "DelInstDir - empty");
      DeleteDirectory(dir);
    } else {
      Log(level::Note, "InstallDir is not empty");
      MarkForDeleting(ExcludeTrailingBackslash(dir));
    }
  }
}

}  // namespace vt::setup
