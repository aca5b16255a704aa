#include "setup/engine.h"
#include "base/error_words.h"

#include <stdexcept>

#include "actions/assembly_cache.h"
#include "base/file_operations.h"
#include "bundle/download.h"
#include "bundle/modules.h"
#include "platform/platform.h"
#include "setup/command_line.h"
#include "setup/product_checks.h"
#include "setup/sequences.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::setup {

using namespace base;

namespace {

IOperationSequences* g_sequences = nullptr;

config::TBundle* TakeBundle(config::TBundleList& from, config::TBundle* bundle) {
  return static_cast<config::TBundle*>(from.Extract(bundle).release());
}

// Moves `bundle` from one list to the end of another.
void MoveBundle(config::TBundleList& from, config::TBundleList& to, config::TBundle* bundle) {
  to.AddBundle(std::unique_ptr<config::TBundle>(TakeBundle(from, bundle)));
}

config::TBundle* FindBundle(const config::TBundleList& list, const std::string& name) {
  for (int i = 0; i < list.Count(); ++i)
    if (list.Bundle(i)->Name == name) return list.Bundle(i);
  return nullptr;
}

// Data that lies inside the setup file itself, neither downloaded nor in a
// nested setup.
bool DataInsideSetupFile(const config::TBundle& bundle) {
  const bundle::TDataSource* source = bundle.DataSource.get();
  return source && !dynamic_cast<const bundle::TWebDataSource*>(source) &&
         !dynamic_cast<const bundle::TNestedDataSource*>(source);
}

std::string DataLocation(const config::TBundle& bundle) {
  return bundle.DataSource ? bundle.DataSource->FilePath : std::string();
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool KeyExists(const std::string& key) {
  std::unique_ptr<platform::IRegKey> handle;
  return config::OpenRegistryKey(platform::Registry(), key, platform::RegAccess::Read, handle) ==
         platform::err::Success;
}

void WriteTextFile(const std::string& path, const std::string& bytes) {
  std::unique_ptr<platform::IFile> file;
  platform::ErrorCode code = platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::Read,
                                                        platform::FileDisposition::CreateAlways, file);
  uint32_t done = 0;
  if (code == platform::err::Success) code = file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  if (code != platform::err::Success) throw std::runtime_error(Format("Cannot write %s - %s", path.c_str(), base::ErrorCodeWords(code).c_str()));
}

// pugixml writer collecting into a string.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

}  // namespace

void SetOperationSequences(IOperationSequences* sequences) { g_sequences = sequences; }

IOperationSequences& TSetupEngine::Sequences() const {
  return g_sequences ? *g_sequences : DefaultOperationSequences();
}

TSetupEngine* TSetupEngine::Current() {
  if (!EngineCreated()) return nullptr;
  return dynamic_cast<TSetupEngine*>(&Engine());
}

TSetupEngine::TSetupEngine() {
  Bundles_ = &ContainerBundles;
  config::SetEngine(this);
  Log(level::Note, "");
  Log(level::Note, "Trace started: " + platform::System().LocalTimestamp());
  Log(level::Note, "");
  bundle::LoadAllModules();
  try {
    Initialize();
  } catch (...) {
    config::SetEngine(nullptr);
    throw;
  }
  if (!actions::LoadAssemblyCache()) {
    InitFailed_ = true;
    ReportError("Cannot load .NET Framework library DLL", report::MessageBox);
  }
}

TSetupEngine::~TSetupEngine() {
  actions::ReleaseAssemblyCache();
  if (config::Engine() == this) config::SetEngine(nullptr);
}

bundle::TDataFile& TSetupEngine::DataFile() {
  if (!DataFileReader)
    DataFileReader = std::make_unique<bundle::TDataFile>(
        this, [this](const std::string& name, bool deleted) { FileEvent(name, deleted); });
  return *DataFileReader;
}

