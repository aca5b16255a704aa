/*
 * Keeps a simulated Windows machine in one host directory: drives are folders, while registry,
 * file attributes, locks and profile are files that several processes may share. The line files
 * change under a lock file and by an atomic rename, so a reader sees the whole old or the whole
 * new content, and a changed stamp tells it to read again. Resolve turns Windows paths into host
 * paths without regard to letter case, helped by folder listings that count as current while the
 * folder's stamp stays the same. A new machine gets its marker, then its layout, then profile.ini,
 * whose presence makes later constructors skip the creation.
 */
#include "platform/host/machine.h"
#include "platform/host/dotnet_preset.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "platform/common/pe_image.h"

namespace vt::host {

namespace err = platform::err;
using platform::RegType;
using platform::RegValue;

// ---------------------------------------------------------------- helpers

bool ReadWholeFile(const std::string& path, std::string& content, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Cleared only once the file is open: when the open fails, the caller's string keeps what it
  // had.
  content.clear();
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked before the append, so content does not grow past the limit; a file of
    // exactly the limit is accepted. After a failure here content holds the part read so far.
    if (n < 0 || content.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

namespace {

// Together with the process id this makes temporary names differ between threads and between
// processes.
std::atomic<uint64_t> g_temporaryCounter{0};
constexpr const char* kTemporaryInfix = ".tmp.";

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes a folder's entries (a rename in it) to the disk.
void FlushFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Writes a temporary file beside the target and renames it over the target. For "x/profile.ini",
// process 120 and its first write, that is "x/profile.ini.tmp.120.1". It has to be in the same
// folder, since a rename does not cross file systems. On failure the temporary file is removed and
// the old target stays as it was.
bool WriteFileAtomically(const std::string& path, const std::string& content, bool flush) {
  std::string temp = path + kTemporaryInfix + std::to_string(::getpid()) + "." + std::to_string(++g_temporaryCounter);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure; otherwise the loop could go on for ever.
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the name does: after a power cut the
  // name holds the old content or the new one, never an empty file.
  if (ok && flush && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The new content is in place by now, so a folder that cannot be flushed does not turn the
  // result into a failure.
  if (flush) FlushFolder(FolderOf(path));
  return true;
}

// Deletes temporary files of `path` whose writing process is gone. A file of a process that still
// runs may be a write in progress and stays, also when kill is refused for lack of rights: only
// ESRCH proves that the process is gone.
void SweepLeftovers(const std::string& path) {
  std::string folder = FolderOf(path);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string prefix = path.substr(path.rfind('/') + 1) + kTemporaryInfix;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> dead;
  while (dirent* e = ::readdir(dir)) {
    if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    // NAME.tmp.PID.N: a writer that no longer runs cannot finish it.
    char* end = nullptr;
    long pid = strtol(e->d_name + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '.') continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) dead.push_back(folder + "/" + e->d_name);
  }
  ::closedir(dir);
  for (const auto& file : dead) ::unlink(file.c_str());
}

namespace {

// An exclusive lock between processes, held for the life of the object. flock belongs to the open
// file, so closing the descriptor gives it up, also when the process dies. Each object opens the
// file anew: a thread that holds one and makes a second for the same path waits for itself for
// ever. When the file cannot be opened fd stays -1 and nothing is locked, which a caller learns
// only by looking at fd.
struct FileLock {
  int fd = -1;
  explicit FileLock(const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0)
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd >= 0) ::close(fd);
  }
};

// Device and inode tell a replaced file from the old one; size and modification time tell one
// changed in place.
FileStamp StampFrom(const struct stat& st) {
  return {true, uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
          int64_t(st.st_mtim.tv_nsec)};
}

// Follows links. A path that cannot be looked at gives the empty stamp, whose `exists` is not set.
FileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return StampFrom(st);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks at the name itself, so a link whose target is gone still exists here, while IsDirectory
// follows the link.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Makes `path` and the folders above it. Empty when it is a folder at the
// end, else why the first folder that could not be made was not made.
std::string MakeDirectories(const std::string& path) {
  std::string current;
  size_t pos = 0;
  // "/a/b" is tried as "", "/a" and "/a/b"; the empty prefix is skipped.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    current = path.substr(0, next);
    pos = next + 1;
    if (current.empty() || ::mkdir(current.c_str(), 0777) == 0) continue;
    // Kept at once, because the stat in IsDirectory may change errno. A folder that is there
    // already, perhaps made by another process a moment ago, is no failure.
    const int error = errno;
    if (IsDirectory(current)) continue;
    // The folder itself goes without its name; one above it is named.
    const bool last = next == path.size();
    if (error == EEXIST) return last ? "a file of that name is in the way" : current + " is a file, not a folder";
    return (last ? "" : "cannot create " + current + ": ") + strerror(error);
  }
  return {};
}

// lstat makes a link to a folder be unlinked as a link, so nothing outside the tree is entered.
// The names are collected and the folder is closed before the descent, so a deep tree does not
// hold one descriptor per level. Failures are passed over.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(dir)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
      }
      ::closedir(dir);
      for (const auto& n : names) RemoveTree(path + "/" + n);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// Lexically normalised absolute host path.
std::string NormalizeHostPath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char buffer[4096];
    std::string cwd = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
    absolute = cwd + "/" + absolute;
  }
  // Works on the text alone and does not follow links: "/a/./b/../c" becomes "/a/c", and ".." at
  // the root has no effect.
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= absolute.size()) {
    size_t next = absolute.find('/', pos);
    if (next == std::string::npos) next = absolute.size();
    std::string part = absolute.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// With base "/m/app" the path "/m/apple" has 'l' at index 6 and is refused, while "/m/app/x" has a
// slash there and goes on to the comparison. The base "/" already ends in its slash and is exempt
// from that look.
bool IsSameOrBelow(std::string_view path, std::string_view base) {
  if (path.size() < base.size()) return false;
  // The character after the base decides before the names are compared.
  if (path.size() > base.size() && path[base.size()] != '/' && base != "/") return false;
  return EqualNoCase(path.substr(0, base.size()), base);
}

std::string Hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

// `out` changes only when the text is understood. SetProfileSetting relies on this to keep the old
// value on bad input.
bool ParseBool(const std::string& text, bool& out) {
  std::string t = LowerAscii(text);
  if (t == "yes" || t == "true" || t == "1" || t == "on") out = true;
  else if (t == "no" || t == "false" || t == "0" || t == "off") out = false;
  else return false;
  return true;
}

// Base 0 takes decimal, hexadecimal and octal: "0x0409" is 1033 and "010" is 8. A leading minus is
// refused up front because strtoul would wrap it to a large number. `out` is written only on
// success.
bool ParseUnsigned(const std::string& text, uint32_t max, uint32_t& out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  // errno catches a number too large for unsigned long, *end catches text after the number, and
  // max holds the caller's own bound.
  if (errno || *end || v > max) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// `digits` is the least width: 0x409 with 4 gives "0x0409", while 0x10409 keeps its five digits.
// ParseUnsigned reads either form back.
std::string HexId(uint32_t v, int digits) {
  char b[16];
  snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- profile

void Profile::Version(uint32_t& major, uint32_t& minor, uint32_t& build) const {
  // Parts that sscanf cannot read stay 0, so "6.1" gives 6, 1 and 0.
  major = minor = build = 0;
  sscanf(windowsVersion.c_str(), "%u.%u.%u", &major, &minor, &build);
}

// These names and value forms are what the profile file holds, and GetProfile passes them back
// through SetProfileSetting. A setting added here must be accepted there too, else every reading
// of the file reports it as unknown.
std::vector<std::pair<std::string, std::string>> ProfileSettings(const Profile& p) {
  return {
      {"windows_version", p.windowsVersion},
      {"service_pack", std::to_string(p.servicePack)},
      {"product_type", std::to_string(p.productType)},
      {"wow64", p.wow64 ? "yes" : "no"},
      {"admin", p.admin},
      {"desktop_shell", p.desktopShell},
      {"locale", HexId(p.locale, 4)},
      {"ui_language", HexId(p.uiLanguage, 4)},
      {"ansi_code_page", std::to_string(p.ansiCodePage)},
  };
}

// Returns an empty string when the setting was taken, else the message for the user; the profile
// is changed only in the first case. Case and dashes do not matter in names: "Service-Pack" is
// service_pack.
std::string SetProfileSetting(Profile& p, const std::string& rawName, const std::string& value) {
  std::string name = LowerAscii(rawName);
  std::replace(name.begin(), name.end(), '-', '_');
  uint32_t number = 0;
  if (name == "windows_version" || name == "version") {
    uint32_t a = 0, b = 0, c = 0;
    char tail = 0;
    // The %c catches anything after the third number: "10.0.19045x" gives 4 and "10.0" gives 2,
    // and only 3 is accepted.
    int n = sscanf(value.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail);
    // Each part has to fit the 16-bit fields of the version resource that WriteSystemLibraries
    // fills.
    if (n != 3 || a > 0xFFFF || b > 0xFFFF || c > 0xFFFF) return "windows_version must be MAJOR.MINOR.BUILD";
    // Put together from the numbers, so "06.01.7601" is stored as "6.1.7601".
    p.windowsVersion = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
  } else if (name == "service_pack") {
    if (!ParseUnsigned(value, 0xFFFF, number)) return "service_pack must be a number";
    p.servicePack = number;
  } else if (name == "product_type") {
    if (!ParseUnsigned(value, 3, number) || number == 0) return "product_type must be 1, 2 or 3";
    p.productType = number;
  } else if (name == "wow64") {
    if (!ParseBool(value, p.wow64)) return "wow64 must be yes or no";
  } else if (name == "admin") {
    std::string v = LowerAscii(value);
    bool b = false;
    // Other spellings of a truth value become one: "on" and "1" are stored as "yes". A word that
    // ParseBool does not know goes on to the check unchanged.
    if (ParseBool(v, b)) v = b ? "yes" : "no";
    if (v != "yes" && v != "no" && v != "missing" && v != "failed") return "admin must be yes, no, missing or failed";
    p.admin = v;
  } else if (name == "desktop_shell") {
    std::string v = LowerAscii(value);
    bool b = false;
    // A plain "no" is stored as "missing" here, unlike for admin.
    if (ParseBool(v, b)) v = b ? "yes" : "missing";
    if (v != "yes" && v != "missing" && v != "failing") return "desktop_shell must be yes, missing or failing";
    p.desktopShell = v;
  } else if (name == "locale") {
    if (!ParseUnsigned(value, 0xFFFFFFFF, number)) return "locale must be a number (0x0409)";
    p.locale = number;
  } else if (name == "ui_language") {
    if (!ParseUnsigned(value, 0xFFFF, number)) return "ui_language must be a number (0x0409)";
    p.uiLanguage = static_cast<uint16_t>(number);
  } else if (name == "ansi_code_page") {
    if (!ParseUnsigned(value, 0xFFFF, number)) return "ansi_code_page must be a number (1252)";
    p.ansiCodePage = number;
  } else {
    return "unknown setting " + rawName;
  }
  return {};
}

// ---------------------------------------------------------------- line store

LineStore::LineStore(std::string file, std::string lockFile, bool flush)
    : file_(std::move(file)), lockFile_(std::move(lockFile)), flush_(flush) {}

namespace {
// Empty lines are dropped and the last line needs no newline, so "a\n\nb" gives "a" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}
}  // namespace

// The result is a snapshot: later changes put a new vector in the cache and leave the one a caller
// holds untouched, so it can be walked without the mutex.
std::shared_ptr<const std::vector<std::string>> LineStore::Read() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Every change replaces the file by a new one (a new inode), so the same
  // stamp means the same lines: the file is read again only when some
  // process has changed it.
  const FileStamp now = StampOf(file_);
  // The stamp was taken before the file is read. A change in between leaves new lines under an old
  // stamp, which costs one more reading; the other order could keep old lines under a new stamp.
  if (cache_ && now == version_) return cache_;
  std::string text;
  // A file that is not there, or cannot be read, counts as having no lines.
  if (!ReadWholeFile(file_, text)) text.clear();
  cache_ = std::make_shared<const std::vector<std::string>>(SplitLines(text));
  version_ = now;
  return cache_;
}

// Gives the kept lines without a look at the file, so changes by other processes may be missing.
// Use it only where that is acceptable, and Read otherwise.
std::shared_ptr<const std::vector<std::string>> LineStore::Cached() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (cache_) return cache_;
  }
  // Called after the guard is gone, since Read takes the same mutex and std::mutex cannot be taken
  // twice by one thread.
  return Read();
}

