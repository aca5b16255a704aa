// vtmachine: the host tool for the machine that vtsetup plays. See Usage().
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine_presets.h"
#include "platform/host/dotnet_preset.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_services.h"

namespace {

using vt::host::Machine;
using vt::host::Profile;
using vt::platform::RegType;
using vt::platform::RegValue;
using vt::platform::RegView;

const char* kUsage =
    "usage: vtmachine [--machine DIR] COMMAND [ARGUMENTS]\n"
    "The machine directory is DIR, else $VTSETUP_MACHINE, else ~/.local/share/vtsetup/machine.\n"
    "\n"
    "  create [SETTING=VALUE...]       create the machine unless it exists (the other commands\n"
    "                                  need an existing machine)\n"
    "  reset [SETTING=VALUE...]        remove the machine's own files and create it anew; only a\n"
    "                                  folder that vtsetup made a machine in (or an empty one)\n"
    "  profile                         show the profile settings\n"
    "  set SETTING VALUE [SETTING VALUE...]\n"
    "                                  change settings: windows_version (6.1.7601), service_pack,\n"
    "                                  product_type, wow64 (yes/no), admin (yes/no/missing/failed),\n"
    "                                  locale, ui_language (0x0409), ansi_code_page (1252)\n"
    "  reg query KEY [NAME]            list a key (values and subkeys) or print one value's data\n"
    "  reg add KEY [NAME TYPE DATA...] create a key, or set a value; TYPE is REG_SZ, REG_EXPAND_SZ,\n"
    "                                  REG_DWORD, REG_QWORD (decimal, or hexadecimal after 0x),\n"
    "                                  REG_MULTI_SZ (one DATA per line) or REG_BINARY (hex bytes,\n"
    "                                  e.g. 01,ff); NAME \"\" is the default value\n"
    "  reg delete KEY [NAME]           delete a key with everything below it, or one value\n"
    "      KEY is below HKEY_LOCAL_MACHINE; reg takes --64 for the 64-bit view (default: the\n"
    "      32-bit view, where SOFTWARE\\X of a WOW64 machine is SOFTWARE\\Wow6432Node\\X)\n"
    "  restart                         end all programs (release locks), carry out and clear the\n"
    "                                  pending file renames and deletions\n"
    "  lock WINPATH | unlock WINPATH   mark a path as held open by another program, or release it\n"
    "  link WINPATH TARGET             make WINPATH a link to the Windows path TARGET (a junction\n"
    "                                  for a folder, a symbolic link for a file; a host symlink)\n"
    "  locks                           list the locked paths\n"
    "  path WINPATH                    print the host path of a Windows path\n"
    "  winpath HOSTPATH                print the Windows path of a host path\n"
    "  install-dotnet4 [VERSION [RELEASE]]\n"
    "                                  .NET Framework 4 (default VERSION 4.6.01055)\n"
    "  remove-dotnet4                  take the .NET Framework 4 away again\n"
    "  install-ide EDITION...          VS100, VS110, VS120, VS140 or an Express key (WDExpress\\14.0)\n";

int Fail(const std::string& message) {
  fprintf(stderr, "vtmachine: %s\n", message.c_str());
  return 1;
}

std::string TypeName(RegType type) {
  switch (type) {
    case RegType::String: return "REG_SZ";
    case RegType::ExpandString: return "REG_EXPAND_SZ";
    case RegType::Binary: return "REG_BINARY";
    case RegType::Dword: return "REG_DWORD";
    case RegType::MultiString: return "REG_MULTI_SZ";
    case RegType::Qword: return "REG_QWORD";
    default: return "REG_NONE";
  }
}

std::string Data(const RegValue& v) {
  switch (v.type) {
    case RegType::String:
    case RegType::ExpandString: return v.text;
    case RegType::Dword:
    case RegType::Qword: return std::to_string(v.number);
    case RegType::MultiString: {
      std::string out;
      for (size_t i = 0; i < v.lines.size(); ++i) out += (i ? "\n" : "") + v.lines[i];
      return out;
    }
    case RegType::Binary: {
      std::string out;
      char b[4];
      for (size_t i = 0; i < v.bytes.size(); ++i) {
        snprintf(b, sizeof b, "%02x", v.bytes[i]);
        out += (i ? "," : "") + std::string(b);
      }
      return out;
    }
    default: return {};
  }
}

bool ParseValue(const std::string& type, const std::vector<std::string>& data, RegValue& v, std::string& error) {
  // As reg.exe reads them: decimal, or hexadecimal after "0x" ("010" is ten).
  auto number = [&](uint64_t max, uint64_t& out) {
    if (data.size() != 1) return false;
    const std::string& text = data[0];
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
      return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (errno || *end || n > max) return false;
    out = n;
    return true;
  };
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    if (data.size() != 1) return error = type + " takes one DATA", false;
    v = type == "REG_SZ" ? RegValue::String(data[0]) : RegValue::Expand(data[0]);
  } else if (type == "REG_DWORD" || type == "REG_QWORD") {
    v.type = type == "REG_DWORD" ? RegType::Dword : RegType::Qword;
    if (!number(type == "REG_DWORD" ? 0xFFFFFFFFull : ~0ull, v.number)) return error = "bad number", false;
  } else if (type == "REG_MULTI_SZ") {
    v = RegValue::Multi(data);
  } else if (type == "REG_BINARY") {
    v = RegValue::Binary({});
    std::string hex;
    for (const auto& d : data)
      for (char c : d)
        if (c != ',' && c != ' ') hex += c;
    if (hex.size() % 2) return error = "odd number of hex digits", false;
    for (size_t i = 0; i < hex.size(); i += 2) {
      char* end = nullptr;
      std::string pair = hex.substr(i, 2);
      long b = strtol(pair.c_str(), &end, 16);
      if (*end) return error = "bad hex byte " + pair, false;
      v.bytes.push_back(static_cast<uint8_t>(b));
    }
  } else {
    return error = "unknown type " + type, false;
  }
  return true;
}

