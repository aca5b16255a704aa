// One simulated Windows machine kept in a directory (the machine directory):
//
//   profile.ini        Windows version, WOW64, administrator, locale, UI language, code page
//   registry.reg       HKEY_LOCAL_MACHINE as text (see registry_store.h); registry.lock guards writes
//   attributes.txt     Windows attributes of files and folders ("XXXXXXXX<TAB>host path")
//   locks.txt          host paths that are "in use" by some other program (one per line)
//   shell.txt          what the shell was asked to open, and how ("KIND<TAB>target", one per line)
//   drive_c/           the C: drive; Z: is the host's root "/", so every host file has a Windows path
//   pipes/             one AF_UNIX socket per named pipe \\.\pipe\NAME
//
// Every state file is replaced atomically (write to a temporary name, then
// rename) under an exclusive lock, so a killed process never leaves a torn
// file and two processes changing the machine at once lose nothing.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"
#include "platform/system.h"
#include "platform/host/host_paths.h"
#include "platform/host/registry_store.h"

namespace vt::host {

using platform::ErrorCode;

struct Profile {
  std::string windowsVersion = "6.1.7601";  // major.minor.build
  uint32_t servicePack = 1;
  uint32_t productType = 1;  // 1 workstation, 2 domain controller, 3 server
  bool wow64 = true;         // 64-bit Windows running the 32-bit setup
  // "yes", "no", or the two failures of the membership test: "missing"
  // (the function cannot be found) and "failed" (the call fails).
  std::string admin = "yes";
  // The desktop's shell, which starts programs for an elevated setup as the
  // desktop's user: "yes" (it runs and takes them), "missing" (none runs)
  // or "failing" (its start fails).
  std::string desktopShell = "yes";
  uint32_t locale = 0x0409;
  uint16_t uiLanguage = 0x0409;
  uint32_t ansiCodePage = 1252;

  void Version(uint32_t& major, uint32_t& minor, uint32_t& build) const;
};

// The settings of a profile as (name, text) pairs, in file order; Set
// changes one by name and returns an error text (empty on success).
std::vector<std::pair<std::string, std::string>> ProfileSettings(const Profile& profile);
std::string SetProfileSetting(Profile& profile, const std::string& name, const std::string& value);

// What tells one state of a file or folder from another: its identity, size
// and modification time. Replacing a file atomically gives it a new inode;
// adding or taking away a name changes a folder's time.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0, seconds = 0, nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// A set of text lines kept in one file with atomic replace and a lock file.
class LineStore {
 public:
  // `flush`: each change reaches the disk before Update returns (see
  // WriteFileAtomically); without it a change is still atomic, but a power cut
  // may lose the latest ones, as it may a file system's own metadata.
  LineStore(std::string file, std::string lockFile, bool flush);
  // The current lines; the snapshot stays valid while it is held.
  std::shared_ptr<const std::vector<std::string>> Read();
  // The lines as last read by this process (read now when they never were):
  // no look at the file, for a question whose answer may be a moment old.
  std::shared_ptr<const std::vector<std::string>> Cached();
  // Applies `change` to the current lines under the lock and writes the result.
  ErrorCode Update(const std::function<void(std::vector<std::string>&)>& change);
  // Removes, under the lock, what writers killed while writing left behind.
  void SweepLeftovers();

 private:
  std::string file_, lockFile_;
  bool flush_;
  std::mutex mutex_;
  FileStamp version_;  // of the file the cached lines were read from
  std::shared_ptr<const std::vector<std::string>> cache_;
};

// Atomically replaces `path` with `content`: a temporary file beside it
// ("NAME.tmp.PID.N"), written and flushed to the disk, renamed over `path`,
// then the folder flushed, so that neither a killed process nor a power cut
// leaves a torn or lost file.
// Files that are made again whenever they are missing (the machine's system
// libraries) skip the flushing with `flush` false.
bool WriteFileAtomically(const std::string& path, const std::string& content, bool flush = true);
// Removes the temporary files that WriteFileAtomically left beside `path`
// in processes that no longer run (killed while writing). Call it with the
// lock that guards the writers of `path` held.
void SweepLeftovers(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string& content, size_t limit = 512u << 20);

class Machine {
 public:
  // Opens the machine in `directory`, creating it with the default layout
  // (and `initial` as its profile) on first use. Throws std::runtime_error
  // when the directory cannot be used.
  // A new machine gets the .NET Framework 4, as a typical target machine has
  // it, unless `withDotNet4` is false.
  explicit Machine(const std::string& directory, const Profile& initial = Profile(), bool withDotNet4 = true);
  ~Machine();

  const std::string& Directory() const { return directory_; }

  Profile GetProfile();
  // Writes the profile and brings the layout in line with it (WOW64
  // folders and keys, the version resource of kernel32.dll).
  ErrorCode SetProfile(const Profile& profile);

