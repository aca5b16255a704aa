#include "base/file_operations.h"
#include "base/error_words.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::base {

namespace {

using platform::ErrorCode;
namespace err = platform::err;

bool IsDelimiter(char c) { return c == '\\' || c == ':'; }

// The index just behind the last path or drive delimiter (0 when none).
size_t NameStart(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsDelimiter(path[i - 1])) return i;
  }
  return 0;
}

// The attributes with the directory bit tested; a trailing backslash is
// dropped first, except for a drive root, so that "C:\dir\" reads like "C:\dir".
uint32_t AttributesOf(const std::string& path) {
  std::string p = path;
  if (p.size() > 1 && p.back() == '\\' && p[p.size() - 2] != ':') p.pop_back();
  if (p.empty()) return platform::attr::Invalid;
  return platform::Files().GetAttributes(p);
}

// Deletes one file with the plain call, then with the shell.
bool DeleteOneFile(const std::string& path) {
  if (platform::Files().DeleteFile(path) == err::Success) return true;
  return ShellFileOperation(shellop::Delete, path, std::string());
}

// The deferral of deletions to the next restart (TDeferredDeletions).
struct DeferralState {
  std::mutex lock;
  int active = 0;
  bool restartRequired = false;
  std::vector<std::string> marked;
};
DeferralState& Deferral() {
  static DeferralState state;
  return state;
}

bool Deferring() {
  std::lock_guard<std::mutex> guard(Deferral().lock);
  return Deferral().active > 0;
}

bool MarkedForRestart(const std::string& path) {
  const std::string p = ExcludeTrailingBackslash(path);
  std::lock_guard<std::mutex> guard(Deferral().lock);
  for (const std::string& marked : Deferral().marked)
    if (SameText(marked, p)) return true;
  return false;
}

// Marks what cannot go now for deletion at the next restart.
bool DeferDeletion(const std::string& path) {
  const std::string p = ExcludeTrailingBackslash(path);
  if (platform::Files().MarkDeleteAtRestart(p) != err::Success) return false;
  base::Log(base::level::Note, "MarkForDeleting at restart: " + p);
  std::lock_guard<std::mutex> guard(Deferral().lock);
  Deferral().marked.push_back(p);
  Deferral().restartRequired = true;
  return true;
}

// A folder whose every entry is marked for deletion at the restart goes
// after them.
bool HoldsOnlyDeferred(const std::string& dir) {
  std::vector<std::string> entries;
  ListDirectory(dir, entries, listkind::All, true);
  for (const std::string& entry : entries)
    if (!MarkedForRestart(entry)) return false;
  return true;
}

void AddDeleteError(const std::string& path, std::vector<std::string>& errors) {
  std::string text = "Cannot delete " + path;
  base::Log(base::level::Value, text);
  errors.push_back(std::move(text));
}

bool DeletePathImpl(const std::string& path, std::vector<std::string>& errors) {
  const size_t mark = errors.size();
  bool done = false;
  if (path.empty()) {
    done = false;
  } else if (HasWildcards(path)) {
    done = ShellFileOperation(shellop::Delete, path, std::string());
  } else {
    const uint32_t attributes = AttributesOf(path);
    if (attributes == platform::attr::Invalid) {
      done = true;  // nothing of that name: nothing to do
    } else if (attributes & platform::attr::ReparsePoint) {
      // A junction or symbolic link goes as a link: what it points at may lie
      // outside the tree being deleted and is never listed through it.
      done = platform::Files().DeleteLink(ExcludeTrailingBackslash(path)) == err::Success;
    } else if ((attributes & platform::attr::Directory) == 0) {
      done = DeleteOneFile(path) || (Deferring() && (MarkedForRestart(path) || DeferDeletion(path)));
    } else {
      std::vector<std::string> files;
      ListDirectory(path, files, listkind::Files, true);
      for (const std::string& file : files) {
        if (!DeleteOneFile(file)) AddDeleteError(file, errors);
      }
      // The second pass also retries the files that failed above.
      std::vector<std::string> entries;
      ListDirectory(path, entries, listkind::All, true);
      for (const std::string& entry : entries) DeletePathImpl(entry, errors);
      const std::string dir = ExcludeTrailingBackslash(path);
      done = platform::Files().RemoveDirectory(dir) == err::Success ||
             (Deferring() && HoldsOnlyDeferred(dir) && (MarkedForRestart(dir) || DeferDeletion(dir))) ||
             ShellFileOperation(shellop::Delete, dir, std::string());
    }
  }
  if (done) {
    errors.resize(mark);
  } else {
    AddDeleteError(path, errors);
  }
  return done;
}

