// Files of the host machine. Windows rules kept here:
// - names match ignoring letter case (Machine::Resolve);
// - a read-only attribute blocks writing and DeleteFile (not the shell's deletion);
// - a path the machine marks as locked behaves like a file another program
//   holds open without sharing writes or deletion: deleting, moving,
//   replacing or opening it for writing fails with SharingViolation;
// - handles of this process obey each other's share modes, and a file
//   deleted while open (shared for deletion) keeps its name, refusing every
//   use, until its last handle closes;
// - FindFiles lists in the order of the NTFS directory index (names compared
//   upper-cased), "." and ".." first where the pattern matches them outside
//   a drive root;
// - device names (nul, aux.h, ...) in any folder are devices, never files;
//   wildcards in a name that is not a search pattern are InvalidName;
// - the 32-bit program on a WOW64 machine sees C:\Windows\system32 as
//   SysWOW64 (the file system redirection);
// - symbolic links of the host are the machine's links (reparse points):
//   listed and removed as links, never as their targets.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/host/host_services.h"

namespace vt::host {

namespace err = platform::err;
using platform::FileAccess;
using platform::FileDisposition;
using platform::FindData;
using platform::IFile;
using platform::KnownFolder;
using platform::SeekOrigin;
namespace attr = platform::attr;
namespace share = platform::share;

namespace {

// The answer where a folder was needed and the path names something else, such as a device or a
// plain file.
constexpr ErrorCode kErrorDirectory = err::Directory;
constexpr ErrorCode kNotSameDevice = 17;         // ERROR_NOT_SAME_DEVICE
constexpr ErrorCode kNegativeSeek = 131;         // ERROR_NEGATIVE_SEEK
// The attributes that are kept as a record for an entry. Directory, Normal and ReparsePoint are
// not among them, because they are worked out from the host entry whenever attributes are asked
// for.
constexpr uint32_t kStoredMask = attr::ReadOnly | attr::Hidden | attr::System | attr::Archive | 0x100 | attr::NotContentIndexed;

// Turns a host error into the Windows one. A host call reports ENOENT both for a missing file and
// for a missing folder on the way, so a caller that knows the folder must be at fault passes
// parentMissing to get PathNotFound. Errors not listed become AccessDenied.
ErrorCode FromErrno(int e, bool parentMissing = false) {
  switch (e) {
    case ENOENT: return parentMissing ? err::PathNotFound : err::FileNotFound;
    case ENOTDIR: return err::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return err::AccessDenied;
    case EEXIST: return err::AlreadyExists;
    case ENOTEMPTY: return err::DirNotEmpty;
    case ENOSPC:
    case EDQUOT: return err::DiskFull;
    case EBUSY:
    case ETXTBSY: return err::SharingViolation;
    case ENAMETOOLONG: return err::InvalidName;
    case EINVAL: return err::InvalidParameter;
    case ENOMEM: return err::NotEnoughMemory;
    case EBADF: return err::InvalidHandle;
    case EXDEV: return kNotSameDevice;
    case EIO: return err::ReadFault;
    default: return err::AccessDenied;
  }
}

bool StatPath(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// What a host path is, as Windows would list it.
struct EntryKind {
  bool exists = false;
  bool link = false;       // a reparse point (a host symbolic link)
  bool directory = false;  // a folder, or a link to one
  struct stat own {};      // the entry itself (the link, not its target)
};

// `seen`: the entry's own look (lstat) just taken, when there is one.
EntryKind KindOf(const std::string& hostPath, const struct stat* seen = nullptr) {
  EntryKind kind;
  if (seen)
    kind.own = *seen;
  else if (::lstat(hostPath.c_str(), &kind.own) != 0)
    return kind;
  kind.exists = true;
  kind.link = S_ISLNK(kind.own.st_mode);
  struct stat target {};
  kind.directory = kind.link ? (StatPath(hostPath, target) && S_ISDIR(target.st_mode)) : S_ISDIR(kind.own.st_mode);
  return kind;
}

// The entry a resolved path names, with the look the resolution took.
EntryKind KindOf(const Machine::Resolved& r) { return KindOf(r.hostPath, r.looked ? &r.own : nullptr); }

bool SameNameNoCase(const std::string& a, const char* b) { return EqualNoCase(a, b); }

// Whether a path lies in the folders that the WOW64 file system redirection
// of a 32-bit process changes (C:\Windows\System32 and Sysnative).
bool InRedirectedFolder(const WinPath& path) {
  const auto& p = path.parts;
  return path.drive == 'C' && p.size() >= 2 && SameNameNoCase(p[0], "Windows") &&
         (SameNameNoCase(p[1], "System32") || SameNameNoCase(p[1], "Sysnative"));
}

// The redirection itself: System32 is SysWOW64, except for the folders
// Windows leaves shared; Sysnative is the real System32.
void RedirectSystemFolder(WinPath& path) {
  // With C:\Windows\System32\drivers\etc\hosts the path stays as it is, while
  // C:\Windows\System32\drivers\x.sys moves to SysWOW64\drivers\x.sys. Callers check for a WOW64
  // machine before they come here.
  if (!InRedirectedFolder(path)) return;
  auto& p = path.parts;
  // Has to return at once: going on would turn the System32 just written into SysWOW64.
  if (SameNameNoCase(p[1], "Sysnative")) {
    p[1] = "System32";
    return;
  }
  if (p.size() >= 3) {
    for (const char* shared : {"catroot", "catroot2", "LogFiles", "spool"})
      if (SameNameNoCase(p[2], shared)) return;
    if (SameNameNoCase(p[2], "drivers") && p.size() >= 4 && SameNameNoCase(p[3], "etc")) return;
  }
  p[1] = "SysWOW64";
}

// The NUL device: reads find nothing, writes vanish.
class NullDevice : public IFile {
 public:
  ErrorCode Read(void*, uint32_t, uint32_t& done) override {
    done = 0;
    return err::Success;
  }
  ErrorCode Write(const void*, uint32_t size, uint32_t& done) override {
    // Reports everything as written, so a caller that checks the count sees no short write.
    done = size;
    return err::Success;
  }
  ErrorCode Seek(int64_t, SeekOrigin, int64_t* newPosition) override {
    if (newPosition) *newPosition = 0;
    return err::Success;
  }
  ErrorCode GetSize(int64_t& size) override {
    size = 0;
    return err::Success;
  }
  ErrorCode SetEnd() override { return err::Success; }
  ErrorCode Flush() override { return err::Success; }
};

// The extension and the spaces before it do not count: "nul.txt" and "NUL .log" are both the NUL
// device.
bool IsNul(const std::string& deviceName) {
  std::string base = deviceName.substr(0, deviceName.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return EqualNoCase(base, "NUL");
}

}  // namespace

// ---------------------------------------------------------------- file handle

class HostFile : public IFile {
 public:
  // Takes over the descriptor, which the destructor closes. Register puts the address of this
  // object's own handle_ into the owner's list, so the object must stay where it is until it is
  // destroyed, and the file system must outlive it.
  HostFile(HostFileSystem& owner, int fd, HostFileSystem::OpenHandle handle)
      : owner_(owner), fd_(fd), handle_(handle) {}
  // Called by OpenFile under the handle lock, right after its share check.
  void Register() { owner_.handles_.push_back(&handle_); }
  ~HostFile() override {
    // Out of the list first: another thread may take the identity from fd_.
    owner_.CloseHandle(&handle_);
    ::close(fd_);
  }
  // Repeats short reads until the buffer is full or the file ends, so success with fewer bytes
  // than asked for means the end was reached. After an error, done still tells how many bytes
  // arrived before it.
  ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (!(handle_.access & static_cast<uint32_t>(FileAccess::Read))) return err::AccessDenied;
    while (done < size) {
      ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FromErrno(errno);
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    return err::Success;
  }
  ErrorCode Write(const void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    // The descriptor alone would not refuse this: OpenFile may open it for reading and writing
    // just to truncate, although the caller asked for reading only. The access recorded in the
    // handle decides.
    if (!(handle_.access & static_cast<uint32_t>(FileAccess::Write))) return err::AccessDenied;
    while (done < size) {
      ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == ENOSPC ? err::DiskFull : err::WriteFault;
      done += static_cast<uint32_t>(n);
    }
    return err::Success;
  }
  ErrorCode Seek(int64_t offset, SeekOrigin origin, int64_t* newPosition) override {
    int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    // With a valid origin, lseek answers EINVAL when the resulting position would lie before the
    // start of the file.
    if (r < 0) return errno == EINVAL ? kNegativeSeek : FromErrno(errno);
    if (newPosition) *newPosition = r;
    return err::Success;
  }
  ErrorCode GetSize(int64_t& size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return FromErrno(errno);
    size = st.st_size;
    return err::Success;
  }
  // Cuts or extends the file at the current position. Asking lseek for a move of 0 from the
  // current place only reads the position.
  ErrorCode SetEnd() override {
    if (!(handle_.access & static_cast<uint32_t>(FileAccess::Write))) return err::AccessDenied;
    off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(fd_, position) != 0) return FromErrno(errno);
    return err::Success;
  }
  ErrorCode Flush() override {
    // EINVAL means the descriptor is of a kind that cannot be synchronized, which is no failed
    // flush.
    if (::fdatasync(fd_) != 0 && errno != EINVAL) return FromErrno(errno);
    return err::Success;
  }

 private:
  HostFileSystem& owner_;
  int fd_;
  // The owner's handle list points at this member from Register until the destructor takes it out.
  HostFileSystem::OpenHandle handle_;
};

// ---------------------------------------------------------------- file system

HostFileSystem::HostFileSystem(Machine& machine, std::string currentDirectory)
    : machine_(machine), currentDirectory_(std::move(currentDirectory)) {
  // Relative paths need a starting folder. Without one from the caller, the process's own is
  // translated, or the root if even that cannot be read.
  if (currentDirectory_.empty()) {
    char buffer[4096];
    currentDirectory_ = machine_.ToWindowsPath(::getcwd(buffer, sizeof buffer) ? buffer : "/");
  }
}

// Empty if the path cannot be located. Success does not mean the file exists: a missing last name
// still gives the place where it would be created.
std::string HostFileSystem::HostPath(const std::string& path) {
  Machine::Resolved r;
  if (Locate(path, r) != err::Success) return {};
  return r.hostPath;
}

// The way from a Windows path to a host path: parse, refuse misplaced wildcards, pick out devices,
// redirect, resolve. When a device name comes back in device, the result is Success but r was
// never filled in, so callers must test device before they look at r. Callers that pass no device
// pointer get such a name resolved like any other.
ErrorCode HostFileSystem::Locate(const std::string& path, Machine::Resolved& r, std::string* device, bool pattern) {
  if (device) device->clear();
  WinPath parsed;
  ErrorCode e = ParseWindowsPath(path, currentDirectory_, parsed);
  if (e != err::Success) return e;
  // "*" and "?" only make sense in the last name of a search pattern.
  for (size_t i = 0; i < parsed.parts.size(); ++i)
    if (HasWildcard(parsed.parts[i]) && !(pattern && i + 1 == parsed.parts.size())) return err::InvalidName;
  if (device && !parsed.literal && !parsed.parts.empty() && IsDeviceName(parsed.parts.back())) {
    *device = parsed.parts.back();
    return err::Success;
  }
  // The redirection has to come before Resolve, which looks up the names it is given on the host.
  if (InRedirectedFolder(parsed) && machine_.GetProfile().wow64) RedirectSystemFolder(parsed);
  return machine_.Resolve(parsed, r);
}

// The count of missing names tells the two errors apart. If C:\a exists but C:\a\b does not, then
// C:\a\b\c.txt lacks two names and is PathNotFound, while C:\a\c.txt lacks one and is
// FileNotFound.
ErrorCode HostFileSystem::ResolveExisting(const std::string& path, Machine::Resolved& r) {
  ErrorCode e = Locate(path, r);
  if (e != err::Success) return e;
  if (r.missing > 1) return err::PathNotFound;
  if (r.missing == 1) return err::FileNotFound;
  return err::Success;
}

// Looks up device and inode once, when a handle is first compared with a file, which spares most
// new files the fstat. The handle counts as identified even if fstat fails, so it is not tried
// again. The caller must hold handlesMutex_, because this changes a handle that other threads can
// reach through the list.
void HostFileSystem::Identify(OpenHandle& handle) {
  if (handle.identified) return;
  struct stat st {};
  if (::fstat(handle.fd, &st) == 0) {
    handle.device = static_cast<uint64_t>(st.st_dev);
    handle.inode = static_cast<uint64_t>(st.st_ino);
  }
  handle.identified = true;
}

bool HostFileSystem::IsOn(OpenHandle& handle, uint64_t device, uint64_t inode) {
  Identify(handle);
  return handle.device == device && handle.inode == inode;
}

// Tests both directions, with 1 for reading and 2 for writing: what the new open wants against
// what each handle shares, and what each handle does against what the new open shares. Suppose a
// handle writes and shares reading. A new open for reading that shares only reading passes the
// first test but fails the second, because it does not tolerate the writer. The caller holds
// handlesMutex_.
ErrorCode HostFileSystem::ShareConflict(uint64_t device, uint64_t inode, uint32_t access, uint32_t shareMode) {
  for (OpenHandle* h : handles_) {
    if (!IsOn(*h, device, inode)) continue;
    bool conflict = ((access & 1) && !(h->share & share::Read)) || ((access & 2) && !(h->share & share::Write)) ||
                    ((h->access & 1) && !(shareMode & share::Read)) || ((h->access & 2) && !(shareMode & share::Write));
    if (conflict) return err::SharingViolation;
  }
  return err::Success;
}

// The caller holds handlesMutex_. Files are compared by identity and not by path, so a second hard
// link to the same file is refused too.
bool HostFileSystem::DeletePendingLocked(uint64_t device, uint64_t inode) {
  for (const auto& p : pendingDeletes_)
    if (p.device == device && p.inode == inode) return true;
  return false;
}

// Takes the lock itself, so it must not be called with handlesMutex_ held. A name that cannot be
// looked up is not pending, which leaves the error to the caller's next step.
bool HostFileSystem::DeletePending(const std::string& hostPath) {
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> guard(handlesMutex_);
  return DeletePendingLocked(st.st_dev, st.st_ino);
}

// Asks whether a file may be moved or replaced. One handle that does not share deletion is enough
// to refuse, whatever the others allow. A missing file is no conflict. It locks handlesMutex_
// itself.
ErrorCode HostFileSystem::DeleteConflict(const std::string& hostPath) {
  struct stat st {};
  if (!StatPath(hostPath, st)) return err::Success;
  std::lock_guard<std::mutex> guard(handlesMutex_);
  if (DeletePendingLocked(st.st_dev, st.st_ino)) return err::AccessDenied;
  for (OpenHandle* h : handles_) {
    if (IsOn(*h, st.st_dev, st.st_ino) && !(h->share & share::Delete)) return err::SharingViolation;
  }
  return err::Success;
}

void HostFileSystem::CloseHandle(OpenHandle* handle) {
  // Carries the name out of the locked block, so that the machine forgets its attributes only
  // after the lock is released.
  std::string unlinked;
  {
    std::lock_guard<std::mutex> guard(handlesMutex_);
    std::erase(handles_, handle);
    // A handle never compared with another file has no deletion pending:
    // a deletion compares every open handle.
    if (!handle->identified) return;
    // While another handle is on the same file, a pending deletion has to wait for that one.
    for (OpenHandle* h : handles_)
      if (IsOn(*h, handle->device, handle->inode)) return;
    // The last handle of a file deleted while open: now its name goes.
    for (auto it = pendingDeletes_.begin(); it != pendingDeletes_.end(); ++it) {
      if (it->device != handle->device || it->inode != handle->inode) continue;
      // The name may have been given to another file since the deletion was asked for, so it is
      // removed only if it still leads to the same device and inode. The record is dropped in
      // either case, because no handle is left that could finish it later.
      struct stat st {};
      if (::lstat(it->hostPath.c_str(), &st) == 0 && st.st_dev == it->device && st.st_ino == it->inode &&
          ::unlink(it->hostPath.c_str()) == 0)
        unlinked = it->hostPath;
      pendingDeletes_.erase(it);
      break;
    }
  }
  if (!unlinked.empty()) machine_.ForgetAttributes(unlinked);
}

ErrorCode HostFileSystem::DeleteHostFile(const std::string& hostPath) {
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) != 0) return FromErrno(errno);
  return DeleteHostFile(hostPath, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), false);
}

