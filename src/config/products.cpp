#include "config/products.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "config/bundle.h"
#include "config/bundle_paths.h"
#include "config/engine_services.h"
#include "config/xml_values.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::config {

namespace {

bool BySortName(const TLibrary* a, const TLibrary* b) { return a->SortName() < b->SortName(); }

// Inserts `item` into a list sorted by SortName, after the entries of equal name.
void InsertSorted(std::vector<TLibrary*>& list, TLibrary* item) {
  const std::string& name = item->SortName();
  auto at = std::upper_bound(list.begin(), list.end(), name,
                             [](const std::string& key, const TLibrary* entry) { return key < entry->SortName(); });
  list.insert(at, item);
}

// Whether `target` can be reached from `from` going down sub-product links.
bool Reaches(const TLibrary* from, const TLibrary* target) {
  if (from == target) return true;
  for (const TLibrary* sub : from->SubProducts)
    if (Reaches(sub, target)) return true;
  return false;
}

bool ContainsText(const std::vector<std::string>& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return SameText(s, text); });
}

// A registry flag value: a number, non-zero is true; missing or of another type: the default.
bool ReadFlag(platform::IRegKey& key, const char* name, bool defaultValue) {
  platform::RegValue value;
  if (key.QueryValue(name, value) != platform::err::Success) return defaultValue;
  if (value.type != platform::RegType::Dword) return defaultValue;
  return value.number != 0;
}

}  // namespace

TOptionChange ChangeOf(bool installed, bool selected) {
  if (selected && !installed) return TOptionChange::Install;
  if (installed && !selected) return TOptionChange::Remove;
  return TOptionChange::None;
}

// --- TProductOption ---

void TProductOption::SetInstalled(bool value) {
  if (value == Installed) return;
  Installed = value;
  Product->OnInstalledChanged(*this, value);
}

void TProductOption::SetSelected(bool value) {
  if (value == Selected) return;
  if (!value && Product->CannotDeselect(*this)) return;
  Selected = value;
  Product->OnSelectedChanged(*this, value);
}

void TProductOption::Clear() {
  Selected = false;
  for (TLibrary* parent : Product->Parents)
    if (!parent->IsSuite()) parent->SetOptionSelected(Kind, false);
}

void TProductOption::SetBoth(bool value) {
  SetSelected(value);
  SetInstalled(value);
}

// --- TLibrary ---

bool TLibrary::CoreFilesInstalled() const {
  return std::any_of(Parents.begin(), Parents.end(), [](TLibrary* p) { return p->CoreFilesInstalled(); });
}
bool TLibrary::CoreFilesSelected() const {
  return std::any_of(Parents.begin(), Parents.end(), [](TLibrary* p) { return p->CoreFilesSelected(); });
}
bool TLibrary::SourceCodeInstalled() const {
  return std::any_of(Parents.begin(), Parents.end(), [](TLibrary* p) { return p->SourceCodeInstalled(); });
}
bool TLibrary::SourceCodeSelected() const {
  return std::any_of(Parents.begin(), Parents.end(), [](TLibrary* p) { return p->SourceCodeSelected(); });
}
bool TLibrary::DemosInstalled() const {
  return std::any_of(Parents.begin(), Parents.end(), [](TLibrary* p) { return p->DemosInstalled(); });
}
bool TLibrary::DemosSelected() const {
  return std::any_of(Parents.begin(), Parents.end(), [](TLibrary* p) { return p->DemosSelected(); });
}
bool TLibrary::IncludesPrivateSources() const {
  return std::any_of(Parents.begin(), Parents.end(), [](TLibrary* p) { return p->IncludesPrivateSources(); });
}

bool TLibrary::OptionInstalled(int kind) const {
  switch (kind) {
    case changekind::SourceCode: return SourceCodeInstalled();
    case changekind::CoreFiles: return CoreFilesInstalled();
    case changekind::Demos: return DemosInstalled();
  }
  return false;
}

bool TLibrary::OptionSelected(int kind) const {
  switch (kind) {
    case changekind::SourceCode: return SourceCodeSelected();
    case changekind::CoreFiles: return CoreFilesSelected();
    case changekind::Demos: return DemosSelected();
  }
  return false;
}