void LineStore::SweepLeftovers() {
  std::lock_guard<std::mutex> guard(mutex_);
  FileLock lock(lockFile_);
  if (lock.fd >= 0) host::SweepLeftovers(file_);
}

// Reads, changes and writes the file as one step: the mutex keeps out the threads of this process
// and the lock file keeps out other processes. The lines come from the file and not from the
// cache, so changes of other processes are kept. `change` runs with both held and must not call
// into the same store.
ErrorCode LineStore::Update(const std::function<void(std::vector<std::string>&)>& change) {
  std::lock_guard<std::mutex> guard(mutex_);
  FileLock lock(lockFile_);
  if (lock.fd < 0) return err::AccessDenied;
  host::SweepLeftovers(file_);
  std::string text;
  std::vector<std::string> lines;
  if (ReadWholeFile(file_, text)) lines = SplitLines(text);
  auto before = lines;
  change(lines);
  // Without a difference nothing is written, so the file keeps its stamp and the caches of other
  // processes stay valid.
  if (lines == before) return err::Success;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  // After a failed write the old file, the cache and its stamp still belong together.
  if (!WriteFileAtomically(file_, out, flush_)) return err::WriteFault;
  // The lines just written are the file's: every writer holds the lock, so
  // nothing has replaced the file since.
  cache_ = std::make_shared<const std::vector<std::string>>(std::move(lines));
  version_ = StampOf(file_);
  return err::Success;
}

