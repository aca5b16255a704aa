#include "config/bundle.h"

#include <algorithm>
#include <stdexcept>

#include "config/engine_services.h"
#include "config/xml_values.h"
#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

#include "bundle/data_source.h"

namespace vt::config {

namespace {

std::string WithBackslash(const std::string& path) {
  if (!path.empty() && path.back() == '\\') return path;
  return path + "\\";
}

// The bundle count of the setup file: the engine's bundles, else the bundle's own list.
int SetupBundleCount(const TBundle& bundle) {
  if (IEngineServices* engine = Engine()) return engine->Bundles().Count();
  return bundle.OwnerList ? bundle.OwnerList->Count() : 1;
}

}  // namespace

TBundle::TBundle(TBundleList* owner, std::unique_ptr<bundle::TDataSource> dataSource)
    : TSuiteProduct(owner),
      Libraries(std::make_unique<TLibraries>(this)),
      DataSource(std::move(dataSource)),
      OwnerList(owner) {
  Paths.SetSetupPath(platform::System().ProgramPath());
}

TBundle::~TBundle() = default;

void TBundle::ParseConfiguration(const std::string& text, pugi::xml_document& document) {
  pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
  if (!result)
    throw TConfigError(Format("Invalid configuration document: %s at offset %lld", result.description(),
                              static_cast<long long>(result.offset)));
}

bool TBundle::LoadConfiguration(const pugi::xml_document& document) {
  pugi::xml_node setup = Child(document, names::Setup);
  if (!setup) throw TConfigError("The configuration has no Setup element");
  LoadFromXML(setup);
  return LoadEula(setup, Language);
}

std::string TBundle::ConfigFileName() const {
  return Format("%s.%d.%d.%s_config.xml", Info.MajorMinorText.c_str(), Info.BuildNumber, Info.RevisionNumber,
                Name.c_str());
}

void TBundle::LoadFromXML(const pugi::xml_node& setup) {
  using namespace vt::base;
  Log(level::PhaseBegin, "ProductInfo.LoadFromXML");
  int32_t language = 0;
  if (IEngineServices* engine = Engine()) language = engine->CommandLineLanguage();
  if (language == 0) {
    if (pugi::xml_attribute attribute = Attribute(setup, names::Setup_Language))
      language = StrictInteger(attribute.value(), "Language");
    else
      language = platform::System().UserUiLanguage();
  }
  Language = language;
  pugi::xml_node info = Child(setup, names::Setup_ProductInformation);
  if (!info) throw TConfigError("The configuration has no ProductInformation element");
  Info.LoadFromXML(info, Language);
  Libraries->Suite = Info.Suite;
  Info.LogState();
  Full = IsFlag(AttributeText(setup, names::Setup_Full));
  Name = Info.PublicName;
  // The bundle's name, version and menu name are folders of the installation,
  // the demos and the Start menu, and keys of the registry.
  RequirePlainName(Name, "the bundle name", ValueNode(info, names::Info_PublicName), false);
  RequirePlainName(Info.DisplayVersion, "the display version", ValueNode(info, names::Info_DisplayVersion));
  RequirePlainName(Info.RootMenuName, "the menu name", ValueNode(info, names::Info_RootMenuName));
  Log(level::PhaseEnd, "ProductInfo.LoadFromXML");

  pugi::xml_attribute fileCount = Attribute(setup, names::Setup_FileCount);
  if (!fileCount) throw TConfigError("The configuration has no FileCount");
  FileCount = StrictInteger(fileCount.value(), "FileCount");
  Log(level::Value, Format("FileCount=%d", FileCount));

  for (pugi::xml_node item = Child(setup, names::Setup_CustomTools).first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element) continue;
    auto tool = std::make_unique<TCustomTool>(&Paths);
    tool->LoadFromXML(item);
    CustomTools.push_back(std::move(tool));
  }

  Log(level::PhaseBegin, "Libraries.LoadFromXML");
  pugi::xml_node products = Child(setup, names::Setup_Products);
  if (!products) throw TConfigError("The configuration has no Products element");
  Libraries->LoadFromXML(products);
  Log(level::PhaseEnd, Format("Libraries.LoadFromXML  %d loaded", Libraries->Count()));
}

void TBundle::InitPaths() {
  Attributes = std::make_unique<TBundleAttributes>(Info);
  Attributes->LogState();
  Paths.Attributes = Attributes.get();
  std::string installPath;
  if (IEngineServices* engine = Engine()) installPath = engine->CommandLineInstallPath();
  std::string dir;
  if (!installPath.empty()) {
    dir = installPath;
    if (SetupBundleCount(*this) > 1) dir = WithBackslash(dir) + Attributes->DefaultFolderName() + "\\";
  } else {
    dir = Paths.DefaultInstallDir();
  }
  Paths.SetInstallDir(dir);
}