void CreateChainLevel(const std::string& path) {
  if (DirectoryExists(path)) return;
  const std::string dir = ExcludeTrailingBackslash(path);
  const std::string parent = ExtractFilePath(dir);
  if (dir == parent) return;  // a drive root
  CreateChainLevel(parent);
  auto& files = platform::Files();
  if (files.CreateDirectory(dir) != err::Success) {
    base::ReportError("Cannot create " + path);
    return;
  }
  const uint32_t attributes = files.GetAttributes(dir);
  if (attributes != platform::attr::Invalid) {
    files.SetAttributes(dir, attributes | platform::attr::NotContentIndexed);
  }
}

[[noreturn]] void RaiseFileError(ErrorCode code, const std::string& what) {
  throw platform::SystemError(code, what);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the first name below the root of a path begins: past "C:\",
// "\\server\share\", "\\?\C:\" or "\\?\UNC\server\share\"; 0 for a
// relative path.
size_t RootLength(const std::string& path) {
  size_t at = 0;
  if (path.compare(0, 4, "\\\\?\\") == 0) {
    at = 4;
    if (path.size() >= at + 4 && (path[at] == 'U' || path[at] == 'u') && (path[at + 1] == 'N' || path[at + 1] == 'n') &&
        (path[at + 2] == 'C' || path[at + 2] == 'c') && path[at + 3] == '\\') {
      at += 4;
      for (int names = 0; names < 2 && at < path.size(); ++names) {
        while (at < path.size() && !IsSeparator(path[at])) ++at;
        if (at < path.size()) ++at;
      }
      return at;
    }
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    at = 2;
    for (int names = 0; names < 2 && at < path.size(); ++names) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  if (path.size() >= at + 2 && path[at + 1] == ':') {
    at += 2;
    if (at < path.size() && IsSeparator(path[at])) ++at;
    return at;
  }
  if (at < path.size() && IsSeparator(path[at])) ++at;
  return at;
}

std::string SystemErrorText(ErrorCode code) { return platform::System().ErrorText(code); }

}  // namespace

LinkRefused::LinkRefused(const std::string& path, const std::string& link)
    : platform::SystemError(err::AccessDenied,
                            "Cannot create " + path + " - " + link +
                                " is a link (a junction or symbolic link), and the setup does not write through links"),
      Link(link) {}

std::string FindLinkOnTheWay(const std::string& path) {
  auto& files = platform::Files();
  size_t at = RootLength(path);
  while (at < path.size()) {
    size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > at) {
      const std::string entry = path.substr(0, end);
      const uint32_t attributes = files.GetAttributes(entry);
      if (attributes == platform::attr::Invalid) return std::string();
      if (attributes & platform::attr::ReparsePoint) return entry;
    }
    at = end + 1;
  }
  return std::string();
}

void GuardFileDestination(const std::string& path) {
  const std::string link = FindLinkOnTheWay(ExcludeTrailingBackslash(ExtractFilePath(path)));
  if (!link.empty()) throw LinkRefused(path, link);
  auto& files = platform::Files();
  const uint32_t attributes = files.GetAttributes(path);
  if (attributes == platform::attr::Invalid) return;
  if (attributes & platform::attr::ReparsePoint) {
    const ErrorCode code = files.DeleteLink(path);
    if (code != err::Success) {
      RaiseFileError(code, "Cannot remove the link " + path + " - " + SystemErrorText(code));
    }
    base::ReportError("Removed the link " + path +
                      " (a junction or symbolic link): the setup does not write through links; what it pointed at "
                      "stays as it was");
    return;
  }
  if (attributes & platform::attr::Directory) return;
  uint32_t names = 0;
  if (files.GetLinkCount(path, names) != err::Success || names <= 1) return;
  const ErrorCode code = files.DeleteFile(path);
  if (code != err::Success) {
    RaiseFileError(code, "Cannot remove the hard link " + path + " - " + SystemErrorText(code));
  }
  base::ReportError("Removed the hard link " + path + " (one of " + std::to_string(names) +
                    " names of one file): the setup does not write into another file; the other names keep their "
                    "content");
}