ErrorCode HostFileSystem::DeleteHostFile(const std::string& hostPath, uint64_t device, uint64_t inode,
                                         bool forgetFromCache) {
  {
    std::lock_guard<std::mutex> guard(handlesMutex_);
    if (DeletePendingLocked(device, inode)) return err::AccessDenied;
    bool open = false;
    for (OpenHandle* h : handles_) {
      if (!IsOn(*h, device, inode)) continue;
      if (!(h->share & share::Delete)) return err::SharingViolation;
      open = true;
    }
    if (open) {
      // Windows keeps the name until the last handle closes.
      pendingDeletes_.push_back({device, inode, hostPath});
      return err::Success;
    }
  }
  if (::unlink(hostPath.c_str()) != 0) return FromErrno(errno);
  // The records were read a moment ago: whether they hold this entry is
  // known without another look (a change would take the records as they are).
  if (forgetFromCache)
    machine_.ForgetStaleAttributes(hostPath);
  else
    machine_.ForgetAttributes(hostPath);
  return err::Success;
}

uint32_t HostFileSystem::AttributesOf(const std::string& hostPath, bool isDirectory, bool cached) {
  uint32_t stored = 0;
  const bool found =
      cached ? machine_.GetCachedAttributes(hostPath, stored) : machine_.GetStoredAttributes(hostPath, stored);
  uint32_t a = found ? (stored & kStoredMask) : (isDirectory ? 0 : attr::Archive);
  if (isDirectory) return a | attr::Directory;
  return a == 0 ? attr::Normal : a;
}