void TSetupEngine::FileEvent(const std::string& fileName, bool deleted) {
  Message(deleted ? msgkind::FileDeleted : msgkind::FileExtracted, fileName);
}

void TSetupEngine::UnregisterAssemblyFolder(platform::IRegistry& registry, const std::string& title) {
  if (PlatformInfoObject) {
    PlatformInfoObject->UnregisterAssemblyFolder(registry, title);
  } else {
    actions::TNet4PlatformInfo fallback{std::string()};
    fallback.UnregisterAssemblyFolder(registry, title);
  }
}

void TSetupEngine::Initialize() {
  DataFile().ConnectBundles(platform::System().ProgramPath(), *Bundles_, "", 0, 0,
                            [this](const std::string& name, bool deleted) { FileEvent(name, deleted); });
  Log(level::Operation, "Init active");
  if (!LoadConfiguration(*Bundles_)) {
    InitFailed_ = true;
    Log(level::Operation, "Init aborted");
    return;
  }
  Log(level::PhaseBegin, "initialization");
  PrimaryBundle = Bundles_->Bundle(0);
  if (!PlatformInfoObject) {
    std::string ideVersions;
    for (const auto& id : PrimaryBundle->Info.VSRegistration) ideVersions += id + ";";
    PlatformInfoObject = std::make_unique<actions::TNet4PlatformInfo>(ideVersions);
  }
  NetTools.Attach(*PlatformInfoObject);
  // A relative installation folder would depend on the folder setup happens
  // to be started in, and be recorded so: it is refused as the wizard does.
  const std::string& installPath = TCommandLine::Instance().InstallPath();
  std::string normalized;
  if (!installPath.empty() && !NormalizeFolderPath(installPath, normalized)) {
    ReportError("Cannot initialize setup - the installation folder must be a full path: " + installPath);
    InitFailed_ = true;
    Log(level::Operation, "Init aborted");
    return;
  }
  for (int i = 0; i < Bundles_->Count(); ++i) Bundles_->Bundle(i)->InitPaths();
  InstalledBundles.Clear();
  ReplacedBundles.Clear();
  DiscoverInstalledBundles();
  ConnectInstalledBundles();
  Log(level::PhaseEnd, "initialization");
  LoadInstalledState();
  // Every list is linked: the uninstall half of an update removes the older
  // version's libraries, the install half and a repair install this one's.
  config::LinkDependences(*Bundles_);
  config::LinkDependences(InstalledBundles);
  config::LinkDependences(ReplacedBundles);
  Log(level::Operation, "Init complete");
}

bool TSetupEngine::LoadBundleConfiguration(config::TBundle& bundle) {
  try {
    // Expanding the stored text raises for a corrupt one: that is this
    // bundle's failure like any error of the document.
    std::string text = bundle.DataSource ? bundle.DataSource->GetConfigText() : std::string();
    if (text.empty()) {
      ReportError("Internal error - installation corrupted", report::MessageBox);
      return false;
    }
    pugi::xml_document document;
    config::TBundle::ParseConfiguration(text, document);
    bool loaded = bundle.LoadConfiguration(document);
    if (TCommandLine::Instance().DumpConfig()) {
      StringWriter writer;
      document.save(writer, "  ", pugi::format_default | pugi::format_write_bom, pugi::encoding_utf8);
      WriteTextFile(DirectoryOf(platform::System().ProgramPath()) + bundle.ConfigFileName(), writer.text);
    }
    if (!loaded) return false;
    Log(level::PhaseEnd, "Load configuration");
    return true;
  } catch (const std::exception& e) {
    ReportError(std::string("Cannot initialize setup - ") + e.what(), report::Default);
    return false;
  }
}

bool TSetupEngine::LoadConfiguration(config::TBundleList& list) {
  Log(level::PhaseBegin, "Load configuration");
  for (int i = 0; i < list.Count(); ++i)
    if (!LoadBundleConfiguration(*list.Bundle(i))) return false;
  Log(level::PhaseEnd, "Load configuration");
  return list.Count() > 0;
}

