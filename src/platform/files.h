// Files, directories and the shell's file services, shaped like the Win32
// calls the core needs. Every call reports failure through a system error
// number. Both backends keep these rules:
//
// Paths are Windows paths in UTF-8 (C:\dir\file); relative paths are
// relative to the process's current directory. "." and ".." are resolved and
// trailing dots and blanks of names dropped, except after the \\?\ prefix,
// which takes a path as written. Names compare as NTFS compares them:
// upper-cased with the simple Unicode case mapping ("Ärger" and "ärger"
// are one name). "*" and "?" belong only in the last name of a
// search pattern (FindFiles, ShellDelete); anywhere else they give
// InvalidName (123). A last name that is a device (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, with any extension: "nul", "aux.h") names that
// device in every folder and never a file: NUL opens as an empty sink, the
// others as missing devices (FileNotFound), and no folder takes such a name
// (Directory, 267). After the \\?\ prefix such a name is an ordinary one.
//
// The 32-bit program on 64-bit Windows sees C:\Windows\system32 redirected
// to SysWOW64 on every access; the system folder it is told is system32.
//
// Links: a symbolic link or junction (a reparse point) is reported as
// itself, its attributes carrying ReparsePoint (and Directory when it stands
// for a folder) whatever it points at. RemoveDirectory of a folder link and
// DeleteFile of a file link remove the link alone; DeleteLink removes any
// link. FindFiles lists the entries of a folder reached through a link: a
// caller that must stay inside a tree checks ReparsePoint before descending.
// A hard link is no reparse point: it is one more name of the same file,
// whose names GetLinkCount counts. CreateNew never follows a link at the
// name it makes: any entry of that name, a dangling link too, gives
// FileExists, so a file made with it is a file of its own.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace vt::platform {

// File attribute bits (the Win32 values).
namespace attr {
constexpr uint32_t ReadOnly = 0x1;
constexpr uint32_t Hidden = 0x2;
constexpr uint32_t System = 0x4;
constexpr uint32_t Directory = 0x10;
constexpr uint32_t Archive = 0x20;
constexpr uint32_t Normal = 0x80;
constexpr uint32_t ReparsePoint = 0x400;  // a symbolic link or junction
constexpr uint32_t NotContentIndexed = 0x2000;
constexpr uint32_t Invalid = 0xFFFFFFFF;
}  // namespace attr

enum class FileAccess : uint32_t { Read = 1, Write = 2, ReadWrite = 3 };

// Who else may open the file while this handle is open (FILE_SHARE_*).
namespace share {
constexpr uint32_t None = 0;
constexpr uint32_t Read = 1;
constexpr uint32_t Write = 2;
constexpr uint32_t Delete = 4;
constexpr uint32_t All = 7;
}  // namespace share

// How CreateFile treats an existing or missing file.
enum class FileDisposition {
  CreateNew,         // fail when it exists
  CreateAlways,      // create or truncate
  OpenExisting,      // fail when missing
  OpenAlways,        // open or create
  TruncateExisting,  // fail when missing, else truncate
};

enum class SeekOrigin { Begin, Current, End };

// An open file. Reads and writes move the file pointer; sizes and offsets are
// 64-bit even though the formats of the core limit themselves to 2 GiB.
class IFile {
 public:
  virtual ~IFile() = default;
  // Reads up to `size` bytes; returns the count read (0 at the end).
  virtual ErrorCode Read(void* buffer, uint32_t size, uint32_t& done) = 0;
  virtual ErrorCode Write(const void* buffer, uint32_t size, uint32_t& done) = 0;
  virtual ErrorCode Seek(int64_t offset, SeekOrigin origin, int64_t* newPosition = nullptr) = 0;
  virtual ErrorCode GetSize(int64_t& size) = 0;
  // Cuts or extends the file at the current position.
  virtual ErrorCode SetEnd() = 0;
  virtual ErrorCode Flush() = 0;
};

struct FindData {
  std::string name;  // the entry's name, without the directory
  uint32_t attributes = 0;
  int64_t size = 0;
};

// Known folders the core asks for (the shell folder ids it would use). Every
// build answers what the shipping 32-bit program is told, so that the 64-bit
// test build and the host take the folders the shipping program takes.
enum class KnownFolder {
  ProgramFiles,    // CSIDL_PROGRAM_FILES of a 32-bit process: "Program Files (x86)" on 64-bit Windows
  CommonPrograms,  // CSIDL_COMMON_PROGRAMS: Start menu programs of all users
  System,          // CSIDL_SYSTEM: C:\Windows\system32, on 64-bit Windows too (accesses are redirected)
  CommonDocuments, // CSIDL_COMMON_DOCUMENTS
  CommonAppData,   // CSIDL_COMMON_APPDATA
  Windows,         // CSIDL_WINDOWS
};

// A shell link (.lnk file) to be saved.
struct ShellLink {
  std::string target;
  std::string arguments;
  std::string workingDirectory;
  std::string iconFile;  // empty: no icon location
  int32_t iconIndex = 0;
  std::string appUserModelId;  // empty: the link carries no application identity
};