// ---------------------------------------------------------------- machine

Machine::Machine(const std::string& directory, const Profile& initial, bool withDotNet4) {
  // Opens the machine in `directory`, or creates it when there is no profile.ini. `initial` and
  // `withDotNet4` matter only for a creation; an existing machine keeps its profile.
  if (directory.empty()) throw std::runtime_error("no machine directory");
  if (std::string why = MakeDirectories(NormalizeHostPath(directory)); !why.empty())
    throw std::runtime_error("cannot create the machine directory " + directory + ": " + why);
  // The path without links is the prefix that ToWindowsPath compares with. realpath allocates the
  // result when given no buffer, hence the free.
  char* real = ::realpath(directory.c_str(), nullptr);
  if (!real) throw std::runtime_error("cannot use the machine directory " + directory + ": " + strerror(errno));
  directory_ = real;
  free(real);
  if (!IsDirectory(directory_)) throw std::runtime_error("not a directory: " + directory_);
  registry_ = std::make_unique<RegistryStore>(directory_ + "/registry.reg", directory_ + "/registry.lock");
  // A file's attributes are the file system's metadata, which is not flushed
  // to the disk with every change either (an installation sets them on every
  // folder it makes); the locks are the running programs' own state.
  attributes_ = std::make_unique<LineStore>(directory_ + "/attributes.txt", directory_ + "/attributes.lock", false);
  locks_ = std::make_unique<LineStore>(directory_ + "/locks.txt", directory_ + "/locks.lock", false);
  shellOpens_ = std::make_unique<LineStore>(directory_ + "/shell.txt", directory_ + "/shell.lock", true);

  // Held to the end of the constructor. When two processes start on a new directory together, the
  // second waits here and then finds profile.ini. InstallDotNet4 runs under this lock too, so it
  // must not reach SetProfile or SweepStateLeftovers, which take the same lock file.
  FileLock lock(directory_ + "/machine.lock");
  SweepLeftovers(directory_ + "/profile.ini");
  if (!PathExists(directory_ + "/profile.ini")) {
    // The marker first: whatever a killed creation leaves is known as ours.
    if (!WriteFileAtomically(directory_ + "/" + kMarkerFile, "A machine of vtsetup; vtmachine reset may remove it.\n"))
      throw std::runtime_error("cannot write " + directory_ + "/" + kMarkerFile);
    // The layout comes before profile.ini: a creation killed in between leaves no profile, and the
    // next start does the whole creation again.
    EnsureLayout(initial);
    std::string text;
    for (const auto& [name, value] : ProfileSettings(initial)) text += name + "=" + value + "\n";
    if (!WriteFileAtomically(directory_ + "/profile.ini", text))
      throw std::runtime_error("cannot write " + directory_ + "/profile.ini");
    if (withDotNet4)
      if (std::string error = InstallDotNet4(*this); !error.empty()) throw std::runtime_error(error);
  }
}

Machine::~Machine() {
  // Closing the descriptor gives up the lock.
  if (setupLock_ >= 0) ::close(setupLock_);
}

void Machine::SweepStateLeftovers() {
  registry_->SweepLeftovers();
  attributes_->SweepLeftovers();
  locks_->SweepLeftovers();
  FileLock lock(directory_ + "/machine.lock");
  SweepLeftovers(directory_ + "/profile.ini");
}

namespace {
constexpr const char* kHolderVariable = "VTSETUP_LOCK_HOLDER";
}  // namespace

