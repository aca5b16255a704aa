// HKEY_LOCAL_MACHINE of the host machine. A key handle remembers its path in
// the store; every call finds the key again, so a key deleted by anyone
// since it was opened answers KeyDeleted, as on Windows.
#include "platform/host/host_services.h"

namespace vt::host {

namespace err = platform::err;
using platform::IRegKey;
using platform::RegAccess;
using platform::RegValue;
using platform::RegView;

namespace {

// What a Win32 reader gets back for a value as written: string data ends at
// the first NUL, each NUL inside a multi-string's line starts a new line,
// a DWORD holds 32 bits.
RegValue AsReadBack(const RegValue& written) {
  RegValue v = written;
  switch (v.type) {
    case platform::RegType::String:
    case platform::RegType::ExpandString:
      v.text = v.text.substr(0, v.text.find('\0'));
      break;
    case platform::RegType::MultiString: {
      // The stored data: every line and a NUL, then one more NUL ending the list.
      std::string data;
      for (const auto& line : written.lines) data += line + '\0';
      data += '\0';
      v.lines.clear();
      size_t start = 0;
      while (start < data.size()) {
        size_t end = data.find('\0', start);
        v.lines.push_back(data.substr(start, end - start));
        start = end + 1;
      }
      if (!v.lines.empty() && v.lines.back().empty()) v.lines.pop_back();  // the list's end
      break;
    }
    case platform::RegType::Dword:
      v.number &= 0xFFFFFFFFu;
      break;
    default:
      break;
  }
  return v;
}

class HostRegKey : public IRegKey {
 public:
  HostRegKey(Machine& machine, std::vector<std::string> path, bool writable)
      : machine_(machine), path_(std::move(path)), writable_(writable) {}

  ErrorCode QueryValue(const std::string& name, RegValue& value) override {
    const RegValue* found = nullptr;
    ErrorCode e = ReadNode([&](RegNode& node) {
      if ((found = node.FindValue(name))) value = AsReadBack(*found);
    });
    if (e != err::Success) return e;
    return found ? err::Success : err::FileNotFound;
  }

  ErrorCode SetValue(const std::string& name, const RegValue& value) override {
    if (!writable_) return err::AccessDenied;
    return machine_.Registry().Update([&](RegNode& root, bool& changed) {
      RegNode* node = root.Find(path_);
      if (!node) return err::KeyDeleted;
      node->SetValue(name, value);
      changed = true;
      return err::Success;
    });
  }

  ErrorCode DeleteValue(const std::string& name) override {
    if (!writable_) return err::AccessDenied;
    return machine_.Registry().Update([&](RegNode& root, bool& changed) {
      RegNode* node = root.Find(path_);
      if (!node) return err::KeyDeleted;
      if (!node->DeleteValue(name)) return err::FileNotFound;
      changed = true;
      return err::Success;
    });
  }

  ErrorCode EnumSubkeys(std::vector<std::string>& names) override {
    names.clear();
    return ReadNode([&](const RegNode& node) {
      for (const auto& [key, child] : node.children) names.push_back(child->name);
    });
  }

  ErrorCode EnumValues(std::vector<std::string>& names) override {
    names.clear();
    return ReadNode([&](const RegNode& node) {
      for (const auto& [name, value] : node.values) names.push_back(name);
    });
  }

 private:
  // Runs `use` on this key's node of the current store; KeyDeleted when the
  // key is gone.
  template <typename Use>
  ErrorCode ReadNode(Use use) {
    std::shared_ptr<const RegNode> tree;
    ErrorCode e = machine_.Registry().Read(tree);
    if (e != err::Success) return e;
    RegNode* node = const_cast<RegNode*>(tree.get())->Find(path_);
    if (!node) return err::KeyDeleted;
    use(*node);
    return err::Success;
  }

  Machine& machine_;
  std::vector<std::string> path_;
  bool writable_;
};

}  // namespace

HostRegistry::HostRegistry(Machine& machine) : machine_(machine) {}

std::vector<std::string> HostRegistry::MapView(const std::string& path, RegView view, bool wow64) {
  std::vector<std::string> parts = SplitKeyPath(path);
  if (wow64 && view == RegView::Default && !parts.empty() && EqualNoCase(parts[0], "SOFTWARE") &&
      !(parts.size() >= 2 && EqualNoCase(parts[1], "Wow6432Node"))) {
    parts.insert(parts.begin() + 1, "Wow6432Node");
  }
  return parts;
}

bool HostRegistry::MayWrite() { return machine_.GetProfile().admin != "no"; }

ErrorCode HostRegistry::OpenKey(const std::string& path, RegAccess access, RegView view,
                                std::unique_ptr<IRegKey>& key) {
  key.reset();
  bool writable = access == RegAccess::ReadWrite;
  if (writable && !MayWrite()) return err::AccessDenied;
  auto parts = MapView(path, view, machine_.GetProfile().wow64);
  std::shared_ptr<const RegNode> tree;
  ErrorCode e = machine_.Registry().Read(tree);
  if (e != err::Success) return e;
  if (!const_cast<RegNode*>(tree.get())->Find(parts)) return err::FileNotFound;
  key = std::make_unique<HostRegKey>(machine_, std::move(parts), writable);
  return err::Success;
}

ErrorCode HostRegistry::CreateKey(const std::string& path, RegView view, std::unique_ptr<IRegKey>& key) {
  key.reset();
  if (SplitKeyPath(path).empty()) return err::InvalidParameter;  // never the hive itself
  if (!MayWrite()) return err::AccessDenied;
  auto parts = MapView(path, view, machine_.GetProfile().wow64);
  ErrorCode e = machine_.Registry().Update([&](RegNode& root, bool& changed) {
    if (!root.Find(parts)) {
      root.Create(parts);
      changed = true;
    }
    return err::Success;
  });
  if (e != err::Success) return e;
  key = std::make_unique<HostRegKey>(machine_, std::move(parts), true);
  return err::Success;
}

ErrorCode HostRegistry::DeleteTree(const std::string& path, RegView view) {
  if (SplitKeyPath(path).empty()) return err::InvalidParameter;  // never the hive itself
  if (!MayWrite()) return err::AccessDenied;
  auto parts = MapView(path, view, machine_.GetProfile().wow64);
  return machine_.Registry().Update([&](RegNode& root, bool& changed) {
    std::vector<std::string> parentPath(parts.begin(), parts.end() - 1);
    RegNode* parent = root.Find(parentPath);
    if (!parent || !parent->Child(parts.back())) return err::FileNotFound;
    parent->children.erase(parts.back());
    changed = true;
    return err::Success;
  });
}

}  // namespace vt::host
