// vtmachine: the host tool for the machine that vtsetup plays. See Usage().
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine_presets.h"
#include "platform/host/dotnet_preset.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_services.h"

namespace {

using vt::host::Machine;
using vt::host::Profile;
using vt::platform::RegType;
using vt::platform::RegValue;
using vt::platform::RegView;

// Printed by --help and, behind the reason, by Misuse. A new command needs an entry here, one in
// kCommands and a branch in main.
const char* kUsage =
    "usage: vtmachine [--machine DIR] COMMAND [ARGUMENTS]\n"
    "       vtmachine --help\n"
    "The machine directory is DIR, else $VTSETUP_MACHINE, else ~/.local/share/vtsetup/machine.\n"
    "Options may stand anywhere on the line; \"--\" ends them.\n"
    "\n"
    "  create [SETTING=VALUE...]       create the machine unless it exists (the other commands\n"
    "                                  need an existing machine)\n"
    "  reset [SETTING=VALUE...]        remove the machine's own files and create it anew; only a\n"
    "                                  folder that vtsetup made a machine in (or an empty one)\n"
    "  profile                         show the profile settings\n"
    "  set SETTING=VALUE...            (or SETTING VALUE pairs)\n"
    "                                  change settings: windows_version (6.1.7601), service_pack,\n"
    "                                  product_type, wow64 (yes/no), admin (yes/no/missing/failed),\n"
    "                                  desktop_shell (yes/missing/failing), locale,\n"
    "                                  ui_language (0x0409), ansi_code_page (1252)\n"
    "  reg query KEY [NAME]            list a key (values and subkeys) or print one value's data\n"
    "  reg add KEY [NAME TYPE DATA...] create a key, or set a value; TYPE is REG_SZ, REG_EXPAND_SZ,\n"
    "                                  REG_DWORD, REG_QWORD (decimal, or hexadecimal after 0x),\n"
    "                                  REG_MULTI_SZ (one DATA per line) or REG_BINARY (hex bytes,\n"
    "                                  e.g. 01,ff); NAME \"\" is the default value\n"
    "  reg delete [--force] KEY [NAME] delete a key with everything below it, or one value; a\n"
    "                                  top-level key (such as SOFTWARE) needs --force\n"
    "      KEY is below HKEY_LOCAL_MACHINE, with or without HKLM\\ or HKEY_LOCAL_MACHINE\\ before\n"
    "      it; reg takes --64 for the 64-bit view (default: the 32-bit view, where SOFTWARE\\X of\n"
    "      a WOW64 machine is SOFTWARE\\Wow6432Node\\X)\n"
    "  restart                         end all programs (release locks), carry out and clear the\n"
    "                                  pending file renames and deletions\n"
    "  lock PATH | unlock PATH         mark a path as held open by another program, or release it;\n"
    "                                  PATH is a Windows path of the machine or a host path (seen\n"
    "                                  below Z:\\ as vtsetup shows it)\n"
    "  link WINPATH TARGET             make WINPATH a link to the Windows path TARGET (a junction\n"
    "                                  for a folder, a symbolic link for a file; a host symlink)\n"
    "  hardlink WINPATH TARGET         make WINPATH one more name of the existing file TARGET (a\n"
    "                                  hard link: the same file, no reparse point)\n"
    "  locks                           list the locked paths\n"
    "  path WINPATH                    print the host path of a Windows path\n"
    "  winpath HOSTPATH                print the Windows path of a host path\n"
    "  install-dotnet4 [VERSION [RELEASE]]\n"
    "                                  .NET Framework 4: VERSION 4.MINOR.BUILD (default 4.6.01055),\n"
    "                                  RELEASE a whole number (default: the one of a known VERSION)\n"
    "  remove-dotnet4                  take the .NET Framework 4 away again\n"
    "  install-ide EDITION...          VS100, VS110, VS120, VS140 or an Express key (WDExpress\\14.0)\n";

// For a command that was understood but could not be carried out. The result is the exit status 1,
// against 2 from Misuse, so that a script can tell the two apart; callers return it directly.
int Fail(const std::string& message) {
  fprintf(stderr, "vtmachine: %s\n", message.c_str());
  return 1;
}

// A command line vtmachine cannot take: the reason, then the usage.
int Misuse(const std::string& message) {
  fprintf(stderr, "vtmachine: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Apart from REG_NONE, these are the type names ParseValue accepts, so a type shown by reg query
// can be given to reg add.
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

// The data as reg query prints it: numbers in decimal, one line for each string of a REG_MULTI_SZ,
// bytes as "01,ff". ParseValue reads numbers and bytes back in this form; types without a case
// give an empty text.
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

// Fills `v` from TYPE and DATA, or returns false with the reason in `error`. The form "return
// error = ..., false" sets the message and returns false through the comma operator. On failure
// `v` may already be partly set, so it is to be used after true alone.
bool ParseValue(const std::string& type, const std::vector<std::string>& data, RegValue& v, std::string& error) {
  // As reg.exe reads them: decimal, or hexadecimal after "0x" ("010" is ten).
  auto number = [&](uint64_t max, uint64_t& out) {
    if (data.size() != 1) return false;
    const std::string& text = data[0];
    // "0x" without digits is not taken as hexadecimal and then fails the digit check on its "x".
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    // strtoull would accept leading blanks and signs and turn "-1" into a huge number; checking
    // the characters first keeps those out.
    if (digits.empty() ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
      return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = strtoull(digits.c_str(), &end, hex ? 16 : 10);
    // errno catches what does not fit 64 bits, `max` what does not fit the type: as REG_DWORD
    // 4294967295 passes and 4294967296 is refused.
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
    // Each DATA argument becomes one string, and any number of them is taken.
    v = RegValue::Multi(data);
  } else if (type == "REG_BINARY") {
    v = RegValue::Binary({});
    std::string hex;
    // The DATA arguments are joined and commas and blanks dropped, so "01,ff", "01 ff" and the two
    // arguments 01 and ff all give the same two bytes. No DATA at all gives an empty value.
    for (const auto& d : data)
      for (char c : d)
        if (c != ',' && c != ' ') hex += c;
    if (hex.size() % 2) return error = "odd number of hex digits", false;
    for (size_t i = 0; i < hex.size(); i += 2) {
      char* end = nullptr;
      std::string pair = hex.substr(i, 2);
      long b = strtol(pair.c_str(), &end, 16);
      // strtol stops at the first character that is no hex digit, so a pair such as "0g" leaves
      // `end` before the end of the text.
      if (*end) return error = "bad hex byte " + pair, false;
      v.bytes.push_back(static_cast<uint8_t>(b));
    }
  } else {
    return error = "unknown type " + type, false;
  }
  return true;
}

// The key path below HKEY_LOCAL_MACHINE: a leading "HKLM\" or
// "HKEY_LOCAL_MACHINE\" (any letter case) is dropped; other hives are refused.
bool KeyBelowMachine(std::string key, std::string& out, std::string& error) {
  auto starts = [&](const std::string& prefix) {
    return key.size() >= prefix.size() && strncasecmp(key.c_str(), prefix.c_str(), prefix.size()) == 0;
  };
  for (const char* hive : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
    const std::string h = hive;
    // The hive name must be a whole path component: "HKLM\SOFTWARE" becomes "SOFTWARE", while
    // "HKLMX\A" is left as an ordinary key.
    if (starts(h) && (key.size() == h.size() || key[h.size()] == '\\')) {
      // The min keeps substr in range for a bare "HKLM", which gives an empty key: the hive
      // itself.
      key = key.substr(std::min(key.size(), h.size() + 1));
      out = key;
      return true;
    }
  }
  // HKEY_LOCAL_MACHINE has already returned above, so every other name starting with "HKEY_" can
  // be refused here. The short names carry their backslash so that a key which merely begins with
  // the same letters is not caught.
  for (const char* hive : {"HKEY_", "HKCU\\", "HKCR\\", "HKU\\", "HKCC\\"}) {
    if (starts(hive)) return error = "only keys of HKEY_LOCAL_MACHINE are kept: " + key, false;
  }
  out = key;
  return true;
}

// Carries out one reg action and returns the exit status. `rest` holds the action, the KEY and
// what follows. Two forms of the key are kept: `key` as written, for the top-level check of
// delete, and `path`, its components after the view is applied, for each access to the tree.
int Reg(Machine& machine, const std::vector<std::string>& rest, RegView view, bool force) {
  if (rest.size() < 2) return Misuse("reg needs an action (query, add or delete) and a KEY");
  const std::string& action = rest[0];
  if (action != "query" && action != "add" && action != "delete")
    return Misuse("unknown reg action " + action + " (query, add or delete)");
  if (force && action != "delete") return Misuse("--force applies to reg delete only");
  std::string key, error;
  if (!KeyBelowMachine(rest[1], key, error)) return Fail(error);
  auto path = vt::host::HostRegistry::MapView(key, view, machine.GetProfile().wow64);
  if (action == "query") {
    if (rest.size() > 3) return Misuse("reg query takes KEY [NAME]");
    // Must stay alive as long as `node` and `v` are used, since they point into the tree it holds.
    std::shared_ptr<const vt::host::RegNode> tree;
    if (machine.Registry().Read(tree) != 0) return Fail("cannot read the registry");
    // The cast is there to call Find; the tree is a shared constant one, so nothing in this branch
    // may change it.
    auto* node = const_cast<vt::host::RegNode*>(tree.get())->Find(path);
    if (!node) return Fail("no such key " + rest[1]);
    // A named value prints its data alone, a REG_MULTI_SZ over several lines. An empty NAME asks
    // for the default value.
    if (rest.size() >= 3) {
      const RegValue* v = node->FindValue(rest[2]);
      if (!v) return Fail("no such value " + (rest[2].empty() ? std::string("(Default)") : rest[2]) + " in " + rest[1]);
      printf("%s\n", Data(*v).c_str());
      return 0;
    }
    for (const auto& [name, value] : node->values) {
      std::string data = Data(value);
      // The list has one line for each value, so the line breaks of a REG_MULTI_SZ are shown as
      // "|".
      for (auto& c : data)
        if (c == '\n') c = '|';
      printf("%s\t%s\t%s\n", name.empty() ? "(Default)" : name.c_str(), TypeName(value.type).c_str(), data.c_str());
    }
    for (const auto& [name, child] : node->children) printf("%s\\\n", child->name.c_str());
    return 0;
  }
  // Querying the bare hive is allowed, changing it is not. The delete below also relies on this:
  // it takes the last component of `path`, which an empty path does not have.
  if (path.empty()) return Fail("a KEY below HKEY_LOCAL_MACHINE is needed, not the hive itself");
  if (action == "add") {
    RegValue value;
    // With the KEY alone just the key is created; a NAME, even an empty one, calls for TYPE and
    // DATA too.
    bool setValue = rest.size() >= 3;
    if (setValue) {
      if (rest.size() < 4) return Misuse("reg add KEY NAME TYPE DATA...: TYPE and DATA are missing");
      // Parsed before Update, so that bad DATA leaves the registry untouched instead of leaving a
      // new key without its value.
      if (!ParseValue(rest[3], std::vector<std::string>(rest.begin() + 4, rest.end()), value, error)) return Fail(error);
    }
    auto e = machine.Registry().Update([&](vt::host::RegNode& root, bool& changed) {
      auto* node = root.Create(path);
      if (setValue) node->SetValue(rest[2], value);
      // Reported as a change even when the key was there before and no value is set.
      changed = true;
      return vt::platform::err::Success;
    });
    return e == 0 ? 0 : Fail("cannot write the registry");
  }
  // delete
  if (rest.size() > 3) return Misuse("reg delete takes KEY [NAME]");
  const bool deleteValue = rest.size() == 3;
  // The key as written, before the 32-bit view maps it (SOFTWARE is top-level
  // in every view).
  size_t components = 0;
  // Counts the components that are not empty, so "SOFTWARE", "\SOFTWARE" and "SOFTWARE\" give 1
  // and "SOFTWARE\X" gives 2. Counting `path` instead could let a top-level key through, since the
  // 32-bit view may add Wow6432Node to it.
  for (size_t at = 0; at < key.size();) {
    const size_t next = std::min(key.find('\\', at), key.size());
    components += next > at;
    at = next + 1;
  }
  if (!deleteValue && components <= 1 && !force)
    return Fail(rest[1] + " is a top-level key: deleting it with everything below needs --force");
  // Set inside the callback and read after Update has returned, so that a missing key or value is
  // told apart from a registry that cannot be written.
  enum { Done, NoKey, NoValue } outcome = Done;
  auto e = machine.Registry().Update([&](vt::host::RegNode& root, bool& changed) {
    auto* node = root.Find(path);
    if (!node) {
      outcome = NoKey;
    } else if (deleteValue) {
      if (!node->DeleteValue(rest[2])) outcome = NoValue;
    } else {
      // A key is removed by erasing it from its parent's children, which drops everything below it
      // as well. `path` is not empty here, so end() - 1 is valid.
      auto* parent = root.Find(std::vector<std::string>(path.begin(), path.end() - 1));
      if (!parent || parent->children.erase(path.back()) == 0) outcome = NoKey;
    }
    // Nothing found means nothing changed, and Update is told so.
    changed = outcome == Done;
    return vt::platform::err::Success;
  });
  if (e != 0) return Fail("cannot write the registry");
  if (outcome == NoKey) return Fail("no such key " + rest[1]);
  if (outcome == NoValue) return Fail("no such value " + (rest[2].empty() ? std::string("(Default)") : rest[2]) + " in " + rest[1]);
  return 0;
}

// Taken from a default profile, so that the names in error messages follow ProfileSettings without
// a second list to maintain.
std::string SettingNames() {
  std::string names;
  for (const auto& [name, value] : vt::host::ProfileSettings(Profile())) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// SETTING=VALUE arguments (for set also SETTING VALUE pairs) applied to `profile`.
std::string ApplySettings(Profile& profile, const std::vector<std::string>& args, bool pairs) {
  // Returns an empty text on success, else the reason. The settings before a bad one have been
  // applied by then, so a caller passes a profile of its own and drops it on error.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name, value;
    const size_t eq = args[i].find('=');
    // The first "=" splits, so a value may contain more of them. An argument with "=" is read this
    // way even where pairs are allowed.
    if (eq != std::string::npos) {
      name = args[i].substr(0, eq);
      value = args[i].substr(eq + 1);
    } else if (pairs && i + 1 < args.size()) {
      name = args[i];
      // Steps over the VALUE as well, so that the loop goes on behind the pair.
      value = args[++i];
    } else {
      return "expected SETTING=VALUE, got " + args[i] + " (settings: " + SettingNames() + ")";
    }
    std::string error = vt::host::SetProfileSetting(profile, name, value);
    // Tied to the wording of SetProfileSetting: if its message no longer starts like this, the
    // list of settings is no longer added.
    if (error.rfind("unknown setting", 0) == 0) error += " (settings: " + SettingNames() + ")";
    if (!error.empty()) return error;
  }
  return {};
}

// Compares the settings as ProfileSettings lists them; a difference it does not list does not
// count.
bool SameProfile(const Profile& a, const Profile& b) {
  return vt::host::ProfileSettings(a) == vt::host::ProfileSettings(b);
}

// A .NET Framework 4 version as the registry keeps it: 4.MINOR.BUILD.
bool IsDotNet4Version(const std::string& text) {
  // The %c catches anything behind the third number: "4.6.01055" converts three items and passes,
  // "4.6.01055.0" converts four and is refused. The character check then keeps out the blanks and
  // signs that %u would accept.
  unsigned major = 0, minor = 0, build = 0;
  char tail = 0;
  return sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &build, &tail) == 3 && major == 4 &&
         text.find_first_not_of("0123456789.") == std::string::npos;
}

// Whether `text` is a host path rather than a Windows path of the machine.
std::string WindowsPathOf(Machine& machine, const std::string& text) {
  // Gives the Windows path for either kind of path. A relative host path is completed with the
  // current folder first, so "a.txt" in /home/u becomes "/home/u/a.txt"; if that folder cannot be
  // read, "." takes its place.
  if (vt::host::LooksLikeWindowsPath(text)) return text;
  std::string host = text;
  if (host.empty() || host[0] != '/') {
    char buffer[4096];
    host = std::string(::getcwd(buffer, sizeof buffer) ? buffer : ".") + "/" + host;
  }
  return machine.ToWindowsPath(host);
}

}  // namespace

// Sorts the options from the other arguments, checks the command name and then runs the command.
// create and reset come first because the commands behind them need an existing machine. The exit
// status is 0 for success, 1 for a failure and 2 for a wrong command line.
int main(int argc, char** argv) {
  // Options are taken wherever they stand; "--" ends them.
  std::vector<std::string> args;
  std::string directory;
  RegView view = RegView::Default;
  bool viewGiven = false, force = false, help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // What follows is taken as it is, so that a NAME or DATA beginning with "--" can be given.
    if (a == "--") {
      args.insert(args.end(), argv + i + 1, argv + argc);
      break;
    }
    if (a == "--machine" || a == "-m") {
      if (i + 1 >= argc) return Misuse(a + " needs a DIR");
      directory = argv[++i];
    } else if (a.rfind("--machine=", 0) == 0) {
      directory = a.substr(10);
    } else if (a == "--64" || a == "--32") {
      // The last of the two options wins. --32 names the default view; viewGiven remembers that
      // one was given, so that either is refused outside reg.
      view = a == "--64" ? RegView::Wide64 : RegView::Default;
      viewGiven = true;
    } else if (a == "--force") {
      force = true;
    } else if (a == "--help" || a == "-h") {
      // Noted but not acted on yet: an unknown option elsewhere on the line is still reported
      // first.
      help = true;
    } else if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      return Misuse("unknown option " + a);
    } else {
      args.push_back(a);
    }
  }
  // Help that was asked for goes to standard output with status 0; the same text for an empty
  // command line goes to standard error with status 2.
  if (help) return fputs(kUsage, stdout), 0;
  if (args.empty()) return fputs(kUsage, stderr), 2;
  if (directory.empty()) directory = vt::host::DefaultMachineDirectory();
  const std::string command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  static const char* kCommands[] = {"create", "reset", "profile", "set", "reg", "restart", "lock", "unlock",
                                    "link", "hardlink", "locks", "path", "winpath", "install-dotnet4", "remove-dotnet4",
                                    "install-ide"};
  bool known = false;
  // Checked before the machine folder is looked at, so that a mistyped command is not reported as
  // a missing machine.
  for (const char* c : kCommands) known = known || command == c;
  if (!known) return Misuse("unknown command " + command);
  if (viewGiven && command != "reg") return Misuse("--64 and --32 apply to reg only");
  // Reg narrows this further and refuses --force for query and add.
  if (force && command != "reg") return Misuse("--force applies to reg delete only");
  try {
    if (command == "create" || command == "reset") {
      Profile profile;
      // Applied to a default profile before anything on disk is touched, so that a bad setting
      // cannot leave a machine already reset.
      std::string error = ApplySettings(profile, rest, false);
      if (!error.empty()) return Fail(error);
      if (command == "reset") {
        for (const auto& name : Machine::Reset(directory, profile))
          printf("removed %s/%s\n", directory.c_str(), name.c_str());
      } else if (Machine::Exists(directory)) {
        // An existing machine is kept as it is: settings that differ are not
        // silently dropped.
        Machine machine(directory);
        // The existing profile with the given settings laid over it. It differs from the existing
        // one just when a named setting does, so repeating create with the same settings, or with
        // none, succeeds. The result of ApplySettings can be ignored: the same arguments passed
        // above.
        Profile wanted = machine.GetProfile();
        ApplySettings(wanted, rest, false);
        if (!SameProfile(wanted, machine.GetProfile()))
          return Fail("a machine with other settings exists in " + directory +
                      "; change them with vtmachine set, or start anew with vtmachine reset");
      } else {
        // Constructing the object with a profile is what makes the machine; nothing more is done
        // with it.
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
      if (!rest.empty()) return Misuse("profile takes no arguments");
      for (const auto& [name, value] : vt::host::ProfileSettings(machine.GetProfile()))
        printf("%s=%s\n", name.c_str(), value.c_str());
      return 0;
    }
    if (command == "set") {
      if (rest.empty()) return Misuse("set needs SETTING=VALUE");
      // Changed as a copy and stored after every setting has been accepted, so one bad setting
      // leaves the machine's profile as it was.
      Profile profile = machine.GetProfile();
      std::string error = ApplySettings(profile, rest, true);
      if (!error.empty()) return Fail(error);
      return machine.SetProfile(profile) == 0 ? 0 : Fail("cannot write the profile");
    }
    if (command == "reg") return Reg(machine, rest, view, force);
    if (command == "restart") {
      for (const auto& line : machine.Restart()) printf("%s\n", line.c_str());
      return 0;
    }
    if (command == "lock" || command == "unlock" || command == "path") {
      if (rest.size() != 1) return Misuse(command + " takes one path");
      // A host path is seen the way vtsetup shows it to the program (below Z:\).
      const std::string windowsPath = command == "path" ? rest[0] : WindowsPathOf(machine, rest[0]);
      Machine::Resolved r;
      // A path that is not absolute is resolved against C:\. Locks are kept by host path, which is
      // why the locks command converts them back for display.
      if (machine.Resolve(windowsPath, "C:\\", r) != 0) return Fail("bad path " + rest[0]);
      if (command == "path") {
        printf("%s\n", r.hostPath.c_str());
        return 0;
      }
      auto e = command == "lock" ? machine.Lock(r.hostPath) : machine.Unlock(r.hostPath);
      return e == 0 ? 0 : Fail("cannot change the locks");
    }
    if (command == "link" || command == "hardlink") {
      if (rest.size() != 2) return Misuse(command + " takes WINPATH TARGET");
      vt::host::HostFileSystem files(machine, "C:\\");
      auto e = command == "link" ? files.CreateLink(rest[0], rest[1]) : files.CreateHardLink(rest[0], rest[1]);
      // The HostSystem is created just to turn the error code into text.
      if (e != 0)
        return Fail("cannot make the link " + rest[0] + ": " + vt::host::HostSystem(machine, "", {}).ErrorText(e));
      return 0;
    }
    if (command == "winpath") {
      if (rest.size() != 1) return Misuse("winpath takes one host path");
      printf("%s\n", machine.ToWindowsPath(rest[0]).c_str());
      return 0;
    }
    if (command == "locks") {
      for (const auto& l : machine.Locks()) printf("%s\t%s\n", machine.ToWindowsPath(l).c_str(), l.c_str());
      return 0;
    }
    if (command == "install-dotnet4") {
      if (rest.size() > 2) return Misuse("install-dotnet4 takes [VERSION [RELEASE]]");
      std::string version = rest.size() >= 1 ? rest[0] : "4.6.01055";
      if (!IsDotNet4Version(version))
        return Fail("install-dotnet4: VERSION must be 4.MINOR.BUILD (such as 4.6.01055), not " + version);
      // -1 stands for a RELEASE that was not given; a given one must be positive, so the two
      // cannot be confused.
      long release = -1;
      if (rest.size() >= 2) {
        char* end = nullptr;
        errno = 0;
        release = strtol(rest[1].c_str(), &end, 10);
        // Refuses an empty text, anything behind the number, a number too large for long, zero and
        // negative numbers.
        if (rest[1].empty() || *end || errno || release <= 0)
          return Fail("install-dotnet4: RELEASE must be a positive whole number (such as 394271), not " + rest[1]);
      }
      std::string error = vt::host::InstallDotNet4(machine, version, release);
      return error.empty() ? 0 : Fail(error);
    }
    if (command == "remove-dotnet4") {
      if (!rest.empty()) return Misuse("remove-dotnet4 takes no arguments");
      std::string error = vt::host::RemoveDotNet4(machine);
      return error.empty() ? 0 : Fail(error);
    }
    if (command == "install-ide") {
      if (rest.empty()) return Misuse("install-ide needs an EDITION");
      // Installed one by one: the first edition that fails ends the command, and those before it
      // stay installed.
      for (const auto& id : rest) {
        std::string error = vt::tools::InstallIde(machine, id);
        if (!error.empty()) return Fail(error);
      }
      return 0;
    }
  } catch (const std::exception& e) {
    // Exceptions thrown while a command works on the machine end here as an ordinary failure with
    // status 1.
    return Fail(e.what());
  }
  // Reached when a name stands in kCommands but has no branch above.
  return Misuse("unknown command " + command);
}