// Tries for the lock without waiting. Say process 500 gets it: it writes "500" into setup.lock and
// into its environment. A program it starts finds the lock held, reads "500" in both places and
// gets Inherited. A process without that value in its environment gets Busy.
platform::SetupLock Machine::TakeSetupLock() {
  std::lock_guard<std::mutex> guard(setupLockMutex_);
  // A second open would be a separate lock owner, and this process would then find itself in its
  // own way.
  if (setupLock_ >= 0) return platform::SetupLock::Taken;
  const std::string path = directory_ + "/setup.lock";
  // Closed on exec, so a started program does not keep the lock alive after this process has
  // ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // A machine whose folder takes no lock file cannot be set up either; the
  // run goes on and says so where it fails.
  if (fd < 0) return platform::SetupLock::Taken;
  int locked;
  while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked == 0) {
    const std::string id = std::to_string(::getpid());
    // Emptied first, or a shorter id would keep the tail of a longer one: "77" over "1234" would
    // read "7734". The variable is set only when the file really carries the id, since the two are
    // compared.
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, id.data(), id.size(), 0) == ssize_t(id.size()))
      ::setenv(kHolderVariable, id.c_str(), 1);
    setupLock_ = fd;
    return platform::SetupLock::Taken;
  }
  // The file names the holder: a process that holds it, whose programs carry
  // its id in their environment.
  char buffer[32] = {};
  const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
  ::close(fd);
  const char* inherited = ::getenv(kHolderVariable);
  if (got > 0 && inherited && *inherited && std::string(buffer, size_t(got)) == inherited)
    return platform::SetupLock::Inherited;
  return platform::SetupLock::Busy;
}

// Reads the file on each call, so a change by another process shows at once. Without a file the
// defaults of Profile apply; a line that is refused is reported on stderr and leaves its setting
// at the default.
Profile Machine::GetProfile() {
  std::lock_guard<std::mutex> guard(profileMutex_);
  Profile p;
  std::string text;
  if (!ReadWholeFile(directory_ + "/profile.ini", text)) return p;
  for (const auto& line : SplitLines(text)) {
    // Split at the first '=', so a value may hold more of them.
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos) continue;
    std::string error = SetProfileSetting(p, line.substr(0, eq), line.substr(eq + 1));
    if (!error.empty()) fprintf(stderr, "vtsetup: %s/profile.ini: %s\n", directory_.c_str(), error.c_str());
  }
  return p;
}

ErrorCode Machine::SetProfile(const Profile& profile) {
  {
    std::lock_guard<std::mutex> guard(profileMutex_);
    FileLock lock(directory_ + "/machine.lock");
    SweepLeftovers(directory_ + "/profile.ini");
    std::string text;
    for (const auto& [name, value] : ProfileSettings(profile)) text += name + "=" + value + "\n";
    if (!WriteFileAtomically(directory_ + "/profile.ini", text)) return err::WriteFault;
  }
  // Outside the block, so neither the profile mutex nor machine.lock is held while the folders and
  // the registry are brought up to date.
  EnsureLayout(profile);
  return err::Success;
}

// May run any number of times: it makes what is lacking and updates the version values, but
// removes nothing. After a change of wow64 from yes to no the 32-bit folders and keys are
// therefore still there.
void Machine::EnsureLayout(const Profile& profile) {
  const std::string c = directory_ + "/drive_c";
  const char* folders[] = {
      "Windows/System32", "Windows/Temp", "Windows/Fonts", "Program Files",
      "ProgramData/Microsoft/Windows/Start Menu/Programs", "Users/Public/Documents",
      "Users/User/AppData/Local/Temp", "Users/User/AppData/Roaming",
  };
  for (const char* f : folders) MakeDirectories(c + "/" + f);
  if (profile.wow64) {
    MakeDirectories(c + "/Windows/SysWOW64");
    MakeDirectories(c + "/Program Files (x86)");
  }
  MakeDirectories(PipesDirectory());
  WriteSystemLibraries(profile);

  uint32_t major = 0, minor = 0, build = 0;
  profile.Version(major, minor, build);
  registry_->Update([&](RegNode& root, bool& changed) {
    // `changed` is set only for a value that is new or differs. A key that Create has just made
    // has no value yet, so that case is covered too.
    auto set = [&](const std::string& key, const std::string& name, const RegValue& value) {
      RegNode* node = root.Create(SplitKeyPath(key));
      RegValue* old = node->FindValue(name);
      if (!old || old->type != value.type || old->text != value.text || old->number != value.number) {
        node->SetValue(name, value);
        changed = true;
      }
    };
    // For keys that have to exist but get no value here.
    auto key = [&](const std::string& path) {
      if (!root.Find(SplitKeyPath(path))) {
        root.Create(SplitKeyPath(path));
        changed = true;
      }
    };
    key(kSessionManagerKey);
    key("SYSTEM\\CurrentControlSet\\Control\\Lsa");
    // Where programs go, as each view tells it.
    set("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", RegValue::String("C:\\Program Files"));
    set("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion",
        RegValue::String(std::to_string(major) + "." + std::to_string(minor)));
    set("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuild", RegValue::String(std::to_string(build)));
    if (profile.wow64) {
      set("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
          RegValue::String("C:\\Program Files (x86)"));
      set("SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion",
          RegValue::String(std::to_string(major) + "." + std::to_string(minor)));
      set("SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuild",
          RegValue::String(std::to_string(build)));
    }
    return err::Success;
  });
}