uint32_t HostFileSystem::EntryAttributes(const std::string& hostPath) {
  EntryKind kind = KindOf(hostPath);
  return EntryAttributes(hostPath, kind.directory, kind.link);
}

uint32_t HostFileSystem::EntryAttributes(const std::string& hostPath, bool directory, bool link, bool cached) {
  uint32_t a = AttributesOf(hostPath, directory, cached);
  if (link) a = (a & ~attr::Normal) | attr::ReparsePoint;
  return a;
}

// All checks come before the host's open, because that call may already create or empty the file
// and a refused request must leave it untouched. On failure file stays empty.
ErrorCode HostFileSystem::OpenFile(const std::string& path, FileAccess access, uint32_t shareMode,
                                   FileDisposition disposition, std::unique_ptr<IFile>& file) {
  file.reset();
  Machine::Resolved r;
  std::string device;
  ErrorCode e = Locate(path, r, &device);
  if (e != err::Success) return e;
  if (!device.empty()) {
    // Only NUL exists on the machine; it opens in every folder.
    if (!IsNul(device)) return err::FileNotFound;
    file = std::make_unique<NullDevice>();
    return err::Success;
  }
  if (r.isRoot) return err::AccessDenied;
  if (r.missing > 1) return err::PathNotFound;
  uint32_t accessBits = static_cast<uint32_t>(access);
  struct stat st {};
  // Follows links, so a link whose target is gone counts as missing, and opening it as an existing
  // file gives FileNotFound.
  bool exists = r.missing == 0 && StatPath(r.hostPath, st);
  bool truncates = disposition == FileDisposition::CreateAlways || disposition == FileDisposition::TruncateExisting;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return err::AccessDenied;
    if (disposition == FileDisposition::CreateNew) return err::FileExists;
    // Truncating changes the content even when only read access is asked for, so it is held to the
    // same rules as writing.
    if (((accessBits & 2) || truncates) && machine_.IsLocked(r.hostPath)) return err::SharingViolation;
    uint32_t stored = 0;
    if (((accessBits & 2) || truncates) && machine_.GetStoredAttributes(r.hostPath, stored) &&
        (stored & attr::ReadOnly))
      return err::AccessDenied;
  } else if (disposition == FileDisposition::OpenExisting || disposition == FileDisposition::TruncateExisting) {
    return err::FileNotFound;
  }
  // Comes after the test for existence, so a missing file is reported as FileNotFound even when
  // write access is lacking as well.
  if (disposition == FileDisposition::TruncateExisting && !(accessBits & 2)) return err::InvalidParameter;

  // Programs started from this process must not inherit the descriptor, or they would hold the
  // file open without being in the handle list.
  int flags = O_CLOEXEC;
  flags |= accessBits == 3 ? O_RDWR : accessBits == 2 ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case FileDisposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileDisposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case FileDisposition::OpenExisting: break;
    case FileDisposition::OpenAlways: flags |= O_CREAT; break;
    case FileDisposition::TruncateExisting: flags |= O_TRUNC; break;
  }
  // Windows truncates for CreateAlways even with read access only.
  if ((flags & O_TRUNC) && !(accessBits & 2)) flags = (flags & ~O_RDONLY) | O_RDWR;

  // The lock is held from the share check through the open to Register. If it were released in
  // between, two threads could both pass the check before either handle is in the list.
  std::lock_guard<std::mutex> guard(handlesMutex_);
  if (exists) {
    // A file deleted while open refuses every open until its last handle closes.
    if (DeletePendingLocked(st.st_dev, st.st_ino)) return err::AccessDenied;
    e = ShareConflict(st.st_dev, st.st_ino, accessBits, shareMode);
    if (e != err::Success) return e;
  }
  // Windows has no permission to run a file: any file of the machine may be
  // started, so new files get the host's execute bits (within the umask).
  int fd = ::open(r.hostPath.c_str(), flags, 0777);
  // Another process may create the file after the test above. O_EXCL then makes the open fail with
  // EEXIST, and CreateNew still reports FileExists.
  if (fd < 0) return errno == EEXIST ? err::FileExists : FromErrno(errno, r.missing > 1);
  if (!exists) {
    machine_.NoteNewEntry(r.hostPath);
    machine_.ForgetStaleAttributes(r.hostPath);
  }
  // Device and inode start at 0 and mean nothing until Identify fills them in.
  OpenHandle handle{0, 0, accessBits, shareMode, fd, false};
  if (exists) Identify(handle);  // an existing file is met again often enough
  auto host = std::make_unique<HostFile>(*this, fd, handle);
  host->Register();
  file = std::move(host);
  return err::Success;
}

