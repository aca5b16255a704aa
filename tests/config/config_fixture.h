// Shared pieces of the configuration tests: a stand-in engine, small
// configuration documents and registry helpers that leave the machine as
// they found it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/platform_info.h"
#include "config/bundle.h"
#include "config/engine_services.h"
#include "platform/platform.h"
#include "base/trace_log.h"

namespace vt::test {

// The engine as the model sees it; installed for the lifetime of the object.
class FakeEngine : public config::IEngineServices {
 public:
  FakeEngine() { config::SetEngine(this); }
  ~FakeEngine() override { config::SetEngine(nullptr); }

  std::vector<std::string> FrameworkVersions() const override { return frameworks; }
  bool FirstBundleFull() const override { return firstFull; }
  int32_t CommandLineLanguage() const override { return language; }
  std::string CommandLineInstallPath() const override { return installPath; }
  config::TBundleList& Bundles() override { return bundles; }
  void UnregisterAssemblyFolder(platform::IRegistry& registry, const std::string& title) override {
    if (platform) {
      platform->UnregisterAssemblyFolder(registry, title);
    } else {
      actions::TNet4PlatformInfo fallback{std::string()};
      fallback.UnregisterAssemblyFolder(registry, title);
    }
  }

  std::vector<std::string> frameworks{"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\"};
  bool firstFull = false;
  int32_t language = 0;
  std::string installPath;
  config::TBundleList bundles;
  actions::TPlatformInfo* platform = nullptr;
};

// A Products child: a product (with `info` as its ProductInformation body),
// or a library when `info` is null.
inline std::string ProductXml(const std::string& name, const char* info, const std::vector<std::string>& subs = {},
                              const std::string& inner = "", const std::string& attributes = "") {
  std::string xml = "<Product Name=\"" + name + "\" AddToolBoxIcons=\"false\"" + attributes + ">";
  if (info) xml += std::string("<ProductInformation>") + info + "</ProductInformation>";
  if (!subs.empty()) {
    xml += "<SubProducts>";
    for (const std::string& sub : subs) xml += "<SubProduct Name=\"" + sub + "\"/>";
    xml += "</SubProducts>";
  }
  return xml + inner + "</Product>";
}

// A whole configuration document.
inline std::string SetupXml(const std::string& products,
                            const std::string& info = "<PublicName>Components</PublicName><Version>15.2.5</Version>",
                            const std::string& attributes = "FileCount=\"10\" Language=\"1033\"",
                            const std::string& tail = "<Eula>Licence for {ProductName}</Eula>") {
  return "<?xml version=\"1.0\"?><Setup " + attributes + "><ProductInformation>" + info +
         "</ProductInformation><Products>" + products + "</Products>" + tail + "</Setup>";
}

// Parses and loads a configuration into a new bundle (raises TConfigError).
inline std::unique_ptr<config::TBundle> LoadBundle(const std::string& xml, config::TBundleList* owner = nullptr,
                                                   bool* eulaLoaded = nullptr) {
  auto bundle = std::make_unique<config::TBundle>(owner, nullptr);
  pugi::xml_document document;
  config::TBundle::ParseConfiguration(xml, document);
  bool loaded = bundle->LoadConfiguration(document);
  if (eulaLoaded) *eulaLoaded = loaded;
  return bundle;
}

// Loads a bundle into a list and names its folders.
inline config::TBundle& AddBundle(config::TBundleList& list, const std::string& xml) {
  config::TBundle* bundle = list.AddBundle(LoadBundle(xml, &list));
  bundle->InitPaths();
  return *bundle;
}

inline config::TProduct* ProductNamed(const config::TBundle& bundle, const std::string& name) {
  config::TLibrary* item = bundle.Libraries->FindByName(name);
  EXPECT_NE(item, nullptr) << name;
  return item && item->IsProduct() ? static_cast<config::TProduct*>(item) : nullptr;
}

// Registry helpers (machine hive, the view a 32-bit process gets).
inline bool KeyExists(const std::string& path) {
  std::unique_ptr<platform::IRegKey> key;
  return platform::Registry().OpenKey(path, platform::RegAccess::Read, platform::RegView::Default, key) ==
             platform::err::Success &&
         key;
}

inline std::unique_ptr<platform::IRegKey> CreateKey(const std::string& path) {
  std::unique_ptr<platform::IRegKey> key;
  EXPECT_EQ(platform::Registry().CreateKey(path, platform::RegView::Default, key), platform::err::Success) << path;
  return key;
}

inline void SetValue(const std::string& path, const std::string& name, const platform::RegValue& value) {
  auto key = CreateKey(path);
  if (key) {
    EXPECT_EQ(key->SetValue(name, value), platform::err::Success) << path << " " << name;
  }
}

inline platform::RegValue GetValue(const std::string& path, const std::string& name) {
  platform::RegValue value;
  std::unique_ptr<platform::IRegKey> key;
  if (platform::Registry().OpenKey(path, platform::RegAccess::Read, platform::RegView::Default, key) ==
          platform::err::Success &&
      key)
    key->QueryValue(name, value);
  return value;
}

inline void DeleteKey(const std::string& path) { platform::Registry().DeleteTree(path, platform::RegView::Default); }

// Saves a key with its values and sub-keys and puts it back when destroyed,
// so tests may change keys that belong to the machine (as under Wine).
class KeySnapshot {
 public:
  explicit KeySnapshot(std::string path) : path_(std::move(path)) { existed_ = Save(path_, saved_); }
  ~KeySnapshot() {
    DeleteKey(path_);
    if (existed_) Restore(path_, saved_);
  }

