// The product objects of a bundle: libraries, products and suites with their
// options, the product list that owns them, and the selection rules that
// decide what an operation installs or removes.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "config/config_items.h"
#include "platform/registry.h"

namespace vt::config {

class TBundle;
class TLibraries;
class TLibrary;
class TProduct;

// Option flag bits used by masks and SetOptions.
namespace optflag {
constexpr uint32_t TopCoreFiles = 1;  // masks only
constexpr uint32_t SourceCode = 2;
constexpr uint32_t CoreFiles = 4;
constexpr uint32_t Demos = 8;
}  // namespace optflag

// Change kinds of WillInstall / WillRemove.
namespace changekind {
constexpr int TopCoreFiles = 0;
constexpr int SourceCode = 1;
constexpr int CoreFiles = 2;
constexpr int Demos = 3;
}  // namespace changekind

// Operation modes: 0 install (also repair), 1 modify, 2 remove.
namespace mode {
constexpr int Install = 0;
constexpr int Modify = 1;
constexpr int Remove = 2;
}  // namespace mode

enum class TOptionChange { None = 0, Install = 1, Remove = 2 };

// The change of an option from its two states.
TOptionChange ChangeOf(bool installed, bool selected);

class TProductOption {
 public:
  TProductOption(TProduct* product, int kind) : Product(product), Kind(kind) {}
  TProduct* Product;
  const int Kind;  // changekind::SourceCode, CoreFiles or Demos
  bool Installed = false;
  bool Selected = false;

  void SetInstalled(bool value);
  // A deselection that CannotDeselect refuses is ignored.
  void SetSelected(bool value);
  // Deselects without refusal or propagation, then deselects the option on
  // the non-suite parents through their setters.
  void Clear();
  void SetBoth(bool value);
  TOptionChange Change() const { return ChangeOf(Installed, Selected); }
};

class TLibrary {
 public:
  explicit TLibrary(TLibraries* owner) : Owner(owner) {}
  virtual ~TLibrary() = default;
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;

  // Class tests: a TProduct (or derived), a TSuiteProduct (or derived).
  virtual bool IsProduct() const { return false; }
  virtual bool IsSuite() const { return false; }

  virtual bool CoreFilesInstalled() const;
  virtual bool CoreFilesSelected() const;
  virtual void SetCoreFilesInstalled(bool value) {}
  virtual void SetCoreFilesSelected(bool value) {}
  virtual bool SourceCodeInstalled() const;
  virtual bool SourceCodeSelected() const;
  virtual void SetSourceCodeInstalled(bool value) {}
  virtual void SetSourceCodeSelected(bool value) {}
  virtual bool DemosInstalled() const;
  virtual bool DemosSelected() const;
  virtual void SetDemosInstalled(bool value) {}
  virtual void SetDemosSelected(bool value) {}
  virtual bool PropagatesTo(const TLibrary* sub, bool value) const { return true; }
  virtual bool IncludesPrivateSources() const;
  virtual const std::string& SortName() const { return Name; }
  virtual bool HasDemos() const { return false; }
  virtual bool CoreFilesToInstall() const { return false; }
  virtual std::string EulaProductName() const { return std::string(); }
  virtual void AddRedistributables(std::vector<std::string>& list) const {}
  virtual bool PrerequisitesMet() const { return true; }
  virtual void SetOptions(bool value, uint32_t flags) {}
  virtual void LoadFromRegistry(platform::IRegistry& registry, const std::string& key) {}
  virtual void SaveToRegistry(platform::IRegistry& registry, const std::string& key, int mode) {}
  virtual void LoadFromXML(const pugi::xml_node& element);
  virtual void UpdateProperties(int phase, int mode, bool dryRun) {}
  virtual void Cancel() { Cancelled = true; }

  // The installed / selected state of an option by change kind (1 to 3).
  bool OptionInstalled(int kind) const;
  bool OptionSelected(int kind) const;
  void SetOptionInstalled(int kind, bool value);
  void SetOptionSelected(int kind, bool value);

  TLibrary* TopProduct();
  bool WillInstall(int mode, int kind);
  bool WillRemove(int mode, int kind);
  uint32_t InstallMask(int mode);
  uint32_t RemoveMask(int mode);
  // A copy item writes to the sources folders, here or in a sub-product.
  bool HasSources() const;

  // The bundle whose product list holds this object (null outside a bundle).
  TBundle* OwnerBundle() const;

  TLibraries* Owner;
  std::atomic<bool> Cancelled{false};  // set by another thread than the one that reads it
  std::string Name;
  int32_t ID = -1;
  bool AddToolBoxIcons = false;
  std::vector<TRegistrationItem> Registrations;
  std::vector<TMenuItemInfo> Menu;
  std::vector<TCopyItem> Mapping;
  std::vector<TLibrary*> Parents;      // sorted by SortName
  std::vector<TLibrary*> SubProducts;  // sorted by SortName
  std::vector<std::string> SubProductNames;

 protected:
  // Reads what every object has: name, toolbox flag, sub-product names, item lists.
  void LoadCommonXML(const pugi::xml_node& element);
};

class TProduct : public TLibrary {
 public:
  explicit TProduct(TLibraries* owner);