int Reg(Machine& machine, std::vector<std::string> args) {
  RegView view = RegView::Default;
  std::vector<std::string> rest;
  for (const auto& a : args) {
    if (a == "--64") view = RegView::Wide64;
    else if (a == "--32") view = RegView::Default;
    else rest.push_back(a);
  }
  if (rest.size() < 2) return fprintf(stderr, "%s", kUsage), 2;
  const std::string& action = rest[0];
  auto path = vt::host::HostRegistry::MapView(rest[1], view, machine.GetProfile().wow64);
  if (action == "query") {
    std::shared_ptr<const vt::host::RegNode> tree;
    if (machine.Registry().Read(tree) != 0) return Fail("cannot read the registry");
    auto* node = const_cast<vt::host::RegNode*>(tree.get())->Find(path);
    if (!node) return Fail("no key " + rest[1]);
    if (rest.size() >= 3) {
      const RegValue* v = node->FindValue(rest[2]);
      if (!v) return Fail("no value " + rest[2] + " in " + rest[1]);
      printf("%s\n", Data(*v).c_str());
      return 0;
    }
    for (const auto& [name, value] : node->values) {
      std::string data = Data(value);
      for (auto& c : data)
        if (c == '\n') c = '|';
      printf("%s\t%s\t%s\n", name.empty() ? "(Default)" : name.c_str(), TypeName(value.type).c_str(), data.c_str());
    }
    for (const auto& [key, child] : node->children) printf("%s\\\n", child->name.c_str());
    return 0;
  }
  if (action == "add") {
    RegValue value;
    bool setValue = rest.size() >= 3;
    if (setValue) {
      if (rest.size() < 4) return Fail("reg add KEY NAME TYPE DATA...");
      std::string error;
      if (!ParseValue(rest[3], std::vector<std::string>(rest.begin() + 4, rest.end()), value, error)) return Fail(error);
    }
    auto e = machine.Registry().Update([&](vt::host::RegNode& root, bool& changed) {
      auto* node = root.Create(path);
      if (setValue) node->SetValue(rest[2], value);
      changed = true;
      return vt::platform::err::Success;
    });
    return e == 0 ? 0 : Fail("cannot write the registry");
  }
  if (action == "delete") {
    bool found = false;
    auto e = machine.Registry().Update([&](vt::host::RegNode& root, bool& changed) {
      if (path.empty()) return vt::platform::err::AccessDenied;
      if (rest.size() >= 3) {
        auto* node = root.Find(path);
        found = node && node->DeleteValue(rest[2]);
      } else {
        auto* parent = root.Find(std::vector<std::string>(path.begin(), path.end() - 1));
        found = parent && parent->children.erase(path.back()) > 0;
      }
      changed = found;
      return vt::platform::err::Success;
    });
    if (e != 0) return Fail("cannot write the registry");
    return found ? 0 : Fail("not found");
  }
  return fprintf(stderr, "%s", kUsage), 2;
}