std::unique_ptr<platform::IFile> CreateOwnFile(const std::string& path, uint32_t shareMode) {
  GuardFileDestination(path);
  auto& files = platform::Files();
  auto refuse = [&](ErrorCode code) {
    RaiseFileError(code, "Cannot create file \"" + path + "\". " + SystemErrorText(code));
  };
  const uint32_t attributes = files.GetAttributes(path);
  if (attributes != platform::attr::Invalid) {
    if (attributes & platform::attr::Directory) refuse(err::AccessDenied);
    // The file is made anew rather than opened: whatever takes its name
    // between these two steps makes the creation fail instead of being
    // written through.
    const ErrorCode code = files.DeleteFile(path);
    if (code != err::Success && code != err::FileNotFound) refuse(code);
  }
  std::unique_ptr<platform::IFile> file;
  const ErrorCode code =
      files.OpenFile(path, platform::FileAccess::Write, shareMode, platform::FileDisposition::CreateNew, file);
  if (code != err::Success || !file) refuse(code != err::Success ? code : err::InvalidHandle);
  // A folder on the way replaced by a link while the file was made: nothing
  // is written into what it led to.
  const std::string link = FindLinkOnTheWay(ExcludeTrailingBackslash(ExtractFilePath(path)));
  if (!link.empty()) {
    file.reset();
    throw LinkRefused(path, link);
  }
  return file;
}

std::string IncludeTrailingBackslash(const std::string& path) {
  if (!path.empty() && path.back() == '\\') return path;
  return path + "\\";
}

std::string ExcludeTrailingBackslash(const std::string& path) {
  if (!path.empty() && path.back() == '\\') return path.substr(0, path.size() - 1);
  return path;
}