uint32_t HostFileSystem::GetAttributes(const std::string& path, ErrorCode* error) {
  auto fail = [&](ErrorCode e) {
    if (error) *error = e;
    return attr::Invalid;
  };
  Machine::Resolved r;
  std::string device;
  ErrorCode e = Locate(path, r, &device);
  if (e != err::Success) return fail(e);
  if (!device.empty()) {
    if (!IsNul(device)) return fail(err::FileNotFound);
    if (error) *error = err::Success;
    return attr::Archive;
  }
  if (r.missing > 1) return fail(err::PathNotFound);
  if (r.missing == 1) return fail(err::FileNotFound);
  const EntryKind kind = KindOf(r);
  if (!kind.exists) return fail(FromErrno(errno));
  {
    std::lock_guard<std::mutex> guard(handlesMutex_);
    if (DeletePendingLocked(kind.own.st_dev, kind.own.st_ino)) return fail(err::AccessDenied);
  }
  if (error) *error = err::Success;
  return EntryAttributes(r.hostPath, kind.directory, kind.link);
}

ErrorCode HostFileSystem::SetAttributes(const std::string& path, uint32_t attributes) {
  Machine::Resolved r;
  std::string device;
  ErrorCode e = Locate(path, r, &device);
  if (e != err::Success) return e;
  if (!device.empty()) return err::AccessDenied;
  if (r.missing) return r.missing > 1 ? err::PathNotFound : err::FileNotFound;
  if (attributes == attr::Invalid) return err::InvalidParameter;
  if (DeletePending(r.hostPath)) return err::AccessDenied;
  // The mask drops what is not stored. Setting Normal stores 0, which AttributesOf reports as
  // Normal again, not as the Archive of a file without a record.
  return machine_.SetStoredAttributes(r.hostPath, attributes & kStoredMask);
}

// Creates the last name only: exactly one name may be missing, and more than one means that the
// parent is not there.
ErrorCode HostFileSystem::CreateDirectory(const std::string& path) {
  Machine::Resolved r;
  std::string device;
  ErrorCode e = Locate(path, r, &device);
  if (e != err::Success) return e;
  if (!device.empty()) return kErrorDirectory;
  if (r.missing == 0) return err::AlreadyExists;
  if (r.missing > 1) return err::PathNotFound;
  // The parent was found a moment ago, so ENOENT here means it has disappeared since, which is
  // PathNotFound.
  if (::mkdir(r.hostPath.c_str(), 0777) != 0) return FromErrno(errno, true);
  machine_.NoteNewEntry(r.hostPath);
  // A new folder must not take over attributes recorded for an earlier entry at the same path.
  machine_.ForgetAttributes(r.hostPath);
  return err::Success;
}

ErrorCode HostFileSystem::RemoveDirectory(const std::string& path) {
  Machine::Resolved r;
  std::string device;
  ErrorCode e = Locate(path, r, &device);
  if (e != err::Success) return e;
  if (!device.empty()) return kErrorDirectory;
  if (r.missing) return r.missing > 1 ? err::PathNotFound : err::FileNotFound;
  EntryKind kind = KindOf(r.hostPath);
  if (!kind.exists) return FromErrno(errno);
  if (!kind.directory) return kErrorDirectory;
  if (r.isRoot) return err::AccessDenied;
  if (machine_.IsLocked(r.hostPath)) return err::SharingViolation;
  uint32_t stored = 0;
  if (machine_.GetStoredAttributes(r.hostPath, stored) && (stored & attr::ReadOnly)) return err::AccessDenied;
  // A link to a folder goes as the link; its target and what is in it stay.
  int rc = kind.link ? ::unlink(r.hostPath.c_str()) : ::rmdir(r.hostPath.c_str());
  // A host may report a folder that is not empty as EEXIST or as ENOTEMPTY. Both become
  // DirNotEmpty, the second through FromErrno.
  if (rc != 0) return errno == EEXIST ? err::DirNotEmpty : FromErrno(errno);
  machine_.ForgetAttributes(r.hostPath);
  return err::Success;
}

