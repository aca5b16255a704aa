// Files, directories and the shell's file services, shaped like the Win32
// calls the core needs. Paths are Windows paths in UTF-8 ("C:\\dir\\file",
// case-insensitive); relative paths are relative to the process's current
// directory. Every call reports failure through a system error number.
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

// Known folders the core asks for (the shell folder ids it would use).
enum class KnownFolder {
  ProgramFiles,    // CSIDL_PROGRAM_FILES: default root of installations
  CommonPrograms,  // CSIDL_COMMON_PROGRAMS: Start menu programs of all users
  System,          // CSIDL_SYSTEM: the system directory (System32, or SysWOW64 for a 32-bit process)
  CommonDocuments, // CSIDL_COMMON_DOCUMENTS
  CommonAppData,   // CSIDL_COMMON_APPDATA
  Windows,         // CSIDL_WINDOWS
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  virtual ErrorCode OpenFile(const std::string& path, FileAccess access, uint32_t shareMode,
                             FileDisposition disposition, std::unique_ptr<IFile>& file) = 0;

  // GetFileAttributes: attr::Invalid with `error` set when the path does not exist.
  virtual uint32_t GetAttributes(const std::string& path, ErrorCode* error = nullptr) = 0;
  virtual ErrorCode SetAttributes(const std::string& path, uint32_t attributes) = 0;

  // CreateDirectory of one level (the parent must exist).
  virtual ErrorCode CreateDirectory(const std::string& path) = 0;
  // RemoveDirectory of an empty directory.
  virtual ErrorCode RemoveDirectory(const std::string& path) = 0;
  virtual ErrorCode DeleteFile(const std::string& path) = 0;
  // CopyFileEx without progress routine and flags: overwrites the destination.
  virtual ErrorCode CopyFile(const std::string& source, const std::string& destination) = 0;
  // MoveFileEx with MOVEFILE_REPLACE_EXISTING (and copy across volumes).
  virtual ErrorCode MoveFile(const std::string& source, const std::string& destination) = 0;
  // MoveFileEx(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT).
  virtual ErrorCode MarkDeleteAtRestart(const std::string& path) = 0;

  // FindFirstFile/FindNextFile over a pattern ("C:\\dir\\*", "C:\\dir\\*.dll").
  // Entries come in the order the file system gives them, "." and ".." included
  // where the system reports them. A search that cannot start yields an error.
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

  // Version resource of a file: the string `name` ("ProductVersion",
  // "FileDescription") of the first translation. Empty when any step fails.
  virtual std::string GetVersionString(const std::string& path, const std::string& name) = 0;
};

}  // namespace vt::platform
