// A bundle of the setup file and the engine's list of bundles. A bundle is
// the last class of the product family: the engine drives it with the same
// operations as a product, while its own products live in `Libraries`.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "bundle/data_file.h"
#include "bundle/data_source.h"
#include "config/bundle_paths.h"
#include "config/config_items.h"
#include "config/products.h"

namespace vt::config {

class TBundleList;

// Where a bundle comes from (TBundle::Origin).
namespace origin {
constexpr int SetupFile = 0;       // a bundle of this setup file
constexpr int Earlier = 1;         // re-created from the setup file of an earlier installation
constexpr int TakesPlace = 2;      // of this setup file, in place of an installed one
}  // namespace origin

class TBundle : public TSuiteProduct {
 public:
  TBundle(TBundleList* owner, std::unique_ptr<bundle::TDataSource> dataSource);
  ~TBundle() override;

  int32_t FileCount = 0;
  std::unique_ptr<TLibraries> Libraries;
  bool Installed = false;
  int Origin = origin::SetupFile;
  std::vector<std::unique_ptr<TCustomTool>> CustomTools;
  bool Full = false;
  TBundlePaths Paths;
  std::unique_ptr<bundle::TDataSource> DataSource;
  int32_t Language = 0;
  bool NewlyInstalled = false;
  // The outermost folder above the installation folder that setup made for
  // it (with its trailing backslash), empty when it made none above it: the
  // uninstall removes these folders again when they are empty.
  std::string MadeFolder;
  // The installed state says an installation was begun and not finished (a
  // run was killed, or not every file could be written): what it records
  // as selected is installed again, and a removal takes everything the
  // bundle can install.
  bool Incomplete = false;
  // Not every file of this run's extraction was written: the products are
  // not recorded, the installation stays incomplete.
  bool FilesIncomplete = false;
  std::vector<std::string> EulaLines;
  std::unique_ptr<TBundleAttributes> Attributes;
  TBundleList* OwnerList;

  // Parses configuration text; raises TConfigError for a malformed document.
  static void ParseConfiguration(const std::string& text, pugi::xml_document& document);
  // Reads the document's Setup element and the licence text; false when the
  // licence text is empty. Raises TConfigError on a load error.
  bool LoadConfiguration(const pugi::xml_document& document);
  // The name of the saved copy of the configuration ("15.2.5.0.Components_config.xml").
  std::string ConfigFileName() const;

  // Reads the Setup element into the bundle; raises TConfigError.
  void LoadFromXML(const pugi::xml_node& setup) override;
  // Loads the licence template; reports "Cannot load EULA" when it is empty.
  bool LoadEula(const pugi::xml_node& setup, int32_t language);

  // Names the bundle's folders: attributes, then /INSTALLPATH or the default folder.
  void InitPaths();
  std::string DemosBinDir() const;

  TProduct* MainProduct() const { return Libraries->MainProduct(); }
  uint32_t DefaultOptionFlags() const;
  void ApplyDefaultOptions();
  // Selection from the product arguments of a quiet run.
  // Returns the arguments that matched nothing (no product, no option name):
  // they change nothing, and the caller names them.
  std::vector<std::string> ApplyOptions(const std::vector<std::string>& arguments);
  void LogSummary() const;

  bool CoreFilesToInstall() const override { return Libraries->CoreFilesToInstall(); }
  void UpdateProperties(int phase, int mode, bool dryRun) override;
  void Cancel() override;

  // Installed state in the machine hive.
  void LoadFromRegistry(platform::IRegistry& registry);
  void SaveToRegistry(platform::IRegistry& registry, int mode);
  void DeleteRegistryKeys(platform::IRegistry& registry);
  // Records the installation as begun, before its first file is written:
  // the bundle key with the folder and the setup copy, marked incomplete
  // until SaveToRegistry finishes the record; with `entry` also the uninstall
  // entry (once the setup copy it starts is in place).
  void MarkInstallationBegun(platform::IRegistry& registry, bool entry);
  // Every option of every product counts as installed or as not installed.
  void SetAllInstalled(bool installed);
  // For an operation that installs while the installation is incomplete:
  // nothing of it is known to be in place, so each selected option counts
  // as not installed (it is written again); a recorded option that is no
  // longer selected is removed as in any modify.
  void PrepareCompletion();
  // The values of the bundle key: folder, build, setup copy, incompatible products.
  platform::ErrorCode WriteBundleValues(platform::IRegKey& bundleKey);

  // Licence agreement text for a list of products.
  void ComposeEula(const std::vector<TProduct*>& products, std::vector<std::string>& lines) const;
  std::string EulaText(const std::vector<TProduct*>& products) const;
  void WriteEulaFile(const std::vector<TProduct*>& products, const std::string& path) const;

  using TSuiteProduct::LoadFromRegistry;
  using TSuiteProduct::SaveToRegistry;
};

// The engine's bundles, in order; the first is the setup's main bundle. The
// container reader hands it a data source for every bundle it finds, and the
// list makes the bundle that owns it.
class TBundleList : public TLibraries, public bundle::IBundleSink {
 public:
  TBundleList() : TLibraries(nullptr) {}

  bool AnySelected() const override;
  // The progress total of the bundles (the slot of ProgressSteps).
  int32_t ProgressSteps(bool flag, int mode) const override;
  int32_t ProgressTotal(bool flag, int mode) const { return ProgressSteps(flag, mode); }
  // Raises std::logic_error("invalid call").
  TProduct* MainProduct() const override;
  void CollectProducts(std::vector<TProduct*>& list, bool flag) const override;

  TBundle* AddBundle(std::unique_ptr<TBundle> bundle);
  // bundle::IBundleSink: a new bundle owning `source`, appended to the list.
  bundle::TDataSource& AddBundle(std::unique_ptr<bundle::TDataSource> source) override;
  TBundle* Bundle(int index) const { return static_cast<TBundle*>(Item(index)); }

  // Bytes to download: the web data files of the bundles whose main product
  // gets its core files in this mode.
  int64_t DownloadSize(bool flag, int mode) const;
  // The custom tools of the bundles whose main product is selected, once per Name.
  std::vector<TCustomTool*> CollectCustomTools() const;
};

// Links the bundle-level Dependences of every bundle below its main product.
void LinkDependences(TBundleList& bundles);
// Takes every link between the objects of `gone` and those of the other
// bundles of the list, before `gone` leaves it.
void UnlinkBundle(TBundleList& bundles, TBundle& gone);
// Gives every bundle that is not installed its folder below `root`.
void SetDestinationRoot(TBundleList& bundles, const std::string& root);
// After the installed state is loaded: new bundles go next to the first
// installed one (only when there are several bundles).
void PlaceBesideInstalled(TBundleList& bundles);
// The licence text the wizard shows for a bundle.
std::string EulaTextForWizard(const TBundle& bundle, bool flag);
// The notice that replaces "{Redistributable}" when no product has masks.
extern const char* const kNoRedistributablesNotice;

}  // namespace vt::config