std::string TBundle::DemosBinDir() const {
  return Paths.DemosBinDir(Libraries->Suite ? Info.DemosName : std::string());
}

uint32_t TBundle::DefaultOptionFlags() const {
  uint32_t flags = optflag::CoreFiles;
  if (Full) flags |= optflag::SourceCode;
  TProduct* main = MainProduct();
  if (main && main->HasDemos()) flags |= optflag::Demos;
  return flags;
}

void TBundle::ApplyDefaultOptions() {
  if (TProduct* main = MainProduct()) main->SetOptions(true, DefaultOptionFlags());
}

std::vector<std::string> TBundle::ApplyOptions(const std::vector<std::string>& arguments) {
  TProduct* main = MainProduct();
  if (!main) return arguments;
  std::vector<TProduct*> list;
  bool sources = false, demos = false;
  if (main->CoreFilesInstalled()) {
    if (main->IsSuite()) {
      for (TLibrary* sub : main->SubProducts) {
        if (!sub->IsProduct() || !sub->CoreFilesInstalled()) continue;
        list.push_back(static_cast<TProduct*>(sub));
        sources = sources || sub->SourceCodeInstalled();
        demos = demos || sub->DemosInstalled();
      }
    } else {
      list.push_back(main);
      sources = main->SourceCodeInstalled();
      demos = main->DemosInstalled();
    }
  } else {
    sources = demos = true;
  }

  bool named = false;
  std::vector<std::string> unmatched;
  for (const std::string& argument : arguments) {
    std::string name = argument;
    bool value = true;
    size_t colon = argument.find(':');
    if (colon != std::string::npos) {
      name = argument.substr(0, colon);
      std::string text = UpperCase(argument.substr(colon + 1));
      value = text == "YES" || text == "1" || text == "TRUE";
    }
    if (name == "Demos") {
      demos = value;
    } else if (name == "SourceCode") {
      sources = value;
    } else if (TProduct* product = Libraries->FindProduct(name)) {
      named = true;
      list.erase(std::remove(list.begin(), list.end(), product), list.end());
      if (value) list.push_back(product);
    } else {
      unmatched.push_back(argument);
    }
  }
  if (!named && list.empty()) list.push_back(main);

  main->SetOptions(false, optflag::SourceCode | optflag::CoreFiles | optflag::Demos);
  for (TProduct* product : list) {
    product->SetOptions(true, optflag::CoreFiles);
    product->SetOptions(sources, optflag::SourceCode);
    product->SetOptions(demos, optflag::Demos);
  }
  return unmatched;
}

void TBundle::LogSummary() const {
  using namespace vt::base;
  Log(level::Value, "Bundle:" + Info.PublicName);
  for (int i = 0; i < Libraries->Count(); ++i) {
    const TLibrary* item = Libraries->Item(i);
    std::string name = item->Name;
    if (name.size() < 30) name.append(30 - name.size(), '.');
    Log(level::Value, Format("%s CoreFiles:[%s|%s]  Sources:[%s|%s] Demos:[%s|%s]", name.c_str(),
                             YesNo(item->CoreFilesInstalled()), YesNo(item->CoreFilesSelected()),
                             YesNo(item->SourceCodeInstalled()), YesNo(item->SourceCodeSelected()),
                             YesNo(item->DemosInstalled()), YesNo(item->DemosSelected())));
  }
}

void TBundle::UpdateProperties(int phase, int mode, bool dryRun) {
  if (!dryRun) {
    TProduct* main = MainProduct();
    if (mode == mode::Install && main && main->WillInstall(mode::Install, changekind::CoreFiles)) {
      if (!Installed) NewlyInstalled = true;
      Installed = true;
    } else if (mode == mode::Remove && main && main->WillRemove(mode::Remove, changekind::CoreFiles)) {
      Installed = false;
    }
  }
  Libraries->UpdateProperties(phase, mode, dryRun);
}

void TBundle::Cancel() {
  Libraries->Cancel();
  if (DataSource) DataSource->Aborted = true;
  Cancelled = true;
}

// --- TBundleList ---

bool TBundleList::AnySelected() const {
  for (int i = 0; i < Count(); ++i)
    if (Bundle(i)->Libraries->AnySelected()) return true;
  return false;
}

int32_t TBundleList::ProgressSteps(bool flag, int mode) const {
  if (!flag) return 1;
  int32_t total = 1;
  for (int i = 0; i < Count(); ++i) {
    const TBundle* bundle = Bundle(i);
    total += bundle->Libraries->ProgressSteps(flag, mode) + bundle->FileCount / 1000 + 1;
  }
  return total;
}

TProduct* TBundleList::MainProduct() const { throw std::logic_error("invalid call"); }

void TBundleList::CollectProducts(std::vector<TProduct*>& list, bool flag) const {
  for (int i = 0; i < Count(); ++i) Bundle(i)->Libraries->CollectProducts(list, flag);
}