void TLibrary::SetOptionInstalled(int kind, bool value) {
  switch (kind) {
    case changekind::SourceCode: SetSourceCodeInstalled(value); break;
    case changekind::CoreFiles: SetCoreFilesInstalled(value); break;
    case changekind::Demos: SetDemosInstalled(value); break;
  }
}

void TLibrary::SetOptionSelected(int kind, bool value) {
  switch (kind) {
    case changekind::SourceCode: SetSourceCodeSelected(value); break;
    case changekind::CoreFiles: SetCoreFilesSelected(value); break;
    case changekind::Demos: SetDemosSelected(value); break;
  }
}

TLibrary* TLibrary::TopProduct() {
  TLibrary* object = this;
  while (!object->Parents.empty()) object = object->Parents.front();
  return object;
}

bool TLibrary::WillInstall(int mode, int kind) {
  if (mode != mode::Install && mode != mode::Modify) return false;
  if (kind == changekind::TopCoreFiles) return TopProduct()->WillInstall(mode, changekind::CoreFiles);
  return ChangeOf(OptionInstalled(kind), OptionSelected(kind)) == TOptionChange::Install;
}

bool TLibrary::WillRemove(int mode, int kind) {
  if (mode != mode::Modify && mode != mode::Remove) return false;
  if (kind == changekind::TopCoreFiles) return TopProduct()->WillRemove(mode, changekind::CoreFiles);
  return ChangeOf(OptionInstalled(kind), OptionSelected(kind)) == TOptionChange::Remove;
}

uint32_t TLibrary::InstallMask(int mode) {
  uint32_t mask = 0;
  for (int kind = 0; kind <= 3; ++kind)
    if (WillInstall(mode, kind)) mask |= 1u << kind;
  return mask;
}

uint32_t TLibrary::RemoveMask(int mode) {
  uint32_t mask = 0;
  for (int kind = 0; kind <= 3; ++kind)
    if (WillRemove(mode, kind)) mask |= 1u << kind;
  return mask;
}

bool TLibrary::HasSources() const {
  for (const TCopyItem& item : Mapping)
    if (item.DestTemplate.find("[VTSRC]") != std::string::npos ||
        item.DestTemplate.find("[VTSHAREDSRC]") != std::string::npos)
      return true;
  return std::any_of(SubProducts.begin(), SubProducts.end(), [](TLibrary* s) { return s->HasSources(); });
}

TBundle* TLibrary::OwnerBundle() const { return Owner ? Owner->Bundle : nullptr; }

void TLibrary::LoadCommonXML(const pugi::xml_node& element) {
  Name = AttributeText(element, names::Product_Name);
  // The name is the product's folder below the support, tools and system folders.
  RequirePlainName(Name, "the product name", element, false);
  AddToolBoxIcons = StrictFlag(element, names::Product_AddToolBoxIcons);
  SubProductNames.clear();
  for (pugi::xml_node sub = Child(element, names::Product_SubProducts).first_child(); sub; sub = sub.next_sibling()) {
    if (sub.type() != pugi::node_element) continue;
    std::string name = AttributeText(sub, names::SubProduct_Name);
    if (!name.empty()) SubProductNames.push_back(name);
  }
  LoadItemList(element, names::Product_Registrations, Registrations);
  LoadItemList(element, names::Product_Menu, Menu);
  LoadItemList(element, names::Product_Mapping, Mapping);
}

void TLibrary::LoadFromXML(const pugi::xml_node& element) { LoadCommonXML(element); }

// --- TProduct ---

TProduct::TProduct(TLibraries* owner)
    : TLibrary(owner),
      CoreFiles(this, changekind::CoreFiles),
      SourceCode(this, changekind::SourceCode),
      Demos(this, changekind::Demos) {}

TProductOption& TProduct::OptionByKind(int kind) {
  switch (kind) {
    case changekind::SourceCode: return SourceCode;
    case changekind::Demos: return Demos;
    default: return CoreFiles;
  }
}