 private:
  struct Node {
    std::vector<std::pair<std::string, platform::RegValue>> values;
    std::vector<std::pair<std::string, Node>> subkeys;
  };
  static bool Save(const std::string& path, Node& node) {
    std::unique_ptr<platform::IRegKey> key;
    if (platform::Registry().OpenKey(path, platform::RegAccess::Read, platform::RegView::Default, key) !=
            platform::err::Success ||
        !key)
      return false;
    std::vector<std::string> names;
    key->EnumValues(names);
    for (const std::string& name : names) {
      platform::RegValue value;
      if (key->QueryValue(name, value) == platform::err::Success) node.values.emplace_back(name, value);
    }
    names.clear();
    key->EnumSubkeys(names);
    for (const std::string& name : names) {
      Node child;
      if (Save(path + "\\" + name, child)) node.subkeys.emplace_back(name, std::move(child));
    }
    return true;
  }
  static void Restore(const std::string& path, const Node& node) {
    auto key = CreateKey(path);
    for (const auto& [name, value] : node.values)
      if (key) key->SetValue(name, value);
    for (const auto& [name, child] : node.subkeys) Restore(path + "\\" + name, child);
  }
  std::string path_;
  bool existed_ = false;
  Node saved_;
};

// Lines logged since the object was made.
class LogCapture {
 public:
  LogCapture() : start_(base::TTraceLog::Instance().LogLines().size()) {}
  std::vector<std::string> Lines() const {
    auto all = base::TTraceLog::Instance().LogLines();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(start_, all.size())), all.end());
  }
  // Whether some line ends with `text`.
  bool HasLineEnding(const std::string& text) const {
    for (const std::string& line : Lines())
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    return false;
  }
  size_t ErrorCount() const { return base::TTraceLog::Instance().ErrorList().size(); }

 private:
  size_t start_;
};

// The registry of a process killed after `limit` changes: every change after
// that throws KillPoint and is not made.
struct KillPoint {};
class KilledAfter : public platform::IRegistry {
 public:
  explicit KilledAfter(int limit) : limit_(limit) {}
  bool WasKilled() const { return killed_; }

  platform::ErrorCode OpenKey(const std::string& path, platform::RegAccess access, platform::RegView view,
                              std::unique_ptr<platform::IRegKey>& key) override {
    platform::ErrorCode code = platform::Registry().OpenKey(path, access, view, key);
    if (key) key = std::make_unique<Key>(*this, std::move(key));
    return code;
  }
  platform::ErrorCode CreateKey(const std::string& path, platform::RegView view,
                                std::unique_ptr<platform::IRegKey>& key) override {
    Change();
    platform::ErrorCode code = platform::Registry().CreateKey(path, view, key);
    if (key) key = std::make_unique<Key>(*this, std::move(key));
    return code;
  }
  platform::ErrorCode DeleteTree(const std::string& path, platform::RegView view) override {
    Change();
    return platform::Registry().DeleteTree(path, view);
  }

 private:
  class Key : public platform::IRegKey {
   public:
    Key(KilledAfter& owner, std::unique_ptr<platform::IRegKey> inner) : owner_(owner), inner_(std::move(inner)) {}
    platform::ErrorCode QueryValue(const std::string& name, platform::RegValue& value) override {
      return inner_->QueryValue(name, value);
    }
    platform::ErrorCode SetValue(const std::string& name, const platform::RegValue& value) override {
      owner_.Change();
      return inner_->SetValue(name, value);
    }
    platform::ErrorCode DeleteValue(const std::string& name) override {
      owner_.Change();
      return inner_->DeleteValue(name);
    }
    platform::ErrorCode EnumSubkeys(std::vector<std::string>& names) override { return inner_->EnumSubkeys(names); }
    platform::ErrorCode EnumValues(std::vector<std::string>& names) override { return inner_->EnumValues(names); }

   private:
    KilledAfter& owner_;
    std::unique_ptr<platform::IRegKey> inner_;
  };
  void Change() {
    if (changes_++ < limit_) return;
    killed_ = true;
    throw KillPoint{};
  }
  int limit_;
  int changes_ = 0;
  bool killed_ = false;
};


}  // namespace vt::test