TBundle* TBundleList::AddBundle(std::unique_ptr<TBundle> bundle) {
  TBundle* raw = bundle.get();
  Add(std::move(bundle));
  if (raw) raw->OwnerList = this;
  return raw;
}

bundle::TDataSource& TBundleList::AddBundle(std::unique_ptr<bundle::TDataSource> source) {
  bundle::TDataSource& result = *source;
  AddBundle(std::make_unique<TBundle>(this, std::move(source)));
  return result;
}

int64_t TBundleList::DownloadSize(bool flag, int mode) const {
  if (!flag) return 0;
  int64_t size = 0;
  for (int i = 0; i < Count(); ++i) {
    const TBundle* bundle = Bundle(i);
    auto* web = dynamic_cast<const bundle::TWebDataSource*>(bundle->DataSource.get());
    TProduct* main = bundle->MainProduct();
    if (web && main && main->WillInstall(mode, changekind::CoreFiles)) size += web->DataFileSize;
  }
  return size;
}

std::vector<TCustomTool*> TBundleList::CollectCustomTools() const {
  std::vector<TCustomTool*> tools;
  for (int i = 0; i < Count(); ++i) {
    const TBundle* bundle = Bundle(i);
    TProduct* main = bundle->MainProduct();
    if (!main || !main->CoreFilesSelected()) continue;
    for (const auto& tool : bundle->CustomTools) {
      bool seen = std::any_of(tools.begin(), tools.end(), [&](TCustomTool* t) { return t->Name == tool->Name; });
      if (!seen) tools.push_back(tool.get());
    }
  }
  return tools;
}

void LinkDependences(TBundleList& bundles) {
  for (int b = 0; b < bundles.Count(); ++b) {
    TBundle* bundle = bundles.Bundle(b);
    TProduct* main = bundle->MainProduct();
    if (!main) continue;
    for (int c = 0; c < bundles.Count(); ++c) {
      for (const std::string& name : bundle->Info.Dependences) {
        TLibrary* found = bundles.Bundle(c)->Libraries->FindByName(name);
        if (!found) continue;
        // Linked already (the lists are linked again when bundles change places).
        if (std::find(main->SubProducts.begin(), main->SubProducts.end(), found) != main->SubProducts.end()) continue;
        // A link back up the graph (or to the main product itself) would
        // make state queries recurse without end: such a link is skipped.
        bool loops = found == main;
        std::vector<const TLibrary*> stack{found};
        while (!loops && !stack.empty()) {
          const TLibrary* item = stack.back();
          stack.pop_back();
          for (const TLibrary* sub : item->SubProducts) {
            if (sub == main) loops = true;
            stack.push_back(sub);
          }
        }
        if (loops) {
          base::Log(base::level::Value, "Dependence skipped, it would contain itself: " + name);
          continue;
        }
        LinkSubProduct(main, found);
      }
    }
  }
}

void UnlinkBundle(TBundleList& bundles, TBundle& gone) {
  const TLibraries* own = gone.Libraries.get();
  auto owned = [own](const TLibrary* item) { return item->Owner == own; };
  for (int b = 0; b < bundles.Count(); ++b) {
    TBundle* bundle = bundles.Bundle(b);
    if (bundle == &gone) continue;
    for (int i = 0; i < bundle->Libraries->Count(); ++i) {
      TLibrary* item = bundle->Libraries->Item(i);
      item->SubProducts.erase(std::remove_if(item->SubProducts.begin(), item->SubProducts.end(), owned),
                              item->SubProducts.end());
      item->Parents.erase(std::remove_if(item->Parents.begin(), item->Parents.end(), owned), item->Parents.end());
    }
  }
}

void SetDestinationRoot(TBundleList& bundles, const std::string& root) {
  for (int i = 0; i < bundles.Count(); ++i) {
    TBundle* bundle = bundles.Bundle(i);
    if (bundle->Installed) continue;
    std::string folder = root;
    if (bundles.Count() >= 2) {
      std::string name = bundle->Attributes ? bundle->Attributes->DefaultFolderName() : bundle->Info.PublicName;
      folder = WithBackslash(root) + name + "\\";
    }
    bundle->Paths.SetInstallDir(folder);
  }
}

void PlaceBesideInstalled(TBundleList& bundles) {
  if (bundles.Count() < 2) return;
  for (int i = 0; i < bundles.Count(); ++i) {
    TBundle* bundle = bundles.Bundle(i);
    if (!bundle->Installed) continue;
    std::string dir = bundle->Paths.InstallDir();
    while (!dir.empty() && dir.back() == '\\') dir.pop_back();
    size_t slash = dir.find_last_of('\\');
    std::string parent = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    SetDestinationRoot(bundles, parent);
    return;
  }
}

}  // namespace vt::config
