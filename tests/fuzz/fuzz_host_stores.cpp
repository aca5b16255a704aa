// The host machine's state files as read from disk: the registry text and
// the attribute records.
//
// The first byte picks the store (modulo 3):
//   0: the rest is registry.reg. When it parses, writing the tree out and
//         parsing that again must give the same tree (every key, value name,
//         type and datum), and the text written must be stable; the store
//         reads the same tree from the file, and an update through it adds
//         exactly the value it sets.
//   1: the rest is attributes.txt. A record is eight hex digits, a tab and
//         a host path; a path with a record reads back the value of its first
//         record, a line of any other form is no record. Setting, forgetting
//         and moving records then change exactly what they name.
//   2: the rest is profile.ini. Whatever the machine makes of it, its
//         settings written out and read again are the same settings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fuzz_platform.h"
#include "platform/host/host_paths.h"
#include "platform/host/machine.h"
#include "platform/host/registry_store.h"

namespace {

using vt::host::RegNode;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameValue(const vt::platform::RegValue& a, const vt::platform::RegValue& b) {
  return a.type == b.type && a.text == b.text && a.lines == b.lines && a.number == b.number && a.bytes == b.bytes;
}

bool SameTree(const RegNode& a, const RegNode& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.children.size() != b.children.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    if (a.values[i].first != b.values[i].first || !SameValue(a.values[i].second, b.values[i].second)) return false;
  }
  for (auto i = a.children.begin(), j = b.children.begin(); i != a.children.end(); ++i, ++j) {
    if (i->first != j->first || !SameTree(*i->second, *j->second)) return false;
  }
  return true;
}

std::string& Scratch() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/vtfuzz-stores-XXXXXX";
    if (!::mkdtemp(templ)) __builtin_trap();
    dir = templ;
    std::atexit([] { std::system(("rm -rf '" + dir + "'").c_str()); });
  }
  return dir;
}

void Registry(const std::string& text) {
  RegNode tree;
  std::string error;
  if (!vt::host::ParseRegistry(text, tree, error)) {
    Check(!error.empty());
    return;
  }
  const std::string written = vt::host::SerializeRegistry(tree);
  RegNode again;
  Check(vt::host::ParseRegistry(written, again, error));
  Check(SameTree(tree, again));
  Check(vt::host::SerializeRegistry(again) == written);

  // Through the store, as the machine reads and changes it.
  const std::string file = Scratch() + "/registry.reg";
  if (!vt::host::WriteFileAtomically(file, text, false)) __builtin_trap();
  vt::host::RegistryStore store(file, Scratch() + "/registry.lock");
  std::shared_ptr<const RegNode> read;
  Check(store.Read(read) == vt::platform::err::Success && SameTree(*read, tree));
  const auto value = vt::platform::RegValue::Dword(28);
  Check(store.Update([&](RegNode& root, bool& changed) {
    root.Create({"SOFTWARE", "Fuzz"})->SetValue("Set", value);
    changed = true;
    return vt::platform::err::Success;
  }) == vt::platform::err::Success);
  vt::host::RegistryStore other(file, Scratch() + "/registry.lock");
  std::shared_ptr<const RegNode> updated;
  Check(other.Read(updated) == vt::platform::err::Success);
  std::unique_ptr<RegNode> expected = tree.Clone();
  expected->Create({"SOFTWARE", "Fuzz"})->SetValue("Set", value);
  Check(SameTree(*updated, *expected));
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The reference reading of the records, in file order; a path reads the
// value of its first record.
using Model = std::vector<std::pair<std::string, uint32_t>>;

Model Records(const std::string& text) {
  Model records;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() <= 9 || line[8] != '\t') continue;
    bool hex = true;
    for (int i = 0; i < 8; ++i) hex = hex && IsHex(line[size_t(i)]);
    if (!hex) continue;
    records.emplace_back(line.substr(9), uint32_t(std::stoul(line.substr(0, 8), nullptr, 16)));
  }
  return records;
}

// A path is the folder itself or lies below it (names compared ignoring case).
bool Below(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size()) return false;
  if (path.size() > folder.size() && path[folder.size()] != '/' && folder != "/") return false;
  return vt::host::EqualNoCase(std::string_view(path).substr(0, folder.size()), folder);
}

void Attributes(const std::string& text, vt::host::Machine& machine) {
  if (!vt::host::WriteFileAtomically(machine.Directory() + "/attributes.txt", text, false)) __builtin_trap();
  Model model = Records(text);
  // Paths to ask about: those of the lines and their folders.
  std::set<std::string> paths;
  size_t pos = 0;
  while (pos < text.size() && paths.size() < 16) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end - pos > 9) {
      const std::string path = text.substr(pos + 9, end - pos - 9);
      paths.insert(path);
      if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) paths.insert(path.substr(0, slash));
    }
    pos = end + 1;
  }
  auto agrees = [&] {
    for (const std::string& p : paths) {
      uint32_t got = 0;
      const bool has = machine.GetStoredAttributes(p, got);
      const auto it = std::find_if(model.begin(), model.end(), [&](const auto& r) { return r.first == p; });
      if (has != (it != model.end()) || (has && got != it->second)) return false;
    }
    return true;
  };
  Check(agrees());
  std::vector<std::string> list(paths.begin(), paths.end());
  if (list.empty()) return;
  // Set the first, forget the second, move the third onto the fourth.
  Check(machine.SetStoredAttributes(list[0], 0x2021) == vt::platform::err::Success);
  std::erase_if(model, [&](const auto& r) { return r.first == list[0]; });
  model.emplace_back(list[0], 0x2021);
  Check(agrees());
  if (list.size() < 2) return;
  Check(machine.ForgetAttributes(list[1]) == vt::platform::err::Success);
  std::erase_if(model, [&](const auto& r) { return Below(r.first, list[1]); });
  Check(agrees());
  if (list.size() < 4 || Below(list[2], list[3]) || Below(list[3], list[2])) return;
  Check(machine.MoveAttributes(list[2], list[3]) == vt::platform::err::Success);
  std::erase_if(model, [&](const auto& r) { return Below(r.first, list[3]); });
  for (auto& r : model) {
    if (Below(r.first, list[2])) r.first = list[3] + r.first.substr(list[2].size());
    paths.insert(r.first);
  }
  Check(agrees());
}

void Profile(const std::string& text, vt::host::Machine& machine) {
  const std::string file = machine.Directory() + "/profile.ini";
  if (!vt::host::WriteFileAtomically(file, text, false)) __builtin_trap();
  const auto settings = vt::host::ProfileSettings(machine.GetProfile());
  std::string written;
  for (const auto& [name, value] : settings) {
    vt::host::Profile fresh;
    Check(vt::host::SetProfileSetting(fresh, name, value).empty());
    written += name + "=" + value + "\n";
  }
  if (!vt::host::WriteFileAtomically(file, written, false)) __builtin_trap();
  Check(vt::host::ProfileSettings(machine.GetProfile()) == settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  vt::fuzz::InstallFuzzPlatform();
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: Registry(text); break;
    case 1: Attributes(text, vt::fuzz::FuzzMachine()); break;
    default: Profile(text, vt::fuzz::FuzzMachine()); break;
  }
  return 0;
}