ErrorCode HostFileSystem::DeleteFile(const std::string& path) {
  Machine::Resolved r;
  std::string device;
  ErrorCode e = Locate(path, r, &device);
  if (e != err::Success) return e;
  if (!device.empty()) return err::AccessDenied;
  if (r.missing) return r.missing > 1 ? err::PathNotFound : err::FileNotFound;
  EntryKind kind = KindOf(r);
  if (!kind.exists) return FromErrno(errno);
  if (kind.directory) return err::AccessDenied;  // a folder, or a link to one
  if (machine_.IsLocked(r.hostPath)) return err::SharingViolation;
  uint32_t stored = 0;
  if (machine_.GetStoredAttributes(r.hostPath, stored) && (stored & attr::ReadOnly)) return err::AccessDenied;
  return DeleteHostFile(r.hostPath, static_cast<uint64_t>(kind.own.st_dev), static_cast<uint64_t>(kind.own.st_ino),
                        true);
}

// Removes a link of either kind, to a file or to a folder. The open handles are not consulted,
// because a handle opened through a link is on the target, which stays.
ErrorCode HostFileSystem::DeleteLink(const std::string& path) {
  Machine::Resolved r;
  std::string device;
  ErrorCode e = Locate(path, r, &device);
  if (e != err::Success) return e;
  if (!device.empty()) return err::NotAReparsePoint;
  if (r.missing) return r.missing > 1 ? err::PathNotFound : err::FileNotFound;
  EntryKind kind = KindOf(r.hostPath);
  if (!kind.exists) return FromErrno(errno);
  if (!kind.link) return err::NotAReparsePoint;
  if (machine_.IsLocked(r.hostPath)) return err::SharingViolation;
  if (::unlink(r.hostPath.c_str()) != 0) return FromErrno(errno);
  machine_.ForgetAttributes(r.hostPath);
  return err::Success;
}

ErrorCode HostFileSystem::CreateLink(const std::string& link, const std::string& target) {
  Machine::Resolved at, to;
  ErrorCode e = Locate(link, at);
  if (e != err::Success) return e;
  if (at.missing == 0) return err::AlreadyExists;
  if (at.missing > 1) return err::PathNotFound;
  // The target must be a valid path but need not exist, since its count of missing names is not
  // tested. The link can therefore point at something that is created later.
  e = Locate(target, to);
  if (e != err::Success) return e;
  if (::symlink(to.hostPath.c_str(), at.hostPath.c_str()) != 0) return FromErrno(errno, true);
  machine_.ForgetAttributes(at.hostPath);
  return err::Success;
}

ErrorCode HostFileSystem::CreateHardLink(const std::string& link, const std::string& target) {
  Machine::Resolved at, to;
  ErrorCode e = Locate(link, at);
  if (e != err::Success) return e;
  if (at.missing == 0) return err::AlreadyExists;
  if (at.missing > 1) return err::PathNotFound;
  e = ResolveExisting(target, to);
  if (e != err::Success) return e;
  if (KindOf(to.hostPath).directory) return err::AccessDenied;  // folders have one name
  if (::link(to.hostPath.c_str(), at.hostPath.c_str()) != 0) return FromErrno(errno, true);
  return err::Success;
}

ErrorCode HostFileSystem::GetLinkCount(const std::string& path, uint32_t& count) {
  count = 0;
  Machine::Resolved r;
  std::string device;
  ErrorCode e = Locate(path, r, &device);
  if (e != err::Success) return e;
  if (!device.empty()) return IsNul(device) ? err::InvalidFunction : err::FileNotFound;
  if (r.missing) return r.missing > 1 ? err::PathNotFound : err::FileNotFound;
  EntryKind kind = KindOf(r.hostPath);
  if (!kind.exists) return FromErrno(errno);
  if (DeletePending(r.hostPath)) return err::AccessDenied;
  // A host folder counts its subfolders among its links; Windows gives a
  // folder one name.
  count = S_ISDIR(kind.own.st_mode) ? 1 : static_cast<uint32_t>(kind.own.st_nlink);
  return err::Success;
}

// An existing source, and a destination whose folder exists.
ErrorCode HostFileSystem::ResolveSourceAndTarget(const std::string& source, const std::string& destination,
                                                 Machine::Resolved& from, Machine::Resolved& to) {
  ErrorCode e = ResolveExisting(source, from);
  if (e != err::Success) return e;
  e = Locate(destination, to);
  if (e != err::Success) return e;
  return to.missing > 1 ? err::PathNotFound : err::Success;
}

// Copies the bytes of `in` to a new file beside `destination` that has no
// name until it is complete; then it takes the destination's name in one
// step. A failed copy leaves the destination as it was.
ErrorCode HostFileSystem::CopyInto(int in, const std::string& destination) {
  // The new file has to be in the destination's own folder, because rename works only within one
  // file system.
  std::string folder = destination.substr(0, destination.rfind('/'));
  if (folder.empty()) folder = "/";
  std::string temporary;
  int out = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0777);  // runnable, as above
  if (out < 0) {
    // No unnamed files on this file system: a hidden temporary name instead.
    static std::atomic<uint32_t> counter{0};
    // The process number keeps processes apart and the counter keeps threads apart, as in
    // ".vtcopy.4242.1". O_EXCL refuses a name left over from an earlier run.
    temporary = folder + "/.vtcopy." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
    if (out < 0) return FromErrno(errno, true);
  }
  std::vector<char> buffer(1 << 20);
  ErrorCode e = err::Success;
  while (e == err::Success) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = err::ReadFault;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write that accepts nothing counts as a failure, or this loop could run forever. The
      // break leaves the inner loop only; the outer one ends because e is no longer Success.
      if (w <= 0) {
        e = (w < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) ? err::DiskFull : err::WriteFault;
        break;
      }
      done += w;
    }
  }
  // linkat cannot replace an existing name, so the unnamed file first gets a temporary one and
  // rename then does the replacing. The "n" keeps these names apart from those above, whose
  // separate counter also starts at 0: ".vtcopy.4242.n1" beside ".vtcopy.4242.1".
  if (e == err::Success && temporary.empty()) {
    // Give the finished file a name of its own, then move it over the destination.
    static std::atomic<uint32_t> counter{0};
    std::string name = folder + "/.vtcopy." + std::to_string(::getpid()) + ".n" + std::to_string(++counter);
    std::string self = "/proc/self/fd/" + std::to_string(out);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) temporary = name;
    else e = FromErrno(errno);
  }
  // Some file systems report a failed write only on closing, so this has to be checked before the
  // copy replaces the destination.
  if (::close(out) != 0 && e == err::Success) e = err::WriteFault;
  if (e == err::Success && ::rename(temporary.c_str(), destination.c_str()) != 0) e = FromErrno(errno);
  // An unnamed file disappears when it is closed, so only a copy that already has a name needs
  // removing.
  if (e != err::Success && !temporary.empty()) ::unlink(temporary.c_str());
  return e;
}