bool TProduct::PropagatesTo(const TLibrary* sub, bool value) const { return value || !sub->IsProduct(); }

bool TProduct::IncludesPrivateSources() const {
  IEngineServices* engine = Engine();
  return HasSources() && engine && engine->FirstBundleFull();
}

std::string TProduct::EulaProductName() const {
  std::string name = Info.Eula ? Info.Eula->ProductName : std::string();
  if (!name.empty() && (ID == -1 || Info.Beta)) name += Format(" (%s)", "Beta");
  return name;
}

void TProduct::AddRedistributables(std::vector<std::string>& list) const {
  if (!Info.Eula) return;
  for (const std::string& mask : Info.Eula->Redistributable)
    if (!ContainsText(list, mask)) list.push_back(mask);
}

bool TProduct::PrerequisitesMet() const {
  IEngineServices* engine = Engine();
  if (!engine) return true;
  std::vector<std::string> versions = engine->FrameworkVersions();
  bool net4 = std::any_of(versions.begin(), versions.end(),
                          [](const std::string& v) { return v.find("v4.0") != std::string::npos; });
  if (!net4) return false;
  return std::all_of(Info.Prerequisites.begin(), Info.Prerequisites.end(),
                     [](const TPrerequisite& p) { return p.IsMet(); });
}

void TProduct::SetOptions(bool value, uint32_t flags) {
  if (value && PrerequisitesMet()) {
    if (flags & optflag::CoreFiles) CoreFiles.SetSelected(true);
    if (flags & optflag::SourceCode) SourceCode.SetSelected(true);
    if ((flags & optflag::Demos) && HasDemos()) Demos.SetSelected(true);
    return;
  }
  if (flags & optflag::CoreFiles) CoreFiles.Clear();
  if (flags & optflag::SourceCode) SourceCode.Clear();
  if (flags & optflag::Demos) Demos.Clear();
}

void TProduct::LoadFromRegistry(platform::IRegistry& registry, const std::string& key) {
  // A product without a name has no key of its own: the name would be the bundle key itself.
  if (Name.empty()) return;
  std::unique_ptr<platform::IRegKey> productKey;
  if (OpenRegistryKey(registry, key + Name, platform::RegAccess::Read, productKey) != platform::err::Success ||
      !productKey)
    return;
  bool sourceCode = ReadFlag(*productKey, "SourceCode", false);
  bool demos = ReadFlag(*productKey, "Demos", true);
  productKey.reset();
  CoreFiles.SetBoth(true);
  SourceCode.SetBoth(sourceCode);
  Demos.SetBoth(demos);
}

void TProduct::SaveToRegistry(platform::IRegistry& registry, const std::string& key, int mode) {
  if (Name.empty()) return;
  const std::string path = key + Name;
  // The key is written over in place and goes only when the product does: a
  // run killed between two changes leaves each value as it was or as it is
  // now, never an installed product without its key or its values.
  if (!CoreFiles.Selected) {
    DeleteRegistryKey(registry, path);
    return;
  }
  std::unique_ptr<platform::IRegKey> productKey;
  platform::ErrorCode error = CreateRegistryKey(registry, path, productKey);
  if (error == platform::err::Success && productKey) {
    error = productKey->SetValue("SourceCode", platform::RegValue::Dword(SourceCode.Selected ? 1 : 0));
    if (error == platform::err::Success)
      error = productKey->SetValue("Demos", platform::RegValue::Dword(Demos.Selected ? 1 : 0));
  } else if (error == platform::err::Success) {
    error = platform::err::InvalidHandle;
  }
  // A product key that is not written would make the product look removed
  // on the next run, so the failure is reported like that of the bundle key.
  if (error != platform::err::Success) base::ReportError("Cannot write to registry: " + key + Name);
}

void TProduct::LoadFromXML(const pugi::xml_node& element) {
  LoadCommonXML(element);
  std::string id = AttributeText(element, names::Product_ID);
  ID = id.empty() ? -1 : StrictInteger(id, "ID");
  TBundle* bundle = OwnerBundle();
  Info.LoadFromXML(Child(element, names::Product_ProductInformation), bundle ? bundle->Language : 0);
}