void TSetupEngine::DiscoverInstalledBundles() {
  for (int b = 0; b < Bundles_->Count(); ++b) {
    config::TBundle& bundle = *Bundles_->Bundle(b);
    const std::string root = config::RegistryPath(bundle.Paths.RegistryRoot());
    std::unique_ptr<platform::IRegKey> rootKey;
    if (platform::Registry().OpenKey(root, platform::RegAccess::Read, platform::RegView::Default, rootKey) !=
        platform::err::Success)
      return;
    std::vector<std::string> subkeys;
    rootKey->EnumSubkeys(subkeys);
    for (const auto& subkey : subkeys) {
      if (subkey != bundle.Info.PublicName) continue;
      // An empty display version names no version key (never the family key).
      std::string instance = bundle.Paths.RegistryRoot() + subkey + "\\";
      if (!bundle.Info.SingleMajor) instance += bundle.Info.DisplayVersion + "\\";
      std::unique_ptr<platform::IRegKey> key;
      if (config::OpenRegistryKey(platform::Registry(), instance, platform::RegAccess::Read, key) !=
          platform::err::Success)
        continue;
      platform::RegValue value;
      if (key->QueryValue("SetupFilePath", value) != platform::err::Success) continue;
      const std::string setupFilePath = value.text;

      config::TBundleList found;
      bundle::TDataFile reader(this, [this](const std::string& n, bool d) { FileEvent(n, d); });
      try {
        reader.ConnectBundles(setupFilePath, found, "", 0, 0,
                              [this](const std::string& n, bool d) { FileEvent(n, d); });
      } catch (const std::exception& e) {
        // An installed setup file that cannot be read leaves that version
        // undiscovered; setup itself goes on.
        Log(level::Value, "Cannot read " + setupFilePath + " - " + e.what());
        continue;
      }
      if (found.Count() == 0) continue;
      config::TBundle* candidate = found.Bundle(0);
      config::TBundleList single;
      config::TBundle* r = single.AddBundle(std::unique_ptr<config::TBundle>(TakeBundle(found, candidate)));
      if (!LoadConfiguration(single)) continue;
      r->InitPaths();
      r->Paths.SetSetupPath(setupFilePath);
      if (config::TBundle* old = FindBundle(InstalledBundles, r->Name)) {
        if (r->Info.PublicName != subkey) continue;
        InstalledBundles.Remove(old);
      }
      r->Origin = config::origin::Earlier;
      r->Installed = KeyExists(r->Paths.BundleKey());
      MoveBundle(single, InstalledBundles, r);
    }
  }
}

void TSetupEngine::ConnectInstalledBundles() {
  for (int i = InstalledBundles.Count() - 1; i >= 0; --i) {
    config::TBundle* p = InstalledBundles.Bundle(i);
    config::TBundle* q = FindBundle(*Bundles_, p->Name);
    if (!q) {
      MoveBundle(InstalledBundles, *Bundles_, p);
      continue;
    }
    if (!p->Installed) {
      MoveBundle(InstalledBundles, ReplacedBundles, p);
      continue;
    }
    if (p->Info.BuildNumber == q->Info.BuildNumber && p->Info.RevisionNumber == q->Info.RevisionNumber) {
      if (DataLocation(*p) != DataLocation(*q) && DataInsideSetupFile(*q)) continue;
    } else if (DataInsideSetupFile(*q)) {
      continue;
    }
    MoveBundle(*Bundles_, ReplacedBundles, q);
    p->Origin = config::origin::TakesPlace;
    MoveBundle(InstalledBundles, *Bundles_, p);
  }
  Log(level::Value, "CONNECT_INFO:");
  for (int i = 0; i < Bundles_->Count(); ++i) {
    const config::TBundle& bundle = *Bundles_->Bundle(i);
    Log(level::Value, Format("Bundle %s connected to: %s", bundle.Name.c_str(), DataLocation(bundle).c_str()));
  }
}