void Machine::WriteSystemLibraries(const Profile& profile) {
  // kernel32.dll states the Windows version in its version resource, the way
  // the engine learns the version it logs.
  uint32_t major = 0, minor = 0, build = 0;
  profile.Version(major, minor, build);
  pe::VersionInfo info;
  // "6.1.7601" gives 6, 1, 7601 and 0. SetProfileSetting keeps each part within 16 bits, so the
  // casts lose nothing of a version set through it.
  uint16_t numbers[4] = {static_cast<uint16_t>(major), static_cast<uint16_t>(minor), static_cast<uint16_t>(build), 0};
  std::copy(numbers, numbers + 4, info.fileVersion);
  std::copy(numbers, numbers + 4, info.productVersion);
  info.strings = {{"CompanyName", "Microsoft Corporation"},
                  {"FileDescription", "Windows NT BASE API Client DLL"},
                  {"FileVersion", profile.windowsVersion},
                  {"InternalName", "kernel32"},
                  {"OriginalFilename", "kernel32"},
                  {"ProductName", "Microsoft\xC2\xAE Windows\xC2\xAE Operating System"},
                  {"ProductVersion", profile.windowsVersion}};
  pe::ResourceItem version;
  version.type = pe::RT_VERSION;
  version.id = 1;
  version.language = 0x0409;
  version.data = pe::MakeVersionResource(info);
  auto image = pe::BuildImage({version}, true);
  std::string bytes(image.begin(), image.end());
  std::vector<std::string> folders = {directory_ + "/drive_c/Windows/System32"};
  if (profile.wow64) folders.push_back(directory_ + "/drive_c/Windows/SysWOW64");
  for (const auto& folder : folders) {
    std::string existing;
    std::string path = folder + "/kernel32.dll";
    // A library that already has these bytes is left alone and keeps its inode and times.
    if (ReadWholeFile(path, existing) && existing == bytes) continue;
    WriteFileAtomically(path, bytes, /*flush=*/false);
  }
}

// Finds the host path for a parsed Windows path. `missing` counts the names at the end that do not
// exist. With only Windows there, C:\Windows\new\a.txt gives a path ending in
// drive_c/Windows/new/a.txt and missing 2. A missing name is no error; a missing drive is.
ErrorCode Machine::Resolve(const WinPath& path, Resolved& out) {
  out = Resolved{};
  std::string base;
  // Drive D lies in drive_d of the machine. Drive Z is the host's own root: its base stays empty,
  // so Z:\tmp becomes /tmp.
  if (path.drive != 'Z') base = directory_ + "/drive_" + static_cast<char>(path.drive - 'A' + 'a');
  out.isRoot = path.parts.empty();
  // Most paths are written in the letter case they exist in: one look at the
  // whole path answers those, and one at its folder a new name in an existing
  // folder. (An existing path found so is what the walk below finds too: it
  // takes a name as written whenever that exists.)
  size_t i = 0;
  std::string current = base;
  bool lastMissing = false;  // the last name, as written, is known not to be there
  FileStamp folderStamp;      // with it, the stamp of its folder when that is a real one
  if (!path.parts.empty()) {
    std::string full = base;
    for (const std::string& part : path.parts) full += "/" + part;
    // In a folder whose names this process keeps, and that has not changed
    // since, a name the listing lacks is new: one look at the folder tells
    // so (files written one after another into a folder ask this).
    std::string folder;
    bool folderLooked = false, folderThere = false;  // st holds the look
    struct stat st {};
    // With a single name the folder is the drive itself, which the walk below deals with.
    if (path.parts.size() > 1) {
      folder = full.substr(0, full.size() - path.parts.back().size() - 1);
      if (HasListing(folder)) {
        folderLooked = true;
        folderThere = ::lstat(folder.c_str(), &st) == 0;
        // Only for a real folder: lstat of a link gives the link's own stamp, while the listings
        // are kept under the stamp of the folder it leads to.
        if (folderThere && S_ISDIR(st.st_mode) && ListedAsMissing(folder, path.parts.back(), StampFrom(st))) {
          out.hostPath = full;
          out.missing = 1;
          return err::Success;
        }
      }
    }
    if (::lstat(full.c_str(), &out.own) == 0) {
      out.hostPath = full;
      // Tells the caller that `own` holds the lstat result of the path, which the other ways out
      // do not promise.
      out.looked = true;
      return err::Success;
    }
    // Uses the look taken above when there was one. If the folder exists as written, the walk
    // starts at the last name, which the failed lstat has already shown to be missing in this
    // letter case.
    if (!folder.empty() && (folderLooked ? folderThere : ::lstat(folder.c_str(), &st) == 0)) {
      current = folder;
      i = path.parts.size() - 1;
      lastMissing = true;
      // A real folder's look tells its stamp too: the search for the new
      // name in other letter cases need not look at it again.
      if (S_ISDIR(st.st_mode)) folderStamp = StampFrom(st);
    }
  }
  // i is still 0 when no shortcut has proved the folder, so the drive has to be checked here.
  if (i == 0 && path.drive != 'Z' && !IsDirectory(base)) return err::PathNotFound;
  // Takes one name at a time: first as written, then in another letter case. The first name found
  // neither way ends the walk, as nothing can exist below it.
  for (; i < path.parts.size(); ++i) {
    const std::string& part = path.parts[i];
    if (!lastMissing) {
      std::string candidate = current + "/" + part;
      if (PathExists(candidate)) {
        current = std::move(candidate);
        continue;
      }
    }
    // The default stamp, with `exists` not set, makes FindNoCase look at the folder itself.
    const std::string found = FindNoCase(current, part, lastMissing ? folderStamp : FileStamp{});
    if (found.empty()) break;
    current += "/" + found;
  }
  // The missing names are added as written, so a file created there gets the caller's letter case.
  for (size_t j = i; j < path.parts.size(); ++j) current += "/" + path.parts[j];
  out.missing = path.parts.size() - i;
  out.hostPath = current.empty() ? "/" : current;
  return err::Success;
}