void TProduct::UpdateProperties(int phase, int mode, bool dryRun) {
  if (phase == 1) {
    CoreFiles.SetInstalled(false);
    SourceCode.SetInstalled(false);
    Demos.SetInstalled(false);
  }
  if (phase == 3 && mode == mode::Remove) {
    CoreFiles.Selected = false;
    SourceCode.Selected = false;
    Demos.Selected = false;
  }
}

bool TProduct::CannotDeselect(const TProductOption& option) const {
  return std::any_of(Parents.begin(), Parents.end(), [&](TLibrary* p) {
    return !p->IsSuite() && p->OptionSelected(option.Kind);
  });
}

void TProduct::OnInstalledChanged(const TProductOption& option, bool value) {
  for (TLibrary* sub : SubProducts) sub->SetOptionInstalled(option.Kind, value);
}

void TProduct::OnSelectedChanged(const TProductOption& option, bool value) {
  for (TLibrary* sub : SubProducts)
    if (PropagatesTo(sub, value)) sub->SetOptionSelected(option.Kind, value);
}

// --- TSuiteProduct ---

template <typename Query>
bool TSuiteProduct::AnyProductSub(Query query) const {
  return std::any_of(SubProducts.begin(), SubProducts.end(),
                     [&](TLibrary* s) { return s->IsProduct() && query(s); });
}

bool TSuiteProduct::CoreFilesInstalled() const {
  return AnyProductSub([](TLibrary* s) { return s->CoreFilesInstalled(); });
}
bool TSuiteProduct::CoreFilesSelected() const {
  return AnyProductSub([](TLibrary* s) { return s->CoreFilesSelected(); });
}
bool TSuiteProduct::SourceCodeInstalled() const {
  return AnyProductSub([](TLibrary* s) { return s->SourceCodeInstalled(); });
}
bool TSuiteProduct::SourceCodeSelected() const {
  return AnyProductSub([](TLibrary* s) { return s->SourceCodeSelected(); });
}
bool TSuiteProduct::DemosInstalled() const {
  return AnyProductSub([](TLibrary* s) { return s->DemosInstalled(); });
}
bool TSuiteProduct::DemosSelected() const {
  return AnyProductSub([](TLibrary* s) { return s->DemosSelected(); });
}

bool TSuiteProduct::HasDemos() const {
  return std::any_of(SubProducts.begin(), SubProducts.end(), [](TLibrary* s) { return s->HasDemos(); });
}

std::string TSuiteProduct::EulaProductName() const {
  for (TLibrary* sub : SubProducts) {
    if (!sub->IsProduct()) continue;
    auto* product = static_cast<TProduct*>(sub);
    if (product->IsSuite()) return std::string();
    if (product->PrerequisitesMet() && !product->CoreFilesSelected()) return std::string();
    if (product->Info.Eula && !product->Info.Eula->ProductName.empty()) return std::string();
  }
  return Info.Eula ? Info.Eula->ProductName : std::string();
}

void TSuiteProduct::SetOptions(bool value, uint32_t flags) {
  for (TLibrary* sub : SubProducts) sub->SetOptions(value, flags);
}

// --- TLibraries ---

bool TLibraries::AnySelected() const {
  return std::any_of(items_.begin(), items_.end(), [](const auto& i) { return i->CoreFilesSelected(); });
}

int32_t TLibraries::ProgressSteps(bool flag, int mode) const {
  if (!flag) return 0;
  int32_t steps = 0;
  for (const auto& item : items_)
    if (item->RemoveMask(mode) != 0) steps += 2;
  return steps;
}

TProduct* TLibraries::MainProduct() const {
  for (const auto& item : items_) {
    if (!item->IsProduct()) continue;
    bool parentHere = std::any_of(item->Parents.begin(), item->Parents.end(),
                                  [&](const TLibrary* p) { return IndexOf(p) >= 0; });
    if (!parentHere) return static_cast<TProduct*>(item.get());
  }
  return nullptr;
}

