#include "actions/processes.h"
#include "base/error_words.h"

#include <algorithm>
#include <exception>
#include <set>

#include "actions/platform_info.h"
#include "base/file_operations.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "platform/platform.h"

namespace vt::actions {

namespace level = base::level;

std::vector<std::string> TOutputLines::Add(const std::string& text) {
  pending_ += text;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < pending_.size(); ++i) {
    char c = pending_[i];
    if (c != '\r' && c != '\n') continue;
    if (c == '\r' && i + 1 == pending_.size()) break;  // perhaps the first half of CR LF
    lines.push_back(pending_.substr(start, i - start));
    if (c == '\r' && pending_[i + 1] == '\n') ++i;
    start = i + 1;
  }
  pending_.erase(0, start);
  return lines;
}

std::string TOutputLines::Finish() {
  std::string last;
  // A CR kept back at the very end closes the last line.
  if (!pending_.empty() && pending_.back() == '\r') {
    pending_.pop_back();
    last = pending_;
  } else {
    last = pending_;
  }
  pending_.clear();
  return last;
}

namespace {

bool IsFullPath(const std::string& path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && path[2] == '\\') return true;
  // A share: "\\server\share\..."; not the device spaces "\\.\" and "\\?\".
  return path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\' && path[2] != '.' &&
         path[2] != '?';
}

// True when `exe` may be started; otherwise the trace says why.
bool MayStart(const std::string& exe) {
  const std::string missing = MissingProgram(exe);
  if (missing.empty()) return true;
  base::Log(level::Value, "Program not started - " + missing);
  return false;
}

}  // namespace

std::string MissingProgram(const std::string& exe, const std::string& name) {
  if (exe.empty()) return name + " was not found";
  if (!IsFullPath(exe)) return "\"" + exe + "\" is not a full path";
  if (base::DirectoryExists(exe)) return exe + " is a folder, not a program";
  if (!base::FileExists(exe)) return exe + " does not exist";
  return {};
}

bool ExecuteApp(const std::string& exe, const std::string& args) {
  try {
    base::Log(level::Value, Format("ExecuteApp: %s %s ", exe.c_str(), args.c_str()));
    if (!MayStart(exe)) return false;
    platform::ISystem& system = platform::System();
    bool pipeFailed = false;
    std::unique_ptr<platform::IProcess> process;
    platform::ErrorCode error =
        system.StartProcess(exe, args, platform::ProcessOutput::Captured, pipeFailed, process);
    if (pipeFailed) base::Log(level::Value, "pipe creation failed");
    base::Log(level::Detail, "process created");
    if (error != platform::err::Success || !process) {
      base::Log(level::Value, "CreateProcess failed - " + base::ErrorCodeWords(error));
      return false;
    }
    base::Log(level::Detail, "read process output");
    TOutputLines lines;
    std::string undecoded;
    char buffer[256];
    uint32_t read = 0;
    while (process->ReadOutput(buffer, sizeof buffer, read)) {
      undecoded.append(buffer, read);
      for (const std::string& line : lines.Add(system.DecodeConsoleOutput(undecoded, false)))
        base::Log(level::Value, line);
    }
    // Bytes of a character the program never finished are decoded as they are.
    if (!undecoded.empty())
      for (const std::string& line : lines.Add(system.DecodeConsoleOutput(undecoded, true))) base::Log(level::Value, line);
    base::Log(level::Value, lines.Finish());
    base::Log(level::Detail, "waiting termination");
    process->Wait(platform::WaitInfinite);
    base::Log(level::Detail, "process terminated");
    uint32_t exitCode = 0;
    process->ExitCode(exitCode);
    if (exitCode != 0) {
      base::Log(level::Value,
                Format("Exec %s %s failed - %d", exe.c_str(), args.c_str(), static_cast<int>(exitCode)));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    base::Log(level::Value, std::string("ExecuteApp failed - ") + e.what());
    return false;
  }
}

std::unique_ptr<platform::IProcess> StartApp(const std::string& exe, const std::string& args) {
  try {
    base::Log(level::Value, Format("StartApp: %s %s ", exe.c_str(), args.c_str()));
    if (!MayStart(exe)) return nullptr;
    bool pipeFailed = false;
    std::unique_ptr<platform::IProcess> process;
    platform::ErrorCode error =
        platform::System().StartProcess(exe, args, platform::ProcessOutput::None, pipeFailed, process);
    base::Log(level::Detail, "process created");
    if (error != platform::err::Success || !process) {
      base::Log(level::Value, "CreateProcess failed - " + base::ErrorCodeWords(error));
      return nullptr;
    }
    return process;
  } catch (const std::exception& e) {
    base::Log(level::Value, std::string("StartApp failed - ") + e.what());
    return nullptr;
  }
}

bool OpenAsDesktopUser(const std::string& target) {
  using Outcome = platform::DesktopStart::Outcome;
  const platform::DesktopStart start = platform::System().OpenAsDesktopUser(target);
  switch (start.outcome) {
    case Outcome::ThroughDesktop:
      base::Log(level::Value, "Opened as the desktop user: " + target);
      return true;
    case Outcome::NotElevated:
      base::Log(level::Value, "Opened (setup not elevated): " + target);
      return true;
    case Outcome::Failed: break;
  }
  // A shell call fails with an HRESULT, a plain call with a Windows error code.
  const int32_t code = static_cast<int32_t>(start.error);
  base::Log(level::Value, start.step + " calling failed - " +
                              (code < 0 ? base::ResultWords(code) : base::ErrorCodeWords(start.error)));
  base::Log(level::Value, "Not started, since it cannot be started as the desktop user: " + target);
  return false;
}

int CountProcessInstances(const std::string& exePath) {
  platform::ISystem& system = platform::System();
  const std::string fileName = base::ExtractFileName(exePath);
  int count = 0;
  for (const platform::ProcessEntry& process : system.ListProcesses()) {
    if (!SameFoldedText(process.exeFile, fileName)) continue;
    std::vector<platform::ModuleEntry> modules;
    if (system.ListModules(process.id, modules) != platform::err::Success) continue;
    for (const platform::ModuleEntry& module : modules) {
      if (SameFoldedText(module.path, exePath)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

namespace {

void AppendOnce(std::vector<std::string>& list, const std::string& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

}  // namespace

void ListProcessesUsingFolder(const std::string& folder, std::vector<std::string>& list) {
  // Every path begins with the empty text: no folder, no programs.
  if (folder.empty()) return;
  platform::ISystem& system = platform::System();
  std::set<uint32_t> candidates;
  for (uint32_t id : system.InteractiveProcesses()) candidates.insert(id);
  candidates.erase(system.CurrentProcessId());
  const bool imageQuery = IsWindowsAtLeast(6, 0);
  for (const platform::ProcessEntry& process : system.ListProcesses()) {
    const bool candidate = candidates.count(process.id) > 0;
    std::vector<platform::ModuleEntry> modules;
    if (system.ListModules(process.id, modules) == platform::err::Success) {
      if (!candidate) continue;
      std::string exePath;
      bool qualifies = false;
      for (const platform::ModuleEntry& module : modules) {
        if (SameFoldedText(module.name, process.exeFile)) exePath = module.path;
        if (StartsFoldedText(folder, module.path)) qualifies = true;
      }
      if (!exePath.empty() && qualifies) AppendOnce(list, exePath);
    } else if (imageQuery && candidate) {
      std::string image;
      if (system.ProcessImagePath(process.id, image) == platform::err::Success && StartsFoldedText(folder, image))
        AppendOnce(list, image);
    }
  }
}

}  // namespace vt::actions