// The names of a host folder by their case-folded keys, kept while the
// folder's modification time stays the same. A folder that some other
// process changes is listed again; a change of this process updates the
// listing in place (NoteNewEntry), so that creating many files in one folder
// does not list it again for each of them. (A name that another process adds
// in the same instant as a change of this one can so go unseen by this
// process until the folder changes again.)
std::string Machine::FindNoCase(const std::string& folder, const std::string& name, const FileStamp& known) {
  const std::string where = folder.empty() ? "/" : folder;
  const std::u16string key = NoCaseKey(name);
  // The first pass may answer from a kept listing. When that names an entry that is gone, the
  // second pass lists the folder anew. If the name vanishes from a listing just made, the search
  // gives up instead of going round again.
  for (int pass = 0; pass < 2; ++pass) {
    // Taken before the folder is listed: a change during the listing leaves an old stamp, and the
    // next search lists it again. A stamp from the caller serves the first pass only, as it may be
    // out of date by the second.
    const FileStamp stamp = pass == 0 && known.exists ? known : StampOf(where);
    if (!stamp.exists) return {};
    std::lock_guard<std::mutex> guard(listingsMutex_);
    auto it = listings_.find(where);
    const bool current = it != listings_.end() && pass == 0 && it->second.stamp == stamp;
    if (!current) {
      // Bounds the memory by dropping every listing at once. This leaves `it` invalid until it is
      // set again below.
      if (listings_.size() >= 1024) listings_.clear();
      Listing listing;
      listing.stamp = stamp;
      DIR* dir = ::opendir(where.c_str());
      if (!dir) return {};
      while (dirent* e = ::readdir(dir)) {
        auto [at, added] = listing.names.emplace(NoCaseKey(e->d_name), e->d_name);
        // Of names that differ only in case the smallest in byte order wins, "Readme" before
        // "readme", so the answer does not depend on the order in which readdir gives them.
        // NoteNewEntry must follow the same rule.
        if (!added && strcmp(e->d_name, at->second.c_str()) < 0) at->second = e->d_name;
      }
      ::closedir(dir);
      it = listings_.insert_or_assign(where, std::move(listing)).first;
    }
    auto found = it->second.names.find(key);
    if (found == it->second.names.end()) return {};
    // A name taken away since the listing is looked for again in a new one.
    if (PathExists(where + (where == "/" ? "" : "/") + found->second)) return found->second;
    if (current) continue;
    return {};
  }
  return {};
}

// Says only that there is a listing, which may be out of date; ListedAsMissing checks the stamp.
bool Machine::HasListing(const std::string& folder) {
  std::lock_guard<std::mutex> guard(listingsMutex_);
  return listings_.count(folder) != 0;
}

// True is proof that no name matches in any letter case as of `stamp`. False means only that the
// listing cannot tell, not that the name exists.
bool Machine::ListedAsMissing(const std::string& folder, const std::string& name, const FileStamp& stamp) {
  const std::u16string key = NoCaseKey(name);
  std::lock_guard<std::mutex> guard(listingsMutex_);
  auto it = listings_.find(folder);
  return it != listings_.end() && it->second.stamp == stamp && it->second.names.count(key) == 0;
}

// To be called after the entry has been made, so that the stamp taken here includes the change. A
// folder without a listing needs nothing, since the first search in it makes one.
void Machine::NoteNewEntry(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return;
  const std::string folder = slash == 0 ? "/" : hostPath.substr(0, slash);
  const std::string name = hostPath.substr(slash + 1);
  std::lock_guard<std::mutex> guard(listingsMutex_);
  auto it = listings_.find(folder);
  if (it == listings_.end()) return;
  const FileStamp stamp = StampOf(folder);
  // Another device or inode means a different folder under the old name, for which the kept names
  // say nothing.
  if (!stamp.exists || stamp.device != it->second.stamp.device || stamp.inode != it->second.stamp.inode) {
    listings_.erase(it);
    return;
  }
  auto [at, added] = it->second.names.emplace(NoCaseKey(name), name);
  if (!added && strcmp(name.c_str(), at->second.c_str()) < 0) at->second = name;
  // With the new stamp the listing counts as current again, and the next search need not read the
  // folder.
  it->second.stamp = stamp;
}

// A path that cannot be parsed returns its error and leaves `out` untouched.
ErrorCode Machine::Resolve(const std::string& windowsPath, const std::string& currentDirectory, Resolved& out) {
  WinPath parsed;
  ErrorCode e = ParseWindowsPath(windowsPath, currentDirectory, parsed);
  if (e != err::Success) return e;
  return Resolve(parsed, out);
}

// The reverse of Resolve by text alone; the path need not exist. With the machine in /m,
// "/m/drive_c/Windows" is on drive C, while "/tmp/x" becomes Z:\tmp\x.
std::string Machine::ToWindowsPath(const std::string& hostPath) {
  std::string path = NormalizeHostPath(hostPath);
  std::string prefix = directory_ + "/drive_";
  // The letter must end the path or be followed by a slash, so a folder named drive_cd is not
  // taken for drive C.
  if (path.compare(0, prefix.size(), prefix) == 0 && path.size() > prefix.size() &&
      std::isalpha(static_cast<unsigned char>(path[prefix.size()])) &&
      (path.size() == prefix.size() + 1 || path[prefix.size() + 1] == '/')) {
    WinPath w;
    w.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[prefix.size()])));
    std::string rest = path.substr(prefix.size() + 1);
    size_t pos = 0;
    while (pos < rest.size()) {
      size_t next = rest.find('/', pos);
      if (next == std::string::npos) next = rest.size();
      if (next > pos) w.parts.push_back(rest.substr(pos, next - pos));
      pos = next + 1;
    }
    return FormatWindowsPath(w);
  }
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