  bool IsProduct() const override { return true; }
  bool CoreFilesInstalled() const override { return CoreFiles.Installed; }
  bool CoreFilesSelected() const override { return CoreFiles.Selected; }
  void SetCoreFilesInstalled(bool value) override { CoreFiles.SetInstalled(value); }
  void SetCoreFilesSelected(bool value) override { CoreFiles.SetSelected(value); }
  bool SourceCodeInstalled() const override { return SourceCode.Installed; }
  bool SourceCodeSelected() const override { return SourceCode.Selected; }
  void SetSourceCodeInstalled(bool value) override { SourceCode.SetInstalled(value); }
  void SetSourceCodeSelected(bool value) override { SourceCode.SetSelected(value); }
  bool DemosInstalled() const override { return Demos.Installed; }
  bool DemosSelected() const override { return Demos.Selected; }
  void SetDemosInstalled(bool value) override { Demos.SetInstalled(value); }
  void SetDemosSelected(bool value) override { Demos.SetSelected(value); }
  bool PropagatesTo(const TLibrary* sub, bool value) const override;
  bool IncludesPrivateSources() const override;
  const std::string& SortName() const override { return Info.PublicName; }
  bool HasDemos() const override { return !Info.DemosName.empty(); }
  bool CoreFilesToInstall() const override { return CoreFiles.Change() == TOptionChange::Install; }
  std::string EulaProductName() const override;
  void AddRedistributables(std::vector<std::string>& list) const override;
  bool PrerequisitesMet() const override;
  void SetOptions(bool value, uint32_t flags) override;
  void LoadFromRegistry(platform::IRegistry& registry, const std::string& key) override;
  void SaveToRegistry(platform::IRegistry& registry, const std::string& key, int mode) override;
  void LoadFromXML(const pugi::xml_node& element) override;
  void UpdateProperties(int phase, int mode, bool dryRun) override;

  virtual bool CannotDeselect(const TProductOption& option) const;
  virtual void OnInstalledChanged(const TProductOption& option, bool value);
  virtual void OnSelectedChanged(const TProductOption& option, bool value);

  TProductOption& OptionByKind(int kind);

  TProductInfo Info;
  TProductOption CoreFiles;
  TProductOption SourceCode;
  TProductOption Demos;
};

class TSuiteProduct : public TProduct {
 public:
  using TProduct::TProduct;

  bool IsSuite() const override { return true; }
  bool CoreFilesInstalled() const override;
  bool CoreFilesSelected() const override;
  void SetCoreFilesInstalled(bool value) override {}
  void SetCoreFilesSelected(bool value) override {}
  bool SourceCodeInstalled() const override;
  bool SourceCodeSelected() const override;
  void SetSourceCodeInstalled(bool value) override {}
  void SetSourceCodeSelected(bool value) override {}
  bool DemosInstalled() const override;
  bool DemosSelected() const override;
  void SetDemosInstalled(bool value) override {}
  void SetDemosSelected(bool value) override {}
  bool HasDemos() const override;
  bool CoreFilesToInstall() const override { return false; }
  std::string EulaProductName() const override;
  void AddRedistributables(std::vector<std::string>& list) const override {}
  void SetOptions(bool value, uint32_t flags) override;
  void LoadFromRegistry(platform::IRegistry& registry, const std::string& key) override {}
  void SaveToRegistry(platform::IRegistry& registry, const std::string& key, int mode) override {}
  void OnInstalledChanged(const TProductOption& option, bool value) override {}
  void OnSelectedChanged(const TProductOption& option, bool value) override {}

 private:
  // Whether `query` is true for a product sub-product.
  template <typename Query>
  bool AnyProductSub(Query query) const;
};

// The product list of a bundle; owns its objects.
class TLibraries {
 public:
  explicit TLibraries(TBundle* bundle) : Bundle(bundle) {}
  virtual ~TLibraries() = default;
  TLibraries(const TLibraries&) = delete;
  TLibraries& operator=(const TLibraries&) = delete;

  virtual bool AnySelected() const;
  virtual int32_t ProgressSteps(bool flag, int mode) const;
  virtual TProduct* MainProduct() const;
  virtual TProduct* FindProduct(const std::string& name) const;
  virtual void CollectProducts(std::vector<TProduct*>& list, bool flag) const;

  // Appends an object that is not in the list yet; returns it.
  TLibrary* Add(std::unique_ptr<TLibrary> item);
  int Count() const { return static_cast<int>(items_.size()); }
  TLibrary* Item(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  void Delete(int index);
  void Remove(TLibrary* item);
  // Takes an object out of the list without freeing it.
  std::unique_ptr<TLibrary> Extract(TLibrary* item);
  int IndexOf(const TLibrary* item) const;
  void Clear();
  TLibrary* FindByName(const std::string& name) const;
  void Sort();

  // Builds the list from a Products element; raises TConfigError("Unknown library").
  void LoadFromXML(const pugi::xml_node& products);
  void LoadFromRegistry(platform::IRegistry& registry, const std::string& key);
  void SaveToRegistry(platform::IRegistry& registry, const std::string& key, int mode);
  bool CoreFilesToInstall() const;
  void UpdateProperties(int phase, int mode, bool dryRun);
  void Cancel();

  TBundle* Bundle;
  bool Suite = false;
  std::atomic<bool> Cancelled{false};  // set by another thread than the one that reads it

 protected:
  std::vector<std::unique_ptr<TLibrary>> items_;
};

// Links `sub` below `parent`: both link lists are kept sorted by SortName,
// each new link after the links with an equal name (the order a stable sort
// of the lists in link order gives).
void LinkSubProduct(TLibrary* parent, TLibrary* sub);

}  // namespace vt::config