std::string ExtractFilePath(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string ExtractFileName(const std::string& path) { return path.substr(NameStart(path)); }

bool DirectoryExists(const std::string& path) {
  const uint32_t attributes = AttributesOf(path);
  return attributes != platform::attr::Invalid && (attributes & platform::attr::Directory) != 0;
}

bool FileExists(const std::string& path) {
  const uint32_t attributes = AttributesOf(path);
  return attributes != platform::attr::Invalid && (attributes & platform::attr::Directory) == 0;
}

void CreateDirectoryChain(const std::string& path) {
  const std::string link = FindLinkOnTheWay(ExcludeTrailingBackslash(path));
  if (!link.empty()) {
    base::ReportError(LinkRefused(path, link).what());
    return;
  }
  CreateChainLevel(path);
}

void EnsureDirectory(const std::string& path) {
  if (!DirectoryExists(path)) CreateDirectoryChain(path);
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  CreateDirectoryChain(ExtractFilePath(path));
  std::unique_ptr<platform::IFile> file;
  platform::ErrorCode error = platform::err::Success;
  try {
    file = CreateOwnFile(path, platform::share::Read);
  } catch (const LinkRefused&) {
    throw;
  } catch (const platform::SystemError& e) {
    error = e.code();
  }
  if (error == platform::err::Success && file) {
    uint32_t done = 0;
    error = file->Write(content.data(), static_cast<uint32_t>(content.size()), done);
    if (error == platform::err::Success && done != content.size()) error = platform::err::WriteFault;
  }
  if (error != platform::err::Success) throw platform::SystemError(error, "Cannot write " + path);
}

bool CopyOneFile(const std::string& source, const std::string& destination) {
  try {
    GuardFileDestination(destination);
  } catch (const std::exception& e) {
    base::ReportError(e.what());
    return false;
  }
  const ErrorCode code = platform::Files().CopyFile(source, destination);
  if (code == err::Success) return true;
  base::ReportError("Cannot copy files from " + source + " to " + destination + " error code " +
                     ErrorCodeWords(code));
  return false;
}

bool MoveOneFile(const std::string& source, const std::string& destination) {
  const ErrorCode code = platform::Files().MoveFile(source, destination);
  if (code == err::Success) return true;
  base::ReportError("Cannot move files from " + source + " to " + destination + " error code " +
                     ErrorCodeWords(code));
  return false;
}

bool CopyFileRange(const std::string& source, const std::string& destination, int32_t length,
                   int32_t offset) {
  if (length < 0 || offset < 0) {
    RaiseFileError(err::InvalidParameter, "Invalid range for copying " + source);
  }
  auto& files = platform::Files();
  std::unique_ptr<platform::IFile> in;
  ErrorCode code = files.OpenFile(source, platform::FileAccess::Read, platform::share::All,
                                  platform::FileDisposition::OpenExisting, in);
  if (code != err::Success) RaiseFileError(code, "Cannot open file \"" + source + "\"");
  std::unique_ptr<platform::IFile> out;
  try {
    out = CreateOwnFile(destination, platform::share::Read);
  } catch (const LinkRefused&) {
    throw;
  } catch (const platform::SystemError& e) {
    RaiseFileError(e.code(), "Cannot create file \"" + destination + "\"");
  }
  code = in->Seek(offset, platform::SeekOrigin::Begin);
  if (code != err::Success) RaiseFileError(code, "Stream read error");

  std::vector<uint8_t> buffer(length < static_cast<int32_t>(CopyBufferSize)
                                  ? static_cast<size_t>(length)
                                  : CopyBufferSize);
  uint32_t remaining = static_cast<uint32_t>(length);
  while (remaining > 0) {
    const uint32_t chunk = remaining >= CopyBufferSize ? CopyBufferSize : remaining;
    uint32_t done = 0;
    code = in->Read(buffer.data(), chunk, done);
    if (code != err::Success || done != chunk) {
      RaiseFileError(code != err::Success ? code : err::HandleEof, "Stream read error");
    }
    code = out->Write(buffer.data(), chunk, done);
    if (code != err::Success || done != chunk) {
      RaiseFileError(code != err::Success ? code : err::WriteFault, "Stream write error");
    }
    remaining -= chunk;
  }
  return true;
}

bool ShellFileOperation(uint32_t operation, const std::string& source,
                        const std::string& destination) {
  int result = 0;
  try {
    if (operation == shellop::Delete) {
      result = platform::Files().ShellDelete(source);
    } else {
      // Only the delete is offered by the platform; the others never run.
      result = static_cast<int>(err::CallNotImplemented);
    }
  } catch (const std::exception& e) {
    base::Log(base::level::Value, std::string("SHFileOperation failed - ") + e.what());
    return false;
  }
  if (result != 0) {
    base::Log(base::level::Value, "SHFileOperation failed - " + ErrorCodeWords(static_cast<uint32_t>(result)));
    return false;
  }
  return true;
}

void DeletePath(const std::string& path, std::vector<std::string>& errors) {
  DeletePathImpl(path, errors);
}

void DeletePathReporting(const std::string& path) {
  std::vector<std::string> errors;
  DeletePath(path, errors);
  for (const std::string& text : errors) base::ReportError(text);
}

void DeleteDirectory(const std::string& path) {
  if (DirectoryExists(path)) DeletePathReporting(ExcludeTrailingBackslash(path));
}

void DeleteDirectoryIfEmpty(const std::string& path) {
  if (IsDirectoryEmpty(path)) DeleteDirectory(path);
}

bool IsDirectoryEmpty(const std::string& path) {
  std::vector<std::string> entries;
  ListDirectory(path, entries, listkind::All, false);
  return entries.empty();
}

void ListDirectory(const std::string& pathOrPattern, std::vector<std::string>& list,
                   TListKinds kinds, bool fullPaths) {
  std::string pattern;
  std::string prefix;
  if (DirectoryExists(pathOrPattern)) {
    prefix = IncludeTrailingBackslash(pathOrPattern);
    pattern = prefix + "*";
  } else {
    pattern = pathOrPattern;
    prefix = ExtractFilePath(pathOrPattern);
  }
  std::vector<platform::FindData> found;
  if (platform::Files().FindFiles(pattern, found) != err::Success) return;
  const size_t insertAt = list.size();
  for (const platform::FindData& entry : found) {
    if (entry.name == "." || entry.name == "..") continue;
    const bool isDirectory = (entry.attributes & platform::attr::Directory) != 0;
    if ((kinds & (isDirectory ? listkind::Directories : listkind::Files)) == 0) continue;
    std::string item = fullPaths ? prefix + entry.name : entry.name;
    if (isDirectory) {
      list.push_back(std::move(item));
    } else {
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(item));
    }
  }
}

void MarkForDeleting(const std::string& path) { platform::Files().MarkDeleteAtRestart(path); }

TDeferredDeletions::TDeferredDeletions() {
  std::lock_guard<std::mutex> guard(Deferral().lock);
  ++Deferral().active;
}

TDeferredDeletions::~TDeferredDeletions() {
  std::lock_guard<std::mutex> guard(Deferral().lock);
  --Deferral().active;
}

