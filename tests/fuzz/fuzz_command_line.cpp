// Command lines: the Windows splitting of the argument text, the option
// lookup of the parsed command line and the splitting of the /Q pipe names.
//
// The first byte picks the mode:
//   even: the rest is an argument list separated by NUL bytes; quoted as a
//         parent process quotes its arguments and joined, the text must split
//         back into exactly that list;
//   odd:  the rest is a raw argument text; its split, quoted and joined
//         again, must split into the same list.
// Either way the list goes through the command-line parser (without opening
// pipes), whose options and products are checked against the plain rules
// (the first argument that begins with an option's name, ignoring case,
// gives its value after one separator character; products are the arguments
// that begin with neither "/" nor "-"), and the pipe names of /Q are split,
// quoted back and split again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/host_services.h"
#include "setup/command_line.h"

namespace {

// Quotes one argument so that Windows' rules give it back unchanged.
std::string QuoteArgument(const std::string& argument) {
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

std::string Join(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += (text.empty() ? "" : " ") + QuoteArgument(a);
  return text;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool BeginsWith(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Upper(text[i]) != Upper(prefix[i])) return false;
  return true;
}

// The reference lookup: the first argument that begins with `name`.
bool Lookup(const std::vector<std::string>& arguments, const std::string& name, std::string& value) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (!BeginsWith(arguments[i], name)) continue;
    value = arguments[i].size() > name.size() + 1 ? arguments[i].substr(name.size() + 1) : std::string();
    return true;
  }
  return false;
}

std::string QuoteItem(const std::string& item) {
  std::string out = "\"";
  for (char c : item) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const bool raw = (data[0] & 1) != 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> arguments;
  if (raw) {
    arguments = vt::host::SplitArgumentText(input);
    Check(vt::host::SplitArgumentText(Join(arguments)) == arguments);
  } else {
    size_t pos = 0;
    while (pos <= input.size()) {
      size_t end = input.find('\0', pos);
      if (end == std::string::npos) end = input.size();
      arguments.push_back(input.substr(pos, end - pos));
      pos = end + 1;
    }
    // A NUL byte cannot travel in a command line: the list is split on it.
    Check(vt::host::SplitArgumentText(Join(arguments)) == arguments);
  }
  if (arguments.empty()) arguments.push_back("setup.exe");

  vt::setup::TCommandLine commandLine(arguments, false);
  std::vector<std::string> products;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.empty() || (a[0] != '/' && a[0] != '-')) products.push_back(a);
  }
  Check(commandLine.Products() == products);
  std::string value;
  Check(commandLine.Quiet() == Lookup(arguments, "/Q", value));
  Check(commandLine.PipeNames() == (commandLine.Quiet() ? value : std::string()));
  Check(commandLine.Repair() == Lookup(arguments, "-R", value));
  Check(commandLine.Uninstall() == Lookup(arguments, "-U", value));
  Check(commandLine.Debug() == Lookup(arguments, "/DEBUG", value));
  Check(commandLine.SkipVerify() == Lookup(arguments, "/SKIPVERIFY", value));
  const std::string installPath = Lookup(arguments, "/INSTALLPATH", value) ? value : std::string();
  Check(commandLine.InstallPath() == installPath);
  const bool eula = Lookup(arguments, "/EULA", value);
  Check(commandLine.EulaAccepted() == (eula && value.size() == 6 && BeginsWith(value, "Accept")));
  if (!Lookup(arguments, "/LOCALE", value) || value.empty()) Check(commandLine.Locale() == 0 && commandLine.Warnings().empty());
  Check(commandLine.ReportPipe() == nullptr && commandLine.ControlPipe() == nullptr);

  const std::vector<std::string> names = vt::setup::SplitDelimited(commandLine.PipeNames(), ';');
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) joined += (i ? ";" : "") + QuoteItem(names[i]);
  Check(vt::setup::SplitDelimited(joined, ';') == names);
  return 0;
}