namespace {

// A record is "XXXXXXXX<TAB>host path" with eight hex digits; a line of any
// other form (a sign, blanks or "0x" that strtoul would take, a short
// number) is no record.
bool ParseAttributeRecord(const std::string& line, uint32_t& attributes) {
  if (line.size() <= 9 || line[8] != '\t') return false;
  uint32_t value = 0;
  for (size_t i = 0; i < 8; ++i) {
    const char c = line[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    // Each digit moves the earlier ones up by four bits: "0000002A" gives 2, then 2 * 16 + 10 =
    // 42.
    value = value << 4 | uint32_t(digit);
  }
  attributes = value;
  return true;
}

// The path starts at index 9, after eight digits and the tab, and must match exactly, letter case
// included. A line with the right path but bad digits is passed over and the search goes on.
bool FindAttributes(const std::vector<std::string>& lines, const std::string& hostPath, uint32_t& attributes) {
  for (const auto& line : lines) {
    uint32_t value = 0;
    if (line.size() > 9 && line.compare(9, std::string::npos, hostPath) == 0 && ParseAttributeRecord(line, value)) {
      attributes = value;
      return true;
    }
  }
  return false;
}

}  // namespace

bool Machine::GetStoredAttributes(const std::string& hostPath, uint32_t& attributes) {
  return FindAttributes(*attributes_->Read(), hostPath, attributes);
}

// Does not look at the file once lines are cached, so it may miss what another process has set
// since.
bool Machine::GetCachedAttributes(const std::string& hostPath, uint32_t& attributes) {
  return FindAttributes(*attributes_->Cached(), hostPath, attributes);
}

ErrorCode Machine::SetStoredAttributes(const std::string& hostPath, uint32_t attributes) {
  return attributes_->Update([&](std::vector<std::string>& lines) {
    // Old records of the path go first, leaving one per path. Setting what the last line already
    // says gives equal lines, and Update then writes nothing.
    std::erase_if(lines, [&](const std::string& l) { return l.size() > 9 && l.compare(9, std::string::npos, hostPath) == 0; });
    lines.push_back(Hex8(attributes) + "\t" + hostPath);
  });
}

ErrorCode Machine::ForgetAttributes(const std::string& hostPath) { return Forget(hostPath, attributes_->Read()); }

// Decides by the cached lines, which saves a look at the file but can miss a record that another
// process has added since.
ErrorCode Machine::ForgetStaleAttributes(const std::string& hostPath) {
  return Forget(hostPath, attributes_->Cached());
}

// Drops the records of a path and of what lies below it. The look at `stored` comes first because
// Update takes the lock file and reads the file even when there is nothing to drop.
ErrorCode Machine::Forget(const std::string& hostPath, const std::shared_ptr<const std::vector<std::string>>& stored) {
  bool any = false;
  for (const auto& line : *stored)
    if (line.size() > 9 && IsSameOrBelow(std::string_view(line).substr(9), hostPath)) any = true;
  if (!any) return err::Success;
  // The change itself works on the records as they are now.
  return attributes_->Update([&](std::vector<std::string>& lines) {
    std::erase_if(lines, [&](const std::string& l) { return l.size() > 9 && IsSameOrBelow(l.substr(9), hostPath); });
  });
}

ErrorCode Machine::MoveAttributes(const std::string& from, const std::string& to) {
  // Records at the destination count too: they have to go even when the source has none.
  bool any = false;
  const auto stored = attributes_->Read();
  for (const auto& line : *stored)
    if (line.size() > 9 && (IsSameOrBelow(std::string_view(line).substr(9), from) ||
                            IsSameOrBelow(std::string_view(line).substr(9), to)))
      any = true;
  if (!any) return err::Success;
  // The destination is cleared before the renaming; in the other order the records just moved
  // would be erased with it.
  return attributes_->Update([&](std::vector<std::string>& lines) {
    // Whatever the destination had is replaced.
    std::erase_if(lines, [&](const std::string& l) { return l.size() > 9 && IsSameOrBelow(l.substr(9), to); });
    for (auto& l : lines) {
      // Keeps the digits and the tab and swaps the front of the path. Moving /m/a to /m/b turns
      // the path /m/a/x into /m/b plus what follows index 9 + 4, which is "/x". The length of
      // `from` fits even when the letter case differs, because IsSameOrBelow compares that many
      // bytes.
      if (l.size() > 9 && IsSameOrBelow(l.substr(9), from)) l = l.substr(0, 9) + to + l.substr(9 + from.size());
    }
  });
}

ErrorCode Machine::Lock(const std::string& hostPath) {
  // Lock, Unlock and the queries normalise alike, so different spellings of one path meet in the
  // same record.
  std::string path = NormalizeHostPath(hostPath);
  return locks_->Update([&](std::vector<std::string>& lines) {
    for (const auto& l : lines)
      if (EqualNoCase(l, path)) return;
    lines.push_back(path);
  });
}

ErrorCode Machine::Unlock(const std::string& hostPath) {
  std::string path = NormalizeHostPath(hostPath);
  return locks_->Update([&](std::vector<std::string>& lines) {
    std::erase_if(lines, [&](const std::string& l) { return EqualNoCase(l, path); });
  });
}

std::vector<std::string> Machine::Locks() { return *locks_->Read(); }

ErrorCode Machine::RecordShellOpen(const std::string& way, const std::string& target) {
  return shellOpens_->Update([&](std::vector<std::string>& lines) { lines.push_back(way + "\t" + target); });
}

std::vector<std::string> Machine::ShellOpens() { return *shellOpens_->Read(); }

bool Machine::IsLocked(const std::string& hostPath) {
  std::string path = NormalizeHostPath(hostPath);
  const auto locks = locks_->Read();
  for (const auto& l : *locks)
    if (EqualNoCase(l, path)) return true;
  return false;
}

// The lock is the path and hostPath the base: a lock on /m/a/x makes the tree /m/a locked, but not
// /m/a/x/y.
bool Machine::IsLockedTree(const std::string& hostPath) {
  std::string path = NormalizeHostPath(hostPath);
  const auto locks = locks_->Read();
  for (const auto& l : *locks)
    if (IsSameOrBelow(l, path)) return true;
  return false;
}

std::string Machine::PipeSocketName(const std::string& name) {
  // Pipe names ignore letter case and may hold backslashes: fold and escape
  // them into one file name.
  std::string out;
  for (unsigned char c : LowerAscii(UpperCase(name))) {
    // The percent sign is not in this set and is escaped itself, so an escape cannot be confused
    // with the same characters in a name. "app\1" becomes "app%5C1".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two digits and the final zero; c is unsigned, so a byte above
      // 0x7F does not grow to eight digits.
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// Does what a restart of Windows does to the machine: the locks vanish, then the pending renames
// and deletions run in their order. Each gives one line of the report, and a failed one does not
// stop those after it.
std::vector<std::string> Machine::Restart() {
  std::vector<std::string> report;
  locks_->Update([](std::vector<std::string>& lines) { lines.clear(); });
  std::vector<std::string> operations;
  registry_->Update([&](RegNode& root, bool& changed) {
    RegNode* key = root.Find(SplitKeyPath(kSessionManagerKey));
    if (!key) return err::Success;
    if (RegValue* v = key->FindValue(kPendingValue)) {
      if (v->type == RegType::MultiString) operations = v->lines;
      // Taken out of the registry before the work starts, so a list runs once, whatever becomes of
      // its operations. A value of another type is removed without being run.
      key->DeleteValue(kPendingValue);
      changed = true;
    }
    return err::Success;
  });
  // Strips the leading '!' and resolves the rest. ok means that the whole path exists.
  auto hostOf = [&](std::string path, bool& ok) {
    if (!path.empty() && path[0] == '!') path = path.substr(1);
    Resolved r;
    ok = Resolve(path, "C:\\", r) == err::Success && r.missing == 0;
    return r.hostPath;
  };
  // The list holds pairs of source and target; a source left over at the end without a target is
  // ignored.
  for (size_t i = 0; i + 1 < operations.size(); i += 2) {
    const std::string& source = operations[i];
    const std::string& target = operations[i + 1];
    bool ok = false;
    std::string from = hostOf(source, ok);
    if (!ok) {
      report.push_back("missing " + source);
      continue;
    }
    // An empty target stands for deletion. rmdir takes only an empty folder, so one with content
    // is reported as not deleted.
    if (target.empty()) {
      int rc = IsDirectory(from) ? ::rmdir(from.c_str()) : ::unlink(from.c_str());
      if (rc == 0) ForgetAttributes(from);
      report.push_back((rc == 0 ? "deleted " : "cannot delete ") + source);
    } else {
      bool targetOk = false;
      std::string to = hostOf(target, targetOk);
      // A '!' before the target allows an existing file there to be replaced; without it an
      // existing target stops the move.
      bool replace = target[0] == '!';
      if (targetOk && !replace) {
        report.push_back("cannot move " + source + " (target exists)");
        continue;
      }
      if (!targetOk) {
        std::string t = replace ? target.substr(1) : target;
        Resolved r;
        // Only the last name of the target may be missing, because rename does not make folders.
        if (Resolve(t, "C:\\", r) != err::Success || r.missing > 1) {
          report.push_back("cannot move " + source);
          continue;
        }
        to = r.hostPath;
      }
      int rc = ::rename(from.c_str(), to.c_str());
      // The attribute records follow only a rename that took place.
      if (rc == 0) MoveAttributes(from, to);
      report.push_back((rc == 0 ? "moved " : "cannot move ") + source + " to " + target);
    }
  }
  return report;
}

bool Machine::Exists(const std::string& directory) {
  return PathExists(NormalizeHostPath(directory) + "/profile.ini");
}

// The marker is written before everything else, so this is also true for a creation that was cut
// short, where Exists is still false.
bool Machine::IsMachine(const std::string& directory) {
  return PathExists(NormalizeHostPath(directory) + "/" + kMarkerFile);
}

namespace {

// Whether an entry of a machine directory is one the machine makes.
bool IsMachineEntry(const std::string& name) {
  // Reset removes only what is recognised here, so a new state file of the machine has to be added
  // to this list.
  static const char* const kFiles[] = {Machine::kMarkerFile, "profile.ini", "registry.reg", "attributes.txt",
                                       "locks.txt", "shell.txt", "pipes"};
  for (const char* file : kFiles)
    if (name == file) return true;
  // Needs something before the ending: a file named just ".lock" is not the machine's.
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) return true;
  if (name.find(kTemporaryInfix) != std::string::npos) return true;
  // drive_c, drive_d, ...: one folder per drive letter.
  return name.size() == 7 && name.compare(0, 6, "drive_") == 0 && name[6] >= 'a' && name[6] <= 'z';
}

}  // namespace

// Removes the machine's entries and creates a new machine in their place, returning the names
// removed. A folder with content but no marker is refused before anything is touched; an empty or
// missing one is simply set up.
std::vector<std::string> Machine::Reset(const std::string& directory, const Profile& profile) {
  std::string dir = NormalizeHostPath(directory);
  std::vector<std::string> removed;
  if (IsDirectory(dir)) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    if (!names.empty() && !IsMachine(dir))
      throw std::runtime_error(dir + " holds no machine made by vtsetup (no " + kMarkerFile +
                               "); not removing anything");
    // Only the machine's own entries go; anything else put there stays.
    for (const auto& name : names) {
      // The marker goes last: a reset that is killed halfway leaves a folder that still counts as
      // a machine, and the next reset can finish the work.
      if (name == kMarkerFile || !IsMachineEntry(name)) continue;
      RemoveTree(dir + "/" + name);
      removed.push_back(name);
    }
    ::unlink((dir + "/" + kMarkerFile).c_str());
    removed.push_back(kMarkerFile);
  }
  // profile.ini is gone by now, so the constructor takes the way of a creation with the given
  // profile.
  Machine fresh(dir, profile);
  return removed;
}

}  // namespace vt::host