bool DeletionDeferred(const std::string& path) { return MarkedForRestart(path); }

void CancelDeletionsAtRestart(const std::vector<std::string>& folders) {
  static const char* const kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  static const char* const kPending = "PendingFileRenameOperations";
  auto& registry = platform::Registry();
  std::unique_ptr<platform::IRegKey> key;
  if (registry.OpenKey(kSessionManager, platform::RegAccess::ReadWrite, platform::RegView::Default, key) !=
          err::Success ||
      !key)
    return;
  platform::RegValue value;
  if (key->QueryValue(kPending, value) != err::Success || value.type != platform::RegType::MultiString) return;
  auto below = [&](std::string path) {
    if (path.compare(0, 4, "\\??\\") == 0) path.erase(0, 4);
    for (const std::string& folder : folders) {
      if (folder.size() <= 3) continue;  // never a whole drive
      const std::string dir = ExcludeTrailingBackslash(folder);
      if (SameText(path, dir) ||
          (path.size() > dir.size() && path[dir.size()] == '\\' && SameText(path.substr(0, dir.size()), dir)))
        return true;
    }
    return false;
  };
  // Pairs of source and target; an empty target is a deletion.
  std::vector<std::string> kept;
  bool changed = false;
  for (size_t i = 0; i + 1 < value.lines.size(); i += 2) {
    if (value.lines[i + 1].empty() && below(value.lines[i])) {
      Log(level::Note, "Deletion at restart taken back: " + value.lines[i]);
      changed = true;
      continue;
    }
    kept.push_back(value.lines[i]);
    kept.push_back(value.lines[i + 1]);
  }
  if (value.lines.size() % 2 != 0) kept.push_back(value.lines.back());
  if (!changed) return;
  const ErrorCode code = kept.empty() ? key->DeleteValue(kPending)
                                      : key->SetValue(kPending, platform::RegValue::Multi(kept));
  if (code != err::Success) Log(level::Value, "Cannot change the deletions at restart - " + std::to_string(code));
}

bool RestartRequired() {
  std::lock_guard<std::mutex> guard(Deferral().lock);
  return Deferral().restartRequired;
}

bool HasWildcards(const std::string& path) {
  return path.find_first_of("*?") != std::string::npos;
}

std::string CombinePath(const std::string& dir, const std::string& name) {
  const std::string tail = (!name.empty() && name.front() == '\\') ? name.substr(1) : name;
  return IncludeTrailingBackslash(dir) + tail;
}

std::string FileNameWithoutExtension(const std::string& path) {
  std::string name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string StripBaseAndFirstComponent(const std::string& path, const std::string& base) {
  // Characters are counted as the system counts them (UTF-16 units), so a
  // base that is not a byte-exact prefix of the path still cuts where it would.
  auto unitsOf = [](unsigned char lead) -> size_t { return lead >= 0xF0 ? 2 : 1; };
  auto lengthOf = [](unsigned char lead) -> size_t {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  };
  size_t units = 0;
  for (size_t i = 0; i < base.size(); i += lengthOf(base[i])) units += unitsOf(base[i]);
  size_t cut = 0;
  while (units > 0 && cut < path.size()) {
    const size_t u = unitsOf(path[cut]);
    units = u > units ? 0 : units - u;
    cut += lengthOf(path[cut]);
  }
  std::string rest = cut < path.size() ? path.substr(cut) : std::string();
  const size_t slash = rest.find('\\');
  if (slash != std::string::npos) rest.erase(0, slash + 1);
  return rest;
}

std::string GetKnownFolder(platform::KnownFolder folder) {
  std::string path;
  if (platform::Files().GetKnownFolder(folder, path) != err::Success) return std::string();
  const size_t nul = path.find('\0');
  if (nul != std::string::npos) path.erase(nul);
  return path;
}

std::string GetTempDirectory() {
  std::string path;
  if (platform::Files().GetTempDirectory(path) != err::Success) return std::string();
  return path;
}

std::string GetTempFileName() {
  std::string path;
  if (platform::Files().CreateTempFile(GetTempDirectory(), "VT", path) != err::Success) {
    return std::string();
  }
  return path;
}

std::string GetProductVersion(const std::string& path) {
  return platform::Files().GetVersionString(path, "ProductVersion");
}

std::string GetFileDescription(const std::string& path) {
  return platform::Files().GetVersionString(path, "FileDescription");
}

}  // namespace vt::base