void TSetupEngine::LoadInstalledState() {
  if (InitFailed_) return;
  Log(level::PhaseBegin, "LoadFromRegistry");
  for (config::TBundleList* list : {Bundles_, &InstalledBundles, &ReplacedBundles})
    for (int i = 0; i < list->Count(); ++i) list->Bundle(i)->LoadFromRegistry(platform::Registry());
  config::PlaceBesideInstalled(*Bundles_);
  if (!AnyInstalled() && !TCommandLine::Instance().Quiet() && Bundles_->Count() == 1)
    for (int i = 0; i < Bundles_->Count(); ++i) Bundles_->Bundle(i)->ApplyDefaultOptions();
  Log(level::PhaseEnd, "LoadFromRegistry");
}

bool TSetupEngine::AnyInstalled() const {
  for (int i = 0; i < Bundles_->Count(); ++i)
    if (Bundles_->Bundle(i)->Installed) return true;
  return false;
}

bool TSetupEngine::AnyOlderVersionInstalled() const {
  // An installed bundle of the same name and another build. One of the same
  // build is this very version, whose setup copy lies elsewhere (this file
  // was started from another folder): it is modified, repaired or removed as
  // asked, not updated.
  for (int i = 0; i < Bundles_->Count(); ++i) {
    const config::TBundle& bundle = *Bundles_->Bundle(i);
    for (int k = 0; k < InstalledBundles.Count(); ++k) {
      const config::TBundle& installed = *InstalledBundles.Bundle(k);
      if (installed.Name == bundle.Name && (installed.Info.BuildNumber != bundle.Info.BuildNumber ||
                                            installed.Info.RevisionNumber != bundle.Info.RevisionNumber))
        return true;
    }
  }
  return false;
}

bool TSetupEngine::AnyCoreFilesToInstall() const {
  for (int i = 0; i < Bundles_->Count(); ++i)
    if (Bundles_->Bundle(i)->CoreFilesToInstall()) return true;
  return false;
}

bool TSetupEngine::AnyFull() const {
  for (int i = 0; i < Bundles_->Count(); ++i)
    if (Bundles_->Bundle(i)->Full) return true;
  return false;
}

bool TSetupEngine::FrameworkFound() const { return actions::IsNetInstalled(NetTools); }

std::string TSetupEngine::RequiredFrameworksText() const {
  return PlatformInfoObject ? actions::RequiredFrameworksText(*PlatformInfoObject) : std::string();
}

bool TSetupEngine::CheckIncompatibleProducts(std::string& message) {
  if (!PrimaryBundle) return true;
  return setup::CheckIncompatibleProducts(*PrimaryBundle, message);
}

std::vector<std::string> TSetupEngine::FrameworkVersions() const { return NetTools.FrameworkDirectories; }

bool TSetupEngine::FirstBundleFull() const { return ContainerBundles.Count() > 0 && ContainerBundles.Bundle(0)->Full; }

int32_t TSetupEngine::CommandLineLanguage() const { return TCommandLine::Instance().Locale(); }

std::string TSetupEngine::CommandLineInstallPath() const {
  const std::string& given = TCommandLine::Instance().InstallPath();
  std::string normalized;
  return NormalizeFolderPath(given, normalized) ? normalized : given;
}

void TSetupEngine::Message(uint8_t kind, const std::string& text) {
  auto message = std::make_unique<TSetupMessage>(kind, text);
  if (OnMessage) OnMessage(*this, *message);
  // The message is freed here, also when the handler raised.
}

void TSetupEngine::StepWeight(const std::string& name, int32_t weight) {
  (void)name;  // names document the steps only
  if (CountingPass) {
    ProgressMax += weight;
  } else {
    ProgressPos += weight;
    ReportProgress();
  }
}