ErrorCode HostFileSystem::CopyFile(const std::string& source, const std::string& destination) {
  Machine::Resolved from, to;
  std::string sourceDevice, destinationDevice;
  ErrorCode e = Locate(source, from, &sourceDevice);
  if (e != err::Success) return e;
  if (!sourceDevice.empty()) return err::AccessDenied;
  if (from.missing) return from.missing > 1 ? err::PathNotFound : err::FileNotFound;
  e = Locate(destination, to, &destinationDevice);
  if (e != err::Success) return e;
  // NUL is accepted as a destination, and other device names are treated as missing files. The
  // tests of the destination below apply only when it is not a device.
  if (!destinationDevice.empty() && !IsNul(destinationDevice)) return err::FileNotFound;
  if (destinationDevice.empty() && to.missing > 1) return err::PathNotFound;
  struct stat src {}, dst {};
  if (!StatPath(from.hostPath, src)) return FromErrno(errno);
  if (S_ISDIR(src.st_mode)) return err::AccessDenied;
  if (DeletePending(from.hostPath)) return err::AccessDenied;
  bool destinationExists = destinationDevice.empty() && to.missing == 0 && StatPath(to.hostPath, dst);
  if (destinationExists) {
    if (S_ISDIR(dst.st_mode) || to.isRoot) return err::AccessDenied;
    // Compares identity, so copying a file onto itself is refused even when the two paths differ
    // through a link.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return err::SharingViolation;
    if (machine_.IsLocked(to.hostPath)) return err::SharingViolation;
    uint32_t stored = 0;
    if (machine_.GetStoredAttributes(to.hostPath, stored) && (stored & attr::ReadOnly)) return err::AccessDenied;
  }
  {
    std::lock_guard<std::mutex> guard(handlesMutex_);
    // Judges the copy as two opens: the source for reading while sharing only reading, the
    // destination for writing while sharing nothing. A handle that writes to the source thus
    // blocks the copy whatever it shares.
    e = ShareConflict(src.st_dev, src.st_ino, 1, share::Read);
    if (e == err::Success && destinationExists) {
      if (DeletePendingLocked(dst.st_dev, dst.st_ino)) return err::AccessDenied;
      e = ShareConflict(dst.st_dev, dst.st_ino, 2, share::None);
    }
    if (e != err::Success) return e;
  }
  int in = ::open(from.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FromErrno(errno);
  if (!destinationDevice.empty()) {
    ::close(in);  // a copy into NUL reads nothing it would keep
    return err::Success;
  }
  e = CopyInto(in, to.hostPath);
  ::close(in);
  if (e != err::Success) return e;
  // The copy takes the source's attributes, marked for archiving.
  uint32_t stored = 0;
  // If the source has no record, the destination's old one is dropped. AttributesOf then answers
  // Archive, which matches a source without a record.
  if (machine_.GetStoredAttributes(from.hostPath, stored))
    machine_.SetStoredAttributes(to.hostPath, (stored & kStoredMask) | attr::Archive);
  else
    machine_.ForgetAttributes(to.hostPath);
  return err::Success;
}

ErrorCode HostFileSystem::MoveFile(const std::string& source, const std::string& destination) {
  Machine::Resolved from, to;
  std::string sourceDevice, destinationDevice;
  ErrorCode e = Locate(source, from, &sourceDevice);
  if (e != err::Success) return e;
  if (!sourceDevice.empty()) return err::AccessDenied;
  if (from.missing) return from.missing > 1 ? err::PathNotFound : err::FileNotFound;
  e = Locate(destination, to, &destinationDevice);
  if (e != err::Success) return e;
  if (!destinationDevice.empty()) return err::AccessDenied;
  if (to.missing > 1) return err::PathNotFound;
  if (from.isRoot || to.isRoot) return err::AccessDenied;
  struct stat src {}, dst {};
  // Does not follow links, so a link is moved as itself and its target stays in place.
  if (::lstat(from.hostPath.c_str(), &src) != 0) return FromErrno(errno);
  // Moving a folder moves what it contains, so the lock test covers the whole tree and not just
  // the folder.
  if (machine_.IsLockedTree(from.hostPath)) return err::SharingViolation;
  e = DeleteConflict(from.hostPath);
  if (e != err::Success) return e;
  bool destinationExists = to.missing == 0 && ::lstat(to.hostPath.c_str(), &dst) == 0;
  bool sameObject = destinationExists && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
  // Names are found ignoring case, so moving readme.txt to README.TXT resolves both to the
  // existing readme.txt. The wanted spelling survives only in the destination's text, which is
  // parsed again to take the last name from it.
  if (sameObject && from.hostPath == to.hostPath) {
    // The same name in another letter case: the entry takes the new spelling.
    WinPath written;
    if (ParseWindowsPath(destination, currentDirectory_, written) != err::Success || written.parts.empty())
      return err::Success;
    std::string respelled = to.hostPath.substr(0, to.hostPath.rfind('/') + 1) + written.parts.back();
    if (respelled == from.hostPath) return err::Success;
    to.hostPath = respelled;
    // The new spelling replaces nothing, so the tests for an existing destination must not run.
    destinationExists = false;
  }
  if (destinationExists && !sameObject) {
    // Only a file can replace a file: a folder on either side is refused.
    if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode)) return err::AccessDenied;
    if (machine_.IsLocked(to.hostPath)) return err::SharingViolation;
    uint32_t stored = 0;
    if (machine_.GetStoredAttributes(to.hostPath, stored) && (stored & attr::ReadOnly)) return err::AccessDenied;
    e = DeleteConflict(to.hostPath);
    if (e != err::Success) return e;
  }
  if (::rename(from.hostPath.c_str(), to.hostPath.c_str()) != 0) {
    if (errno != EXDEV) return FromErrno(errno, to.missing > 1);
    // Folders are not copied across file systems, so the caller gets the error for a move between
    // devices.
    if (S_ISDIR(src.st_mode)) return kNotSameDevice;
    // Another file system: copy (which leaves the destination alone when it
    // fails), then delete the source.
    e = CopyFile(source, destination);
    if (e != err::Success) return e;
    if (::unlink(from.hostPath.c_str()) != 0) return FromErrno(errno);
    machine_.ForgetAttributes(from.hostPath);
    return err::Success;
  }
  // Attributes are recorded by host path, so they have to follow the entry to its new one.
  machine_.MoveAttributes(from.hostPath, to.hostPath);
  return err::Success;
}

