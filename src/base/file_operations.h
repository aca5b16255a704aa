// The program's file-system layer: directory chains, single-file copy and
// move, byte ranges, deletion of files, wildcard groups and whole trees with
// the failures collected, delete-at-restart, listings, known folders,
// temporary names, path helpers and version resource strings.
//
// Every operation is a free function over Windows paths (UTF-8) and keeps no
// state. Failures are logged or reported through the trace log; only
// CopyFileRange lets an error escape as an exception.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vt::base {

// The shell's file-operation codes (FO_*). Only the delete is used.
namespace shellop {
constexpr uint32_t Move = 1;
constexpr uint32_t Copy = 2;
constexpr uint32_t Delete = 3;
constexpr uint32_t Rename = 4;
}  // namespace shellop

// Which entries a listing takes.
using TListKinds = uint8_t;
namespace listkind {
constexpr TListKinds Files = 1;
constexpr TListKinds Directories = 2;
constexpr TListKinds All = Files | Directories;
}  // namespace listkind

// Size of the buffer CopyFileRange copies through.
constexpr uint32_t CopyBufferSize = 1048576;

// ---- writing never through a link ----
//
// The setup runs elevated and writes below folders that every user can write
// (the demos folder under the common documents). A junction or symbolic link
// planted on such a folder, or a link at a file's name, must never carry a
// write elsewhere: every file the setup writes goes through the calls below.

// The first existing entry of `path` (the drive or share root excluded, the
// path itself included) that is a junction or symbolic link; empty when
// there is none. Entries past the first missing one are not looked at: the
// setup makes them itself.
std::string FindLinkOnTheWay(const std::string& path);

// Raised when a write would pass through a folder link. `Link` is that folder.
class LinkRefused : public platform::SystemError {
 public:
  LinkRefused(const std::string& path, const std::string& link);
  const std::string Link;
};

// Makes sure that writing the file `path` reaches that file and no other:
// raises LinkRefused when a folder on the way is a link; a link at the name
// itself is taken away as a link (a symbolic link or junction is removed, a
// file with other names loses this one; what they stood for stays as it
// was) and reported, so that the write makes a file of its own. A plain
// file stays. Raises platform::SystemError when a link cannot be taken away.
void GuardFileDestination(const std::string& path);

// Opens `path` for writing as a new file of its own (GuardFileDestination,
// then an existing file is deleted and the file made anew, never through a
// link planted meanwhile). Raises LinkRefused, or platform::SystemError
// "Cannot create file ..." with the error.
std::unique_ptr<platform::IFile> CreateOwnFile(const std::string& path, uint32_t shareMode);

// Creates every missing directory of the chain; each directory made here gets
// the not-content-indexed attribute. Failures are reported ("Cannot create "),
// a chain that passes through a link too: nothing is made below a link.
void CreateDirectoryChain(const std::string& path);
// Writes `content` as the whole file (made or emptied, its folder chain made
// first; others may read it meanwhile); raises a SystemError "Cannot write
// PATH" with the error when it cannot.
void WriteWholeFile(const std::string& path, const std::string& content);
// CreateDirectoryChain only when the directory does not exist yet.
void EnsureDirectory(const std::string& path);

// Copies one file, overwriting the destination.
bool CopyOneFile(const std::string& source, const std::string& destination);
// Moves one file, replacing the destination.
bool MoveOneFile(const std::string& source, const std::string& destination);
// Copies `length` bytes of `source` from `offset` into a new `destination`.
// Raises platform::SystemError when a file cannot be opened, read or written.
bool CopyFileRange(const std::string& source, const std::string& destination, int32_t length,
                   int32_t offset);

// The shell's file operation with the silent flags; true when it returned 0.
bool ShellFileOperation(uint32_t operation, const std::string& source,
                        const std::string& destination);

// Deletes a file, a wildcard group or a directory tree. Every path that could
// not be removed is appended to `errors` as "Cannot delete <path>"; when the
// whole deletion succeeds in the end, the entries it added are taken out again.
void DeletePath(const std::string& path, std::vector<std::string>& errors);
// DeletePath with every remaining failure passed to ReportError.
void DeletePathReporting(const std::string& path);
// Deletes the directory tree when the directory exists.
void DeleteDirectory(const std::string& path);
void DeleteDirectoryIfEmpty(const std::string& path);
// True when the directory has no entry; a missing directory counts as empty.
bool IsDirectoryEmpty(const std::string& path);

// Lists a directory (or a pattern such as C:\dir\*.dll) without recursion.
// File entries are inserted where the list ended when the call began, so they
// come in reverse enumeration order; directories follow in enumeration order.
void ListDirectory(const std::string& pathOrPattern, std::vector<std::string>& list,
                   TListKinds kinds, bool fullPaths);

// Registers the path for deletion at the next restart; the result is ignored.
void MarkForDeleting(const std::string& path);

// While an object of this class lives (an uninstall's removal of files), a
// file that DeletePath cannot delete now (one held open by some program) is
// marked for deletion at the next restart instead of failing, and so is each
// folder that then holds nothing but such marked entries. Not nested; one
// thread deletes at a time.
class TDeferredDeletions {
 public:
  TDeferredDeletions();
  ~TDeferredDeletions();
  TDeferredDeletions(const TDeferredDeletions&) = delete;
  TDeferredDeletions& operator=(const TDeferredDeletions&) = delete;
};
// Whether `path` was marked for deletion at the next restart by the deferral
// (compared ignoring letter case).
bool DeletionDeferred(const std::string& path);
// Whether some file or folder was marked so in this process.
bool RestartRequired();
// Takes back the deletions at the next restart of the given folders and of
// everything below them: an installation into them before that restart
// keeps what it writes.
void CancelDeletionsAtRestart(const std::vector<std::string>& folders);

bool HasWildcards(const std::string& path);
// `dir` with a trailing backslash, then `name` without one leading backslash.
std::string CombinePath(const std::string& dir, const std::string& name);
// C:\Bin\Sample.Data.dll gives Sample.Data.
std::string FileNameWithoutExtension(const std::string& path);
// Drops as many leading characters of `path` as `base` has, then everything up
// to and including the first backslash of the rest.
std::string StripBaseAndFirstComponent(const std::string& path, const std::string& base);

// Known folders: program files, common programs menu, system, common documents.
std::string GetKnownFolder(platform::KnownFolder folder);
std::string GetTempDirectory();
// A new empty file with the prefix "VT" in the temporary directory; empty on failure.
std::string GetTempFileName();

// Strings of a file's version resource; empty when anything fails.
std::string GetProductVersion(const std::string& path);
std::string GetFileDescription(const std::string& path);

// Path pieces shared by the operations above.
std::string IncludeTrailingBackslash(const std::string& path);
std::string ExcludeTrailingBackslash(const std::string& path);
// The directory part with its trailing delimiter ("C:\a\b.txt" gives "C:\a\").
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);
bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace vt::base
