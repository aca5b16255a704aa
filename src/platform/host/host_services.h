// The platform services of the host backend, each over one Machine. Tests
// build them on machines of their own; HostPlatform bundles one of each.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/pe_image.h"
#include "platform/host/machine.h"
#include "platform/platform.h"

namespace vt::host {

class HostFileSystem : public platform::IFileSystem {
 public:
  // `currentDirectory` is a Windows path; empty: the host's current directory.
  HostFileSystem(Machine& machine, std::string currentDirectory = {});

  ErrorCode OpenFile(const std::string& path, platform::FileAccess access, uint32_t shareMode,
                     platform::FileDisposition disposition, std::unique_ptr<platform::IFile>& file) override;
  ErrorCode GetLinkCount(const std::string& path, uint32_t& count) override;
  uint32_t GetAttributes(const std::string& path, ErrorCode* error = nullptr) override;
  ErrorCode SetAttributes(const std::string& path, uint32_t attributes) override;
  ErrorCode CreateDirectory(const std::string& path) override;
  ErrorCode RemoveDirectory(const std::string& path) override;
  ErrorCode DeleteFile(const std::string& path) override;
  ErrorCode CopyFile(const std::string& source, const std::string& destination) override;
  ErrorCode MoveFile(const std::string& source, const std::string& destination) override;
  ErrorCode MarkDeleteAtRestart(const std::string& path) override;
  ErrorCode DeleteLink(const std::string& path) override;
  ErrorCode FindFiles(const std::string& pattern, std::vector<platform::FindData>& entries) override;
  int ShellDelete(const std::string& path) override;
  ErrorCode GetKnownFolder(platform::KnownFolder folder, std::string& path) override;
  ErrorCode GetTempDirectory(std::string& path) override;
  ErrorCode CreateTempFile(const std::string& directory, const std::string& prefix, std::string& path) override;
  ErrorCode GetCurrentDirectory(std::string& path) override;
  ErrorCode FreeDiskBytes(const std::string& folder, uint64_t& freeBytes) override;
  std::string GetVersionString(const std::string& path, const std::string& name) override;
  // A .lnk file written by ShellLinkBytes.
  platform::ShellLinkResult SaveShellLink(const std::string& linkPath, const platform::ShellLink& link) override;
  // The name is kept where the shell keeps it: an entry "NAME=@MODULE,-ID"
  // in the [LocalizedFileNames] section of the folder's desktop.ini (UTF-16
  // with a byte order mark, hidden and system).
  ErrorCode SetLocalizedName(const std::string& path, const std::string& module, int32_t resourceId) override;
  ErrorCode RemoveLocalizedName(const std::string& path) override;

  // The host path of a Windows path of this machine ("" when it cannot be formed).
  std::string HostPath(const std::string& path);

  // Makes `link` a link to `target` (a host symbolic link, which the machine
  // shows as a reparse point: a junction for a folder, a symbolic link for a
  // file). `target` need not exist. For tests and the machine tool.
  ErrorCode CreateLink(const std::string& link, const std::string& target);
  // Makes `link` one more name of the existing file `target` (a host hard
  // link: no reparse point, the same file under two names). For tests and
  // the machine tool.
  ErrorCode CreateHardLink(const std::string& link, const std::string& target);

  // Open handles of this process, for the sharing rules between them. The
  // file's identity is taken from `fd` when first compared: a file this
  // process has just created is rarely met again while it is open.
  struct OpenHandle {
    uint64_t device = 0, inode = 0;
    uint32_t access = 0, share = 0;
    int fd = -1;
    bool identified = true;
  };

 private:
  friend class HostFile;
  // Parses and resolves a path as the program's calls see it: wildcards are
  // InvalidName (but in the last name of a `pattern`), and the system folder
  // is redirected on a WOW64 machine. When `device` is given, a device name
  // (nul, aux.h) is returned there instead of being resolved.
  ErrorCode Locate(const std::string& path, Machine::Resolved& resolved, std::string* device = nullptr,
                   bool pattern = false);
  ErrorCode ResolveExisting(const std::string& path, Machine::Resolved& resolved);
  ErrorCode ResolveSourceAndTarget(const std::string& source, const std::string& destination,
                                   Machine::Resolved& from, Machine::Resolved& to);
  // Takes the identity of a handle's file if it has none yet; whether a
  // handle is on the file `device`:`inode`. Both under the handle lock.
  static void Identify(OpenHandle& handle);
  static bool IsOn(OpenHandle& handle, uint64_t device, uint64_t inode);
  ErrorCode ShareConflict(uint64_t device, uint64_t inode, uint32_t access, uint32_t share);
  ErrorCode DeleteConflict(const std::string& hostPath);
  // Deletion of a file (or link) that honours open handles: with handles that
  // share deletion the name stays, pending, until the last one closes.
  ErrorCode DeleteHostFile(const std::string& hostPath);
  // The same for the entry `device`:`inode` just seen at `hostPath`;
  // `forgetFromCache`: the attribute records were read just before.
  ErrorCode DeleteHostFile(const std::string& hostPath, uint64_t device, uint64_t inode, bool forgetFromCache);
  bool DeletePending(const std::string& hostPath);
  bool DeletePendingLocked(uint64_t device, uint64_t inode);
  void CloseHandle(OpenHandle* handle);
  ErrorCode CopyInto(int in, const std::string& destinationHostPath);
  // `cached`: from the attribute records as last read (see FindFiles).
  uint32_t AttributesOf(const std::string& hostPath, bool isDirectory, bool cached = false);
  // The attributes a listing shows for a host entry (links as reparse points).
  uint32_t EntryAttributes(const std::string& hostPath);
  uint32_t EntryAttributes(const std::string& hostPath, bool directory, bool link, bool cached = false);
  int ShellDeleteHost(const std::string& hostPath);