ErrorCode HostFileSystem::MarkDeleteAtRestart(const std::string& path) {
  // The pending operations live in the machine hive: only an administrator may add to them.
  if (machine_.GetProfile().admin == "no") return err::AccessDenied;
  WinPath parsed;
  ErrorCode e = ParseWindowsPath(path, currentDirectory_, parsed);
  if (e != err::Success) return e;
  for (const auto& part : parsed.parts)
    if (HasWildcard(part)) return err::InvalidName;
  Machine::Resolved r;
  e = machine_.Resolve(parsed, r);
  if (e != err::Success) return e;
  // An existing file is recorded in the spelling it has on the machine, a missing one as the
  // parsed path spells it.
  std::string full = r.missing == 0 ? machine_.ToWindowsPath(r.hostPath) : FormatWindowsPath(parsed);
  return machine_.Registry().Update([&](RegNode& root, bool& changed) {
    RegNode* key = root.Create(SplitKeyPath(Machine::kSessionManagerKey));
    platform::RegValue* value = key->FindValue(Machine::kPendingValue);
    // A value of another type cannot take the lines, so it is replaced by an empty list. The
    // pointer has to be fetched again afterwards, because it was null or belonged to the replaced
    // value.
    if (!value || value->type != platform::RegType::MultiString) {
      key->SetValue(Machine::kPendingValue, platform::RegValue::Multi({}));
      value = key->FindValue(Machine::kPendingValue);
    }
    value->lines.push_back("\\??\\" + full);
    value->lines.push_back("");
    changed = true;
    return err::Success;
  });
}

ErrorCode HostFileSystem::FindFiles(const std::string& pattern, std::vector<FindData>& entries) {
  entries.clear();
  WinPath parsed;
  ErrorCode e = ParseWindowsPath(pattern, currentDirectory_, parsed);
  if (e != err::Success) return e;
  bool trailingSeparator = !pattern.empty() && (pattern.back() == '\\' || pattern.back() == '/');
  if (parsed.parts.empty() || trailingSeparator) return err::FileNotFound;
  // The mask keeps its trailing dots ("*." matches names without extension).
  for (size_t i = 0; i + 1 < parsed.parts.size(); ++i)
    if (HasWildcard(parsed.parts[i])) return err::InvalidName;
  std::string mask = parsed.parts.back();
  size_t cut = pattern.find_last_of("\\/");
  std::string rawMask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  if (rawMask.size() >= 2 && rawMask[1] == ':') rawMask = rawMask.substr(2);
  if (!rawMask.empty()) mask = rawMask;
  parsed.parts.pop_back();
  if (InRedirectedFolder(parsed) && machine_.GetProfile().wow64) RedirectSystemFolder(parsed);
  Machine::Resolved dir;
  e = machine_.Resolve(parsed, dir);
  if (e != err::Success) return e;
  struct stat st {};
  if (dir.missing > 0 || !StatPath(dir.hostPath, st) || !S_ISDIR(st.st_mode)) return err::PathNotFound;

  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.hostPath.c_str())) {
    while (dirent* ent = ::readdir(d)) {
      if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, "..")) continue;
      if (HasWildcard(mask) ? MatchWildcard(mask, ent->d_name) : EqualNoCase(mask, ent->d_name))
        names.push_back(ent->d_name);
    }
    ::closedir(d);
  } else {
    return FromErrno(errno);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    NoCaseLess less;
    if (less(a, b)) return true;
    if (less(b, a)) return false;
    return a < b;
  });
  if (!dir.isRoot && HasWildcard(mask)) {
    for (const char* dots : {".", ".."}) {
      if (MatchWildcard(mask, dots)) entries.push_back({dots, AttributesOf(dir.hostPath, true), 0});
    }
  }
  // One fresh read of the attribute records answers the whole listing.
  uint32_t unused = 0;
  machine_.GetStoredAttributes(dir.hostPath, unused);
  for (const auto& name : names) {
    std::string host = (dir.hostPath == "/" ? "" : dir.hostPath) + "/" + name;
    EntryKind kind = KindOf(host);
    // A link lists as itself (a reparse point); the size is its target's.
    struct stat target {};
    int64_t size = kind.directory                                         ? 0
                   : !kind.link                                           ? static_cast<int64_t>(kind.own.st_size)
                   : StatPath(host, target) ? static_cast<int64_t>(target.st_size)
                                            : 0;
    entries.push_back({name, EntryAttributes(host, kind.directory, kind.link, true), size});
  }
  if (entries.empty()) return err::FileNotFound;
  return err::Success;
}

// Deletes from the inside out and returns 0 or the first error as a number. If a folder holds a, b
// and c and b is locked, then a and c go, b and the folder stay, and the result is
// SharingViolation.
int HostFileSystem::ShellDeleteHost(const std::string& hostPath) {
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) != 0) return static_cast<int>(err::FileNotFound);
  if (machine_.IsLocked(hostPath)) return static_cast<int>(err::SharingViolation);
  if (S_ISDIR(st.st_mode)) {
    int first = 0;
    // The names are collected first, so the folder is not changed while it is being read.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(hostPath.c_str())) {
      while (dirent* ent = ::readdir(d))
        if (strcmp(ent->d_name, ".") && strcmp(ent->d_name, "..")) names.push_back(ent->d_name);
      ::closedir(d);
    }
    for (const auto& name : names) {
      int r = ShellDeleteHost(hostPath + "/" + name);
      if (r && !first) first = r;
    }
    if (first) return first;
    // A file inside that is still open counts as deleted but keeps its name until its last handle
    // closes. The folder is then not empty, and the error comes from here.
    if (::rmdir(hostPath.c_str()) != 0) return static_cast<int>(FromErrno(errno));
    machine_.ForgetAttributes(hostPath);
    return 0;
  }
  // A file, or a link of any kind: removed itself, never followed.
  return static_cast<int>(DeleteHostFile(hostPath));
}