std::string ApplySettings(Profile& profile, const std::vector<std::string>& pairs) {
  for (const auto& pair : pairs) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return "expected SETTING=VALUE, got " + pair;
    std::string error = vt::host::SetProfileSetting(profile, pair.substr(0, eq), pair.substr(eq + 1));
    if (!error.empty()) return error;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string directory;
  if (args.size() >= 2 && (args[0] == "--machine" || args[0] == "-m")) {
    directory = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    fprintf(args.empty() ? stderr : stdout, "%s", kUsage);
    return args.empty() ? 2 : 0;
  }
  if (directory.empty()) directory = vt::host::DefaultMachineDirectory();
  const std::string command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (command == "create" || command == "reset") {
      Profile profile;
      std::string error = ApplySettings(profile, rest);
      if (!error.empty()) return Fail(error);
      if (command == "reset") {
        for (const auto& name : Machine::Reset(directory, profile))
          printf("removed %s/%s\n", directory.c_str(), name.c_str());
      } else {
        Machine machine(directory, profile);
      }
      printf("%s\n", directory.c_str());
      return 0;
    }
    // Only create makes a machine: a mistyped folder is an error, not a new machine.
    if (!Machine::Exists(directory))
      return Fail("no machine in " + directory + " (vtmachine create makes one)");
    Machine machine(directory);
    if (command == "profile") {
      for (const auto& [name, value] : vt::host::ProfileSettings(machine.GetProfile()))
        printf("%s=%s\n", name.c_str(), value.c_str());
      return 0;
    }
    if (command == "set") {
      if (rest.empty() || rest.size() % 2) return fprintf(stderr, "%s", kUsage), 2;
      Profile profile = machine.GetProfile();
      for (size_t i = 0; i < rest.size(); i += 2) {
        std::string error = vt::host::SetProfileSetting(profile, rest[i], rest[i + 1]);
        if (!error.empty()) return Fail(error);
      }
      return machine.SetProfile(profile) == 0 ? 0 : Fail("cannot write the profile");
    }
    if (command == "reg") return Reg(machine, rest);
    if (command == "restart") {
      for (const auto& line : machine.Restart()) printf("%s\n", line.c_str());
      return 0;
    }
    if (command == "lock" || command == "unlock" || command == "path") {
      if (rest.size() != 1) return fprintf(stderr, "%s", kUsage), 2;
      Machine::Resolved r;
      if (machine.Resolve(rest[0], "C:\\", r) != 0) return Fail("bad path " + rest[0]);
      if (command == "path") {
        printf("%s\n", r.hostPath.c_str());
        return 0;
      }
      auto e = command == "lock" ? machine.Lock(r.hostPath) : machine.Unlock(r.hostPath);
      return e == 0 ? 0 : Fail("cannot change the locks");
    }
    if (command == "link") {
      if (rest.size() != 2) return fprintf(stderr, "%s", kUsage), 2;
      vt::host::HostFileSystem files(machine, "C:\\");
      auto e = files.CreateLink(rest[0], rest[1]);
      if (e != 0)
        return Fail("cannot make the link " + rest[0] + ": " + vt::host::HostSystem(machine, "", {}).ErrorText(e));
      return 0;
    }
    if (command == "winpath") {
      if (rest.size() != 1) return fprintf(stderr, "%s", kUsage), 2;
      printf("%s\n", machine.ToWindowsPath(rest[0]).c_str());
      return 0;
    }
    if (command == "locks") {
      for (const auto& l : machine.Locks()) printf("%s\t%s\n", machine.ToWindowsPath(l).c_str(), l.c_str());
      return 0;
    }
    if (command == "install-dotnet4") {
      std::string version = rest.size() >= 1 ? rest[0] : "4.6.01055";
      long release = rest.size() >= 2 ? strtol(rest[1].c_str(), nullptr, 0) : -1;
      std::string error = vt::host::InstallDotNet4(machine, version, release);
      return error.empty() ? 0 : Fail(error);
    }
    if (command == "remove-dotnet4") {
      std::string error = vt::host::RemoveDotNet4(machine);
      return error.empty() ? 0 : Fail(error);
    }
    if (command == "install-ide") {
      if (rest.empty()) return fprintf(stderr, "%s", kUsage), 2;
      for (const auto& id : rest) {
        std::string error = vt::tools::InstallIde(machine, id);
        if (!error.empty()) return Fail(error);
      }
      return 0;
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  fprintf(stderr, "%s", kUsage);
  return 2;
}