  struct PendingDelete {
    uint64_t device = 0, inode = 0;
    std::string hostPath;
  };

  Machine& machine_;
  std::string currentDirectory_;
  std::mutex handlesMutex_;
  std::vector<OpenHandle*> handles_;
  std::vector<PendingDelete> pendingDeletes_;  // guarded by handlesMutex_
  uint32_t tempCounter_ = 0;
};

class HostRegistry : public platform::IRegistry {
 public:
  explicit HostRegistry(Machine& machine);
  ErrorCode OpenKey(const std::string& path, platform::RegAccess access, platform::RegView view,
                    std::unique_ptr<platform::IRegKey>& key) override;
  ErrorCode CreateKey(const std::string& path, platform::RegView view,
                      std::unique_ptr<platform::IRegKey>& key) override;
  ErrorCode DeleteTree(const std::string& path, platform::RegView view) override;

  // The key path a view sees: on a WOW64 machine the default (32-bit) view of
  // SOFTWARE\X is SOFTWARE\Wow6432Node\X.
  static std::vector<std::string> MapView(const std::string& path, platform::RegView view, bool wow64);

 private:
  bool MayWrite();
  Machine& machine_;
};

class HostSystem : public platform::ISystem {
 public:
  HostSystem(Machine& machine, std::string programPath, std::vector<std::string> arguments);
  std::string ProgramPath() override;
  std::vector<std::string> Arguments() override;
  void ShowMessage(const std::string& text, const std::string& caption, platform::MessageIcon icon) override;
  // How many message boxes the program has shown.
  int MessagesShown() const { return messagesShown_.load(); }
  platform::AdminCheck CheckAdministrators() override;
  ErrorCode InitializeCom() override;
  void UninitializeCom() override;
  std::string LocalTimestamp() override;
  std::string FormatNumber(double value, int decimals) override;
  uint16_t UserUiLanguage() override;
  uint32_t UserLocale() override;
  uint32_t AnsiCodePage() override;
  std::string AnsiToUtf8(const std::string& ansi) override;
  std::string Utf8ToAnsi(const std::string& utf8) override;
  platform::OsVersion GetOsVersion() override;
  platform::Wow64Check CheckWow64() override;
  uint64_t TickCount() override;
  uint32_t UsableProcessorCount() override;
  void Sleep(uint32_t milliseconds) override;
  std::string ErrorText(ErrorCode code) override;
  // The program is a host executable named by its Windows path (Z:\ for the
  // host's own files); the argument text is split as Windows splits it.
  ErrorCode RunProgram(const std::string& path, const std::string& arguments, uint32_t& exitCode) override;
  // A host process of the program found as RunProgram finds it: a machine
  // path of a host executable (a native program or a script) runs; a file the
  // host cannot run (a Windows image among them) fails with BadExeFormat (193)
  // as Windows fails a bad image. The child gets the Windows command line in
  // VTSETUP_COMMAND_LINE; standard input is /dev/null.
  ErrorCode StartProcess(const std::string& path, const std::string& arguments, platform::ProcessOutput output,
                         bool& pipeFailed, std::unique_ptr<platform::IProcess>& process) override;
  // The console output code page of the host is UTF-8.
  std::string DecodeConsoleOutput(std::string& bytes, bool last) override;
  // The host has no shell: a host executable of the machine is started (and
  // not waited for); any other file, folder or address is left alone. The
  // machine records the request ("shell", see Machine::RecordShellOpen).
  void OpenWithShell(const std::string& target) override;
  // The program counts as elevated when the profile makes it an
  // administrator ("admin" other than "no") on Windows Vista or later; then
  // the profile's "desktop_shell" plays the desktop's shell: "yes" takes the
  // request (recorded as "desktop") and starts it as OpenWithShell does,
  // "missing" and "failing" refuse it as Windows would (no desktop window;
  // a failing ShellExecute). A program that is not elevated opens it
  // plainly (recorded as "plain").
  platform::DesktopStart OpenAsDesktopUser(const std::string& target) override;