int HostFileSystem::ShellDelete(const std::string& path) {
  // Deletes files (read-only ones too) and whole folders; goes on after a
  // failure and returns the first error. A pattern that matches nothing in an
  // existing folder counts as done.
  WinPath parsed;
  ErrorCode e = ParseWindowsPath(path, currentDirectory_, parsed);
  if (e != err::Success) return static_cast<int>(e);
  // A path without any name is the root of a drive, which is never deleted as a whole.
  if (parsed.parts.empty()) return static_cast<int>(err::AccessDenied);
  std::string mask = parsed.parts.back();
  if (!HasWildcard(mask)) {
    Machine::Resolved r;
    std::string device;
    e = Locate(path, r, &device);
    if (e != err::Success) return static_cast<int>(e);
    if (!device.empty()) return static_cast<int>(err::AccessDenied);
    if (r.missing) return static_cast<int>(r.missing > 1 ? err::PathNotFound : err::FileNotFound);
    return ShellDeleteHost(r.hostPath);
  }
  std::vector<FindData> entries;
  e = FindFiles(path, entries);
  if (e == err::FileNotFound) return 0;
  if (e != err::Success) return static_cast<int>(e);
  // FindFiles returns bare names, so the folder has to be resolved again, with the same
  // redirection, or the names would be looked for in the wrong place.
  parsed.parts.pop_back();
  if (InRedirectedFolder(parsed) && machine_.GetProfile().wow64) RedirectSystemFolder(parsed);
  Machine::Resolved dir;
  machine_.Resolve(parsed, dir);
  int first = 0;
  for (const auto& entry : entries) {
    // Following these would delete the folder itself or its parent.
    if (entry.name == "." || entry.name == "..") continue;
    int r = ShellDeleteHost(dir.hostPath + "/" + entry.name);
    if (r && !first) first = r;
  }
  return first;
}

ErrorCode HostFileSystem::GetKnownFolder(KnownFolder folder, std::string& path) {
  bool wow64 = machine_.GetProfile().wow64;
  switch (folder) {
    case KnownFolder::ProgramFiles: path = wow64 ? "C:\\Program Files (x86)" : "C:\\Program Files"; break;
    case KnownFolder::CommonPrograms: path = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"; break;
    // What a 32-bit process is told on WOW64 too: its accesses are redirected.
    case KnownFolder::System: path = "C:\\Windows\\system32"; break;
    case KnownFolder::CommonDocuments: path = "C:\\Users\\Public\\Documents"; break;
    case KnownFolder::CommonAppData: path = "C:\\ProgramData"; break;
    case KnownFolder::Windows: path = "C:\\Windows"; break;
    // An unknown folder leaves path as the caller had it.
    default: return err::InvalidParameter;
  }
  return err::Success;
}

ErrorCode HostFileSystem::GetTempDirectory(std::string& path) {
  path = "C:\\Users\\User\\AppData\\Local\\Temp\\";
  return err::Success;
}

// Finds a free name by creating the file and closing it again, so the caller gets the name of an
// empty file that already exists. The name is the folder, up to three characters of the prefix, a
// hexadecimal number and ".tmp".
ErrorCode HostFileSystem::CreateTempFile(const std::string& directory, const std::string& prefix, std::string& path) {
  Machine::Resolved r;
  std::string device;
  ErrorCode e = Locate(directory, r, &device);
  if (e != err::Success) return e;
  if (!device.empty()) return kErrorDirectory;
  struct stat st {};
  if (r.missing || !StatPath(r.hostPath, st) || !S_ISDIR(st.st_mode)) return kErrorDirectory;
  std::string base = directory;
  if (base.empty() || (base.back() != '\\' && base.back() != '/')) base += '\\';
  std::string pre = prefix.substr(0, 3);
  // Starts at a place that depends on the process and on a counter, so that successive calls
  // seldom have to try the same names.
  uint32_t start = static_cast<uint32_t>(::getpid() * 7919u + (tempCounter_++) * 131u);
  for (uint32_t i = 0; i < 0xFFFF; ++i) {
    // Keeps the number between 1 and 65535: 65534 gives FFFF, and 65535 wraps round to 1. Four
    // digits fit the buffer easily.
    uint32_t unique = (start + i) % 0xFFFF + 1;
    char hex[8];
    snprintf(hex, sizeof hex, "%X", unique);
    std::string candidate = base + pre + hex + ".tmp";
    std::unique_ptr<IFile> file;
    // CreateNew tests and takes the name in one step, so two programs cannot both get it. Only
    // FileExists leads to another try, since any other error would most likely hit the next name
    // too.
    e = OpenFile(candidate, FileAccess::Write, share::None, FileDisposition::CreateNew, file);
    if (e == err::Success) {
      path = candidate;
      return err::Success;
    }
    if (e != err::FileExists) return e;
  }
  return err::FileExists;
}

ErrorCode HostFileSystem::GetCurrentDirectory(std::string& path) {
  path = currentDirectory_;
  return err::Success;
}

ErrorCode HostFileSystem::FreeDiskBytes(const std::string& folder, uint64_t& freeBytes) {
  // Set before any check, so a failed call leaves 0 and not an old value.
  freeBytes = 0;
  Machine::Resolved r;
  ErrorCode e = Locate(folder, r);
  if (e != err::Success) return e;
  // Windows answers for a folder only; a missing one is PathNotFound.
  struct stat st {};
  if (r.missing || !StatPath(r.hostPath, st)) return err::PathNotFound;
  if (!S_ISDIR(st.st_mode)) return kErrorDirectory;
  struct statvfs fs {};
  if (::statvfs(r.hostPath.c_str(), &fs) != 0) return err::PathNotFound;
  // The blocks an unprivileged user may still take.
  freeBytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
  return err::Success;
}

std::string HostFileSystem::GetVersionString(const std::string& path, const std::string& name) {
  std::vector<std::string> candidates;
  if (path.find_first_of("\\/:") == std::string::npos) {
    // A bare module name is looked for where the loader would find it.
    std::string system, windows;
    GetKnownFolder(KnownFolder::System, system);
    GetKnownFolder(KnownFolder::Windows, windows);
    // The system folder comes first, then the Windows folder, and last the bare name, which is
    // resolved against the current directory. The system path is subject to the WOW64 redirection
    // like any other.
    candidates = {system + "\\" + path, windows + "\\" + path, path};
  } else {
    candidates = {path};
  }
  for (const auto& candidate : candidates) {
    Machine::Resolved r;
    if (ResolveExisting(candidate, r) != err::Success) continue;
    std::string bytes;
    // A candidate that cannot be read is passed over. The first one that can be read decides: if
    // it has no resources or no version resource, the answer is empty and later candidates are not
    // tried.
    if (!ReadWholeFile(r.hostPath, bytes, 256u << 20)) continue;
    auto items = pe::ReadResources(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!items) return {};
    for (const auto& item : *items) {
      if (item.type == pe::RT_VERSION) return pe::ReadVersionString(item.data, name);
    }
    return {};
  }
  return {};
}

}  // namespace vt::host