// Where saving a shell link stopped, with the HRESULT of the failed call.
struct ShellLinkResult {
  enum class Stage { Saved, CreateObject, PropertyStore, PersistFile, Save } stage = Stage::Saved;
  int32_t hresult = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // CreateFile. Missing file: FileNotFound; missing folder on the way:
  // PathNotFound; CreateNew of an existing file: FileExists; a folder, or a
  // read-only file opened for writing: AccessDenied; a handle that does not
  // share what this one asks for, or asks what this one does not share:
  // SharingViolation; a file whose deletion is pending: AccessDenied.
  virtual ErrorCode OpenFile(const std::string& path, FileAccess access, uint32_t shareMode,
                             FileDisposition disposition, std::unique_ptr<IFile>& file) = 0;

  // The number of names (hard links) of the file or folder at `path`
  // itself; a link at `path` is not followed and counts its own names.
  // GetFileInformationByHandle's nNumberOfLinks of the entry opened with
  // FILE_FLAG_OPEN_REPARSE_POINT.
  virtual ErrorCode GetLinkCount(const std::string& path, uint32_t& count) = 0;

  // GetFileAttributes: attr::Invalid with `error` set when the path does not
  // exist (FileNotFound, or PathNotFound for a missing folder on the way).
  // A link gives its own attributes (ReparsePoint), not its target's.
  virtual uint32_t GetAttributes(const std::string& path, ErrorCode* error = nullptr) = 0;
  virtual ErrorCode SetAttributes(const std::string& path, uint32_t attributes) = 0;

  // CreateDirectory of one level (the parent must exist): AlreadyExists when
  // the name exists, PathNotFound without the parent.
  virtual ErrorCode CreateDirectory(const std::string& path) = 0;
  // RemoveDirectory of an empty folder (DirNotEmpty otherwise), or of a link
  // to a folder, which goes alone; a file gives Directory (267).
  virtual ErrorCode RemoveDirectory(const std::string& path) = 0;
  // DeleteFile of a file or a link to a file; a folder (or a link to one)
  // gives AccessDenied, a read-only file AccessDenied. A file that handles
  // keep open sharing deletion is deleted when the last of them closes;
  // until then its name stays and every open, delete or copy of it gives
  // AccessDenied. Handles that do not share deletion: SharingViolation.
  virtual ErrorCode DeleteFile(const std::string& path) = 0;
  // Removes the symbolic link or junction at `path` itself, whether it stands
  // for a file or a folder and whether its target exists; the target and
  // what is in it stay. NotAReparsePoint (4390) when `path` is no link.
  virtual ErrorCode DeleteLink(const std::string& path) = 0;
  // CopyFileEx without progress routine and flags: overwrites the
  // destination. A copy that fails never leaves a partial file under the
  // destination's name.
  virtual ErrorCode CopyFile(const std::string& source, const std::string& destination) = 0;
  // MoveFileEx with MOVEFILE_REPLACE_EXISTING (and copy across volumes, with
  // CopyFile's guarantee; the source stays when the copy fails).
  virtual ErrorCode MoveFile(const std::string& source, const std::string& destination) = 0;
  // MoveFileEx(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT).
  virtual ErrorCode MarkDeleteAtRestart(const std::string& path) = 0;

  // FindFirstFile/FindNextFile over a pattern (C:\dir\* or C:\dir\*.dll).
  // `entries` is replaced by the listing, in the order the file system gives
  // it, "." and ".." included where the system reports them. A pattern that
  // matches nothing: FileNotFound; a missing folder: PathNotFound; both with
  // `entries` empty.
  virtual ErrorCode FindFiles(const std::string& pattern, std::vector<FindData>& entries) = 0;

  // SHFileOperation with FO_DELETE and the flags 0x214 over a one-element list;
  // returns the shell's result (0 for success). Wildcards are allowed.
  virtual int ShellDelete(const std::string& path) = 0;

  virtual ErrorCode GetKnownFolder(KnownFolder folder, std::string& path) = 0;
  // GetTempPath: ends with a backslash.
  virtual ErrorCode GetTempDirectory(std::string& path) = 0;
  // GetTempFileName(dir, prefix, 0): creates a new empty file and returns its name.
  virtual ErrorCode CreateTempFile(const std::string& directory, const std::string& prefix,
                                   std::string& path) = 0;
  virtual ErrorCode GetCurrentDirectory(std::string& path) = 0;
  // GetDiskFreeSpaceEx of an existing folder: the free bytes of its volume
  // that the calling user may still fill (quotas count). A missing folder or
  // drive gives PathNotFound.
  virtual ErrorCode FreeDiskBytes(const std::string& folder, uint64_t& freeBytes) = 0;

  // Version resource of a file: the string `name` ("ProductVersion",
  // "FileDescription") of the first translation. Empty when any step fails.
  virtual std::string GetVersionString(const std::string& path, const std::string& name) = 0;

  // Saves a shell link to `linkPath` (its folder exists): the shell's link
  // object with path, arguments, working directory, icon location and, when
  // given, the application identity (System.AppUserModel.ID) in its property
  // store; no description.
  virtual ShellLinkResult SaveShellLink(const std::string& linkPath, const ShellLink& link) = 0;
  // Gives a file the name the shell shows for it: string resource
  // `resourceId` of the module `module` (SHSetLocalizedName).
  virtual ErrorCode SetLocalizedName(const std::string& path, const std::string& module, int32_t resourceId) = 0;
  // Takes that name away again (SHRemoveLocalizedName); a desktop.ini left
  // without any entry is deleted, so that it does not keep its folder.
  virtual ErrorCode RemoveLocalizedName(const std::string& path) = 0;
};

}  // namespace vt::platform