  // Processes are the host's processes (/proc), named by the Windows paths of
  // their executables (Z:\ for host files, C:\ for the machine's own).
  uint32_t CurrentProcessId() override;
  std::vector<platform::ProcessEntry> ListProcesses() override;
  // The modules of a host process: its executable, then every file it has
  // mapped or holds open; AccessDenied for a process of another user.
  ErrorCode ListModules(uint32_t processId, std::vector<platform::ModuleEntry>& modules) override;
  // The host has no windows. An interactive program of the host is a
  // process of the machine's user (the user this program runs as); together
  // with the module list above, a program "uses a folder" when it holds a
  // file below it open or mapped.
  std::vector<uint32_t> InteractiveProcesses() override;
  ErrorCode ProcessImagePath(uint32_t processId, std::string& path) override;
  // The machine's setup lock (Machine::TakeSetupLock).
  platform::SetupLock TakeSetupLock() override;
  // The test switch of the host machine: with VTSETUP_KILL_AT=TEXT (or
  // TEXT@N) in the environment the process kills itself (SIGKILL, as kill -9)
  // at the first (N-th) trace line that contains TEXT, before the line is
  // written anywhere.
  void TraceLine(const std::string& line) override;

 private:
  Machine& machine_;
  std::string programPath_;
  std::atomic<int> messagesShown_{0};
  std::string killAt_;   // VTSETUP_KILL_AT without its count
  long killCount_ = 0;   // the matching lines still to pass before the kill
  std::vector<std::string> arguments_;
};

// Splits an argument text as Windows' command-line rules do (blanks
// separate, double quotes group, backslashes escape a quote).
std::vector<std::string> SplitArgumentText(const std::string& text);

// Writes a shell link file in the Shell Link binary format: the target as
// the local base path of its link information, the relative path, working
// folder, arguments and icon location as string data, and, when there is an
// application identity, a property store block that holds it.
std::string ShellLinkBytes(const platform::ShellLink& link);

// Conversions between a Windows code page and UTF-8; unmappable characters
// become "?" like the system's default character.
std::string CodePageToUtf8(uint32_t codePage, const std::string& text);
std::string Utf8ToCodePage(uint32_t codePage, const std::string& text);
// The user's short date and long time for `locale` ("M/d/yyyy h:mm:ss tt" in en-US).
std::string FormatTimestamp(uint32_t locale, int year, int month, int day, int hour, int minute, int second);
// A number with `decimals` decimals in the number format of `locale`
// ("1,234.50" in en-US, "1.234,50" in de-DE).
std::string FormatNumberFor(uint32_t locale, double value, int decimals);

// How a message crosses the socket of a host named pipe, both ways: as one
// or more packets, each starting with one byte, kMorePackets while more of
// the message follows and kLastPacket on its last packet. A socket cannot
// take a packet larger than its send buffer (about 208 KiB), so a long
// message is cut into packets of at most kPacketPayload bytes.
struct PipeWire {
  static constexpr uint8_t kLastPacket = 0;
  static constexpr uint8_t kMorePackets = 1;
  static constexpr size_t kPacketPayload = 32 * 1024;
  // Sends one message; the pipe's system error numbers (NoData, BrokenPipe).
  static ErrorCode Send(int socket, const void* data, size_t size);
  // Receives one whole message: BrokenPipe when the other end closed,
  // InvalidData for a packet that is not of this form.
  static ErrorCode Receive(int socket, std::vector<uint8_t>& message);
};

class HostPipes : public platform::IPipes {
 public:
  explicit HostPipes(Machine& machine);
  ErrorCode Open(const std::string& fullName, platform::PipeAccess access,
                 std::unique_ptr<platform::IPipe>& pipe) override;

 private:
  Machine& machine_;
};

class HostResources : public platform::IResources {
 public:
  // `imageHostPath`: the program file; `uiLanguage` chooses among languages.
  HostResources(std::string imageHostPath, uint16_t uiLanguage);
  std::optional<std::vector<uint8_t>> LoadData(uint32_t id) override;
  std::optional<std::vector<uint8_t>> LoadData(uint32_t id, uint16_t languageId) override;
  std::vector<uint16_t> DataLanguages(uint32_t id) override;
  std::string LoadText(uint32_t id) override;

 private:
  const std::vector<pe::ResourceItem>& Items();
  std::string path_;
  uint16_t uiLanguage_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::vector<pe::ResourceItem> items_;
};

}  // namespace vt::host