TProduct* TLibraries::FindProduct(const std::string& name) const {
  for (const auto& item : items_)
    if (item->IsProduct() && SameText(item->Name, name)) return static_cast<TProduct*>(item.get());
  return nullptr;
}

void TLibraries::CollectProducts(std::vector<TProduct*>& list, bool flag) const {
  for (const auto& item : items_) {
    if (!item->IsProduct()) continue;
    if (flag ? item->CoreFilesToInstall() : item->CoreFilesSelected())
      list.push_back(static_cast<TProduct*>(item.get()));
  }
}

TLibrary* TLibraries::Add(std::unique_ptr<TLibrary> item) {
  TLibrary* raw = item.get();
  if (!raw || IndexOf(raw) >= 0) return raw;
  items_.push_back(std::move(item));
  return raw;
}

void TLibraries::Delete(int index) { items_.erase(items_.begin() + index); }

void TLibraries::Remove(TLibrary* item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
}

std::unique_ptr<TLibrary> TLibraries::Extract(TLibrary* item) {
  int index = IndexOf(item);
  if (index < 0) return nullptr;
  std::unique_ptr<TLibrary> out = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  return out;
}

int TLibraries::IndexOf(const TLibrary* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<int>(i);
  return -1;
}

void TLibraries::Clear() { items_.clear(); }

TLibrary* TLibraries::FindByName(const std::string& name) const {
  for (const auto& item : items_)
    if (item->Name == name) return item.get();
  return nullptr;
}

void TLibraries::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return BySortName(a.get(), b.get()); });
}

void TLibraries::LoadFromXML(const pugi::xml_node& products) {
  Clear();
  for (pugi::xml_node element = products.first_child(); element; element = element.next_sibling()) {
    if (element.type() != pugi::node_element) continue;
    std::unique_ptr<TLibrary> item;
    if (pugi::xml_node info = Child(element, names::Product_ProductInformation)) {
      if (ChildText(info, names::Info_Suite) == "true")
        item = std::make_unique<TSuiteProduct>(this);
      else
        item = std::make_unique<TProduct>(this);
    } else {
      item = std::make_unique<TLibrary>(this);
    }
    Add(std::move(item))->LoadFromXML(element);
  }
  // The first object of each name, as FindByName finds it.
  std::unordered_map<std::string_view, TLibrary*> byName;
  byName.reserve(items_.size());
  for (const auto& item : items_) byName.emplace(item->Name, item.get());
  for (const auto& item : items_) {
    for (const std::string& name : item->SubProductNames) {
      auto found = byName.find(name);
      TLibrary* sub = found == byName.end() ? nullptr : found->second;
      if (!sub) throw TConfigError("Unknown library");
      // A loop of sub-product links would make every state query recurse
      // without end, so such a configuration cannot be loaded.
      if (Reaches(sub, item.get())) throw TConfigError("Circular sub-product reference: " + name);
      LinkSubProduct(item.get(), sub);
    }
  }
  Sort();
}

void TLibraries::LoadFromRegistry(platform::IRegistry& registry, const std::string& key) {
  for (const auto& item : items_) {
    if (Cancelled) return;
    item->LoadFromRegistry(registry, key);
  }
}

void TLibraries::SaveToRegistry(platform::IRegistry& registry, const std::string& key, int mode) {
  for (const auto& item : items_) {
    if (Cancelled) return;
    item->SaveToRegistry(registry, key, mode);
  }
}

bool TLibraries::CoreFilesToInstall() const {
  return std::any_of(items_.begin(), items_.end(), [](const auto& i) { return i->CoreFilesToInstall(); });
}

void TLibraries::UpdateProperties(int phase, int mode, bool dryRun) {
  for (const auto& item : items_) {
    if (Cancelled) return;
    item->UpdateProperties(phase, mode, dryRun);
  }
}

void TLibraries::Cancel() {
  Cancelled = true;
  for (const auto& item : items_) item->Cancel();
}

void LinkSubProduct(TLibrary* parent, TLibrary* sub) {
  InsertSorted(parent->SubProducts, sub);
  InsertSorted(sub->Parents, parent);
}

}  // namespace vt::config
