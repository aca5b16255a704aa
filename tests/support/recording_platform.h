// Test doubles that sit in front of the build's real platform: they record
// message boxes and pipe messages, and can override the answers that tests
// need to steer (administrator test, time stamp).
#pragma once
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vt::test {

struct ShownMessage {
  std::string text, caption;
  platform::MessageIcon icon;
};

class RecordingSystem : public platform::ISystem {
 public:
  explicit RecordingSystem(platform::ISystem& inner) : inner_(inner) {}

  std::vector<ShownMessage> Messages() const;
  std::optional<platform::AdminCheck> admin;
  std::optional<platform::Wow64Check> wow64;
  std::optional<std::string> timestamp;
  std::optional<std::vector<std::string>> arguments;
  std::optional<std::string> programPath;
  // Also show message boxes through the real platform.
  bool showMessages = false;

  std::string ProgramPath() override { return programPath ? *programPath : inner_.ProgramPath(); }
  std::vector<std::string> Arguments() override { return arguments ? *arguments : inner_.Arguments(); }
  void ShowMessage(const std::string& text, const std::string& caption, platform::MessageIcon icon) override;
  // Called at every administrator check (to record its place among other calls).
  std::function<void()> onCheckAdministrators;
  platform::AdminCheck CheckAdministrators() override {
    if (onCheckAdministrators) onCheckAdministrators();
    return admin ? *admin : inner_.CheckAdministrators();
  }
  platform::ErrorCode InitializeCom() override { return platform::err::Success; }
  void UninitializeCom() override {}
  std::string LocalTimestamp() override { return timestamp ? *timestamp : inner_.LocalTimestamp(); }
  std::string FormatNumber(double value, int decimals) override { return inner_.FormatNumber(value, decimals); }
  uint16_t UserUiLanguage() override { return inner_.UserUiLanguage(); }
  uint32_t UserLocale() override { return inner_.UserLocale(); }
  uint32_t AnsiCodePage() override { return inner_.AnsiCodePage(); }
  std::string AnsiToUtf8(const std::string& s) override { return inner_.AnsiToUtf8(s); }
  std::string Utf8ToAnsi(const std::string& s) override { return inner_.Utf8ToAnsi(s); }
  platform::OsVersion GetOsVersion() override { return inner_.GetOsVersion(); }
  platform::Wow64Check CheckWow64() override { return wow64 ? *wow64 : inner_.CheckWow64(); }
  uint64_t TickCount() override { return inner_.TickCount(); }
  void Sleep(uint32_t ms) override { inner_.Sleep(ms); }
  std::string ErrorText(platform::ErrorCode code) override { return inner_.ErrorText(code); }
  platform::ErrorCode RunProgram(const std::string& path, const std::string& arguments, uint32_t& exitCode) override {
    return inner_.RunProgram(path, arguments, exitCode);
  }
  platform::ErrorCode StartProcess(const std::string& path, const std::string& arguments,
                                   platform::ProcessOutput output, bool& pipeFailed,
                                   std::unique_ptr<platform::IProcess>& process) override {
    return inner_.StartProcess(path, arguments, output, pipeFailed, process);
  }
  std::string DecodeConsoleOutput(std::string& bytes, bool last) override {
    return inner_.DecodeConsoleOutput(bytes, last);
  }
  // The shell's opens, each "shell TARGET" (the program's own rights) or
  // "desktop TARGET" (as the desktop's user), in order.
  std::vector<std::string> ShellOpens() const;
  // When set, OpenAsDesktopUser answers this without asking the real platform.
  std::optional<platform::DesktopStart> desktopStart;
  void OpenWithShell(const std::string& target) override;
  platform::DesktopStart OpenAsDesktopUser(const std::string& target) override;
  uint32_t CurrentProcessId() override { return inner_.CurrentProcessId(); }
  std::vector<platform::ProcessEntry> ListProcesses() override { return inner_.ListProcesses(); }
  platform::ErrorCode ListModules(uint32_t id, std::vector<platform::ModuleEntry>& modules) override {
    return inner_.ListModules(id, modules);
  }
  std::vector<uint32_t> InteractiveProcesses() override { return inner_.InteractiveProcesses(); }
  platform::ErrorCode ProcessImagePath(uint32_t id, std::string& path) override {
    return inner_.ProcessImagePath(id, path);
  }

 private:
  platform::ISystem& inner_;
  mutable std::mutex mutex_;
  std::vector<ShownMessage> messages_;
  std::vector<std::string> shellOpens_;
};

// An in-memory pipe: keeps every written message whole. Reads fail at once
// (a parent that never answers) unless the test holds them.
class FakePipe : public platform::IPipe {
 public:
  platform::ErrorCode Write(const void* data, uint32_t size) override;
  platform::ErrorCode ReadByte(uint8_t& byte) override;
  // Wakes a held read, which then fails; later reads fail at once.
  void Close() override;
  std::vector<std::string> Messages() const;
  // From now on writes fail as with a parent that went away.
  void Break();
  // From now on a read waits for a byte the test gives with Feed (or for Close).
  void HoldReads();
  void Feed(uint8_t byte);

 private:
  mutable std::mutex mutex_;
  std::condition_variable readable_;
  std::vector<std::string> messages_;
  std::vector<uint8_t> fed_;
  bool broken_ = false;
  bool held_ = false;
  bool closed_ = false;
};

// Handles keep the access they were opened with: writing through a handle
// opened for reading fails with AccessDenied, as on Windows.
class FakePipes : public platform::IPipes {
 public:
  platform::ErrorCode Open(const std::string& fullName, platform::PipeAccess access,
                           std::unique_ptr<platform::IPipe>& pipe) override;
  // The access of the last Open of this full name, if any.
  std::optional<platform::PipeAccess> AccessOf(const std::string& fullName);
  // The pipe opened under this full name ("\\.\pipe\NAME"), created on demand;
  // names not in `existing` (when set) fail with FileNotFound.
  std::shared_ptr<FakePipe> Get(const std::string& fullName);
  std::optional<std::vector<std::string>> existing;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakePipe>> pipes_;
  std::map<std::string, platform::PipeAccess> access_;
};

// Installs recording doubles in front of the current platform for one test,
// and resets the process-wide log, command line and engine around it.
class ScopedRecordingPlatform {
 public:
  ScopedRecordingPlatform();
  ~ScopedRecordingPlatform();
  RecordingSystem& System() { return *system_; }
  FakePipes& Pipes() { return *pipes_; }
  // Parses this command line (arguments after the program) as the process's.
  void SetCommandLine(const std::vector<std::string>& args);

 private:
  platform::Services saved_;
  std::unique_ptr<RecordingSystem> system_;
  std::unique_ptr<FakePipes> pipes_;
};

}  // namespace vt::test