void TSetupEngine::ReportProgress() {
  if (TCommandLine::Instance().ReportPipe())
    TTraceLog::Instance().PipeWrite(pipemsg::Progress, Format("%d;%d", ProgressPos, ProgressMax));
  if (OnProgress) OnProgress(*this, ProgressMax, ProgressPos);
}

void TSetupEngine::ReportDownloadProgress() {
  const int32_t position = DownloadPos;
  if (TCommandLine::Instance().ReportPipe()) {
    const int32_t pieces = DownloadMax * (bundle::kWebBlockSize / bundle::kDownloadPieceSize);
    TTraceLog::Instance().PipeWrite(pipemsg::DownloadProgress, Format("%d;%d", position, pieces));
  }
  if (OnDownloadProgress) OnDownloadProgress(*this, DownloadMax, position);
}

void TSetupEngine::DownloadPieceDone() {
  ++DownloadPos;
  ReportDownloadProgress();
}

int TSetupEngine::RetryQuery() { return OnRetryQuery ? OnRetryQuery(*this) : 0; }

void TSetupEngine::SetOnStop(const std::shared_ptr<IStopHook>& worker) {
  std::lock_guard<std::mutex> guard(stopMutex_);
  onStop_ = worker;
}

void TSetupEngine::ClearOnStop() {
  std::lock_guard<std::mutex> guard(stopMutex_);
  onStop_.reset();
}

int TSetupEngine::Terminate() {
  if (!TCommandLine::Instance().ReportPipe()) Log(level::Operation, "Terminate");
  Terminated = true;
  {
    std::lock_guard<std::mutex> guard(BundlesMutex);
    for (int i = 0; i < Bundles_->Count(); ++i) Bundles_->Bundle(i)->Cancel();
  }
  std::shared_ptr<IStopHook> worker;  // keeps the worker alive during the call
  {
    std::lock_guard<std::mutex> guard(stopMutex_);
    worker = onStop_.lock();
  }
  return worker ? worker->Stop(*this) : 0;
}

void TSetupEngine::LogStateDumps() {
  std::string kernel;
  if (platform::Files().GetKnownFolder(platform::KnownFolder::System, kernel) == platform::err::Success)
    kernel = base::CombinePath(kernel, "kernel32.dll");
  Log(level::Value, "OS Version=" + base::GetProductVersion(kernel));
  Log(level::Value, Format("WOW64=%s", YesNo(PlatformInfoObject && PlatformInfoObject->IsWow64)));
  actions::LogNetTools(NetTools);
  for (int i = 0; i < Bundles_->Count(); ++i) Bundles_->Bundle(i)->Paths.LogState();
  Log(level::StepBegin, "Init state Installed | Selected options:");
  for (int i = 0; i < Bundles_->Count(); ++i) Bundles_->Bundle(i)->LogSummary();
  Log(level::StepEnd, "");
  Log(level::Value, Format("!!! OPERATION=%d Sources=%s", static_cast<int>(CurrentOperation), YesNo(AnyFull())));
}

void TSetupEngine::Dispatch(TSetupOperation operation, bool counting) {
  Message(msgkind::PassStart, "");
  CountingPass = counting;
  CurrentOperation = operation;
  if (counting) {
    ProgressMax = ProgressPos = DownloadMax = DownloadPos = 0;
  } else {
    LogStateDumps();
  }
  IOperationSequences& sequences = Sequences();
  if (AnyInstalled()) {
    if (!counting && (operation == opInstall || operation == opUpdate) && PrimaryBundle &&
        dynamic_cast<bundle::TWebDataSource*>(PrimaryBundle->DataSource.get()))
      sequences.PrepareSetupCopies(*this, true);
    switch (operation) {
      case opInstall: sequences.Install(*this, false); break;
      case opRepair: sequences.Install(*this, true); break;
      case opUpdate: sequences.Update(*this); break;
      case opUninstall: sequences.Uninstall(*this, false); break;
    }
  } else if (operation == opInstall) {
    sequences.Install(*this, false);
  }
}

}  // namespace vt::setup