  // Windows path -> host path. Every existing component is matched ignoring
  // letter case; missing components are kept as written. `missing` is the
  // number of trailing components that do not exist (0: the path exists).
  struct Resolved {
    std::string hostPath;
    size_t missing = 0;
    bool isRoot = false;  // a drive root
    // When the walk ended with a look at the existing entry itself (lstat):
    // what it saw, so that the caller need not look again.
    bool looked = false;
    struct stat own {};
  };
  ErrorCode Resolve(const WinPath& path, Resolved& out);
  ErrorCode Resolve(const std::string& windowsPath, const std::string& currentDirectory, Resolved& out);
  // Tells the lookups of Resolve that this process has just made the file
  // or folder `hostPath`.
  void NoteNewEntry(const std::string& hostPath);
  // Host path -> Windows path: inside drive_X it is X:\..., else Z:\...
  std::string ToWindowsPath(const std::string& hostPath);

  RegistryStore& Registry() { return *registry_; }

  // One setup at a time on the machine: an flock on setup.lock, held until
  // the machine object goes (or the process ends), with the holder's process
  // id in the file and in its environment (VTSETUP_LOCK_HOLDER), so that the
  // programs it starts find the lock Inherited.
  platform::SetupLock TakeSetupLock();
  // Removes the temporary files that killed writers left beside the state
  // files (registry, attributes, locks, profile).
  void SweepStateLeftovers();

  // Windows attributes recorded for a host path (without the directory bit);
  // false when nothing is recorded.
  bool GetStoredAttributes(const std::string& hostPath, uint32_t& attributes);
  // The same from the records as last read (Cached): for many questions in a
  // row after one fresh read.
  bool GetCachedAttributes(const std::string& hostPath, uint32_t& attributes);
  ErrorCode SetStoredAttributes(const std::string& hostPath, uint32_t attributes);
  // Forgets the attributes of the path and everything below it, or moves them to `to`.
  ErrorCode ForgetAttributes(const std::string& hostPath);
  // For a file this process has just created: forgets a record left by a
  // deletion made outside the machine, looking at the records as this
  // process last read them (records are only made for paths that exist).
  ErrorCode ForgetStaleAttributes(const std::string& hostPath);
  ErrorCode MoveAttributes(const std::string& from, const std::string& to);

  // Paths that another program keeps open: deleting, moving, replacing or
  // writing them fails with a sharing violation. Compared ignoring case.
  ErrorCode Lock(const std::string& hostPath);
  ErrorCode Unlock(const std::string& hostPath);
  std::vector<std::string> Locks();
  bool IsLocked(const std::string& hostPath);
  // Whether the path or anything below it is locked.
  bool IsLockedTree(const std::string& hostPath);

  // What the shell was asked to open, one line each: the way ("shell": the
  // program's own "open", with its rights; "desktop": through the desktop's
  // shell, as the desktop's user; "plain": the program's own "open" of a
  // program that is not elevated), a tab, and the target as given.
  ErrorCode RecordShellOpen(const std::string& way, const std::string& target);
  std::vector<std::string> ShellOpens();

  // The socket that stands for \\.\pipe\NAME (NAME without the prefix).
  std::string PipesDirectory() const { return directory_ + "/pipes"; }
  static std::string PipeSocketName(const std::string& name);

  // Simulates a restart: programs end (locks are released), then the pending
  // file renames and deletions are carried out and cleared. Returns the lines
  // describing what was done.
  std::vector<std::string> Restart();

  // Whether `directory` holds a machine (its profile), and whether that
  // machine was made by this software (its marker file).
  static bool Exists(const std::string& directory);
  static bool IsMachine(const std::string& directory);
  // Removes the entries of the machine in `directory` and creates it anew with
  // `profile`. Refuses (std::runtime_error) a folder that holds anything but
  // is not a machine made by this software. Returns the names removed.
  static std::vector<std::string> Reset(const std::string& directory, const Profile& profile);
  // The marker file that every machine directory gets when it is created.
  static constexpr const char* kMarkerFile = "vtsetup-machine";

  static constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  static constexpr const char* kPendingValue = "PendingFileRenameOperations";

 private:
  void EnsureLayout(const Profile& profile);
  ErrorCode Forget(const std::string& hostPath, const std::shared_ptr<const std::vector<std::string>>& stored);
  void WriteSystemLibraries(const Profile& profile);

  std::string directory_;
  int setupLock_ = -1;
  std::mutex setupLockMutex_;
  std::unique_ptr<RegistryStore> registry_;
  std::unique_ptr<LineStore> attributes_, locks_, shellOpens_;
  std::mutex profileMutex_;
  // The name in `folder` that equals `name` ignoring letter case (the first
  // in name order when there are several); empty when there is none.
  // `known`, when it exists, is the folder's stamp just taken by the caller.
  std::string FindNoCase(const std::string& folder, const std::string& name, const FileStamp& known = {});
  // Whether names of `folder` are kept, and whether a kept listing taken at
  // `stamp` lacks `name` in every letter case.
  bool HasListing(const std::string& folder);
  bool ListedAsMissing(const std::string& folder, const std::string& name, const FileStamp& stamp);
  // The names of one host folder by their case-folded keys (the first in
  // name order of each key), with the folder's stamp when they were taken
  // (see FindNoCase).
  struct Listing {
    FileStamp stamp;
    std::unordered_map<std::u16string, std::string> names;
  };
  std::mutex listingsMutex_;
  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace vt::host
