// A bundle's access to its data archive. The container reader (TDataFile)
// creates one data source per bundle and points it at the file that holds the
// archive; the bundle owns it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/engine_events.h"
#include "bundle/download.h"
#include "bundle/streams.h"
#include "platform/files.h"

namespace vt::bundle {

// The engine's file-event handler: called for every file a data source writes
// (deleted = false) or removes (deleted = true).
using TFileEvent = std::function<void(const std::string& fileName, bool deleted)>;

// One queued request; the same record serves as a translation pair.
struct TExtractRequest {
  std::string SourceDir;   // archive folder with one trailing "\" (the archive root gives "\")
  std::string DestDir;     // destination folder
  std::string FileName;    // file name of a file request; empty for a folder request
  std::string SourcePath;  // SourceDir + FileName without trailing "\"
  std::string Mask;        // SourcePath when it holds "*" or "?", else empty
  bool Found = false;      // some list entry matched it
  bool DeleteMode = false; // remove instead of extract
};

// The order of requests: case-insensitive, with "\" before every other
// character, so a folder sorts directly before its own sub-folders.
int CompareArchivePaths(const std::string& a, const std::string& b);
// "*" and "?" over the whole path ("\" included), ignoring letter case.
bool MatchesMask(const std::string& path, const std::string& mask);
// Whether a file-list path could leave its destination or name no file:
// absolute, with a drive or stream colon, a wildcard, a ".." component
// (split at "\" and "/"), or a component that Windows takes for a device
// (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, CONIN$, CONOUT$, in any letter
// case, with or without an extension: "nul.txt", "aux.h", "Com1\x").
bool IsUnsafeArchivePath(const std::string& path);
// Appends one "\" to `a` when it has none and drops one leading "\" of `b`.
std::string JoinPath(const std::string& a, const std::string& b);

class TSplitFileWriter;
class TPipelinedOutStream;
class TExtractCallback;
namespace com {
class IInArchive;
}

class TDataSource {
 public:
  virtual ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  // Whether FilePath names an existing file.
  virtual bool Exists();
  // Opens the archive; `full` gathers the archive password first. False when
  // the file, the module or the archive cannot be opened.
  virtual bool Open(bool full);
  // Keeps the stored configuration bytes of the bundle's type-5 record.
  virtual void SetConfigText(const std::string& ansi);
  // Releases the archive.
  virtual void Close();
  // The extraction pass over the open archive.
  virtual void Extract();
  // The configuration XML (UTF-8) expanded from ConfigText, without gathering
  // the archive password.
  virtual std::string GetConfigText();

  // Request queueing. Requests wait until the outermost batch ends.
  void BeginBatch();
  void AddFile(const std::string& sourcePath, const std::string& destDir);
  void AddFolder(const std::string& sourceDir, const std::string& destDir);
  void AddTranslation(const std::string& sourceDir, const std::string& destDir);
  void AddFileRemoval(const std::string& sourcePath, const std::string& destDir);
  void AddFolderRemoval(const std::string& sourceDir, const std::string& destDir);
  void EndBatch();
  // The installed location of an archive-relative path; empty when no
  // translation applies.
  std::string TranslatePath(const std::string& path) const;
  // Runs the queued requests: opens the archive once, writes or removes the
  // matched files and reports what failed.
  void Process();

  // The entry step of one list entry (CurrentItemPath): progress, matching,
  // the file event, and the removal of a matched file in delete mode. With
  // `contentMissing` the entry's bytes never came: a matched entry that was
  // to be written fails instead (a removal is still carried out).
  void EntryStep(bool contentMissing = false);
  // Matches CurrentItemPath against the requests; sets SubDir, DestDir,
  // DeleteMode from the most specific match and marks every match Found.
  bool MatchEntry();
  void RemoveEmptiedFolders();

  base::IEngineEvents* Engine = nullptr;
  std::string FilePath;          // the file that holds the archive
  int32_t ArchiveOffset = 0;     // where the 7z archive starts in FilePath
  TFileEvent FileEvent;          // kept by a successful connection
  std::string ConfigText;        // stored configuration text (bytes)
  // Set by Terminate from another thread: stops the self check and the extraction.
  std::atomic<bool> Aborted{false};
  // Results of the self check: it ran to its end, and the container did not
  // match its digest.
  std::atomic<bool> VerifyDone{false};
  std::atomic<bool> VerifyFailed{false};

  int32_t BatchDepth = 0;
  std::vector<std::unique_ptr<TExtractRequest>> Requests;
  std::vector<std::unique_ptr<TExtractRequest>> Translations;

  // State of one processing run.
  std::string CurrentItemPath;
  bool Failed = false;
  bool Matched = false;
  bool Unsafe = false;      // the matched entry's path could leave its destination
  std::string SubDir;
  std::string FileName;
  std::string DestDir;
  // The matched request's own destination folder and whether it asked for a
  // whole archive folder: a removal takes the folders it emptied below it
  // (and, for a whole folder, that folder itself).
  std::string RequestDestDir;
  bool FolderRequest = false;
  int32_t ItemIndex = 0;
  int32_t LastResult = 0;
  // The item result the module reports; it becomes LastResult once every
  // byte of the item has been written out.
  int32_t PendingResult = 0;
  int32_t ProcessedCount = 0;
  int32_t FailedCount = 0;
  // The folder links met in this run that refused a write or a removal:
  // each is reported once, the entries behind it only logged.
  std::set<std::string> RefusedLinks;
  // Reports `text` for the first refusal by `link` in this run, logs it after.
  void ReportRefusedLink(const std::string& link, const std::string& text);
  bool DeleteMode = false;
  bool FullExtraction = false;
  com::IInArchive* Archive = nullptr;

  // Where the module's output goes; exists only inside Extract.
  IOutStream* Output = nullptr;

 protected:
  explicit TDataSource(base::IEngineEvents* engine);
  // The part of Open common to every kind of source: `file` is positioned
  // at the archive's start and is taken over (freed on failure too).
  bool OpenArchive(std::unique_ptr<platform::IFile> file, bool full);

 private:
  friend class TSplitFileWriter;
  // Extracts one item into Output; false (after the report) when the module
  // or the item's result failed. `drain` waits for the bytes still on their
  // way to the files (false when they did not all get there), so every byte
  // has been written before the result counts.
  bool ExtractItem(uint32_t index, const std::function<bool()>& drain = nullptr);
  std::unique_ptr<TExtractCallback> callback_;
};

// The archive lies in a setup file at ArchiveOffset.
class TLocalDataSource : public TDataSource {
 public:
  explicit TLocalDataSource(base::IEngineEvents* engine) : TDataSource(engine) {}
};

// The archive lies in a setup file nested in another one; the engine writes
// the nested file out under NestedName (NestedSize bytes from NestedBase of
// FilePath) and reconnects the source to that copy.
class TNestedDataSource : public TLocalDataSource {
 public:
  TNestedDataSource(base::IEngineEvents* engine,
                    std::string nestedName, int32_t nestedSize, int32_t nestedBase)
      : TLocalDataSource(engine),
        NestedName(std::move(nestedName)),
        NestedSize(nestedSize),
        NestedBase(nestedBase) {}

  std::string NestedName;  // file name of the nested setup (UTF-8)
  int32_t NestedSize;      // its size in bytes
  int32_t NestedBase;      // its offset in the enclosing file
};

// Block size of downloaded data files.
constexpr int32_t kWebBlockSize = 0x100000;

// Number of 1 MiB blocks of a data file of `size` bytes: (size - 1) div block
// size + 1, which is 1 for an empty file.
int32_t WebBlockCount(int32_t size);

// The archive lies at DataArchiveOffset of a data file that is downloaded
// block by block.
class TWebDataSource : public TLocalDataSource {
 public:
  TWebDataSource(base::IEngineEvents* engine, int32_t blockSize,
                 std::vector<uint8_t> blockDigests, int32_t dataFileSize, std::string url,
                 std::string dataFileName, int32_t dataArchiveOffset);
  // Releases the archive and stops a download that still runs.
  ~TWebDataSource() override;

  // A full open with the download enabled starts a download of the data
  // file into FilePath and opens the archive through it; raises "Aborted"
  // when the download has already given up (and the source was not
  // aborted). Otherwise the local open: a removal-only open of a data file
  // that is already the local target reads the archive at
  // DataArchiveOffset, any other at ArchiveOffset.
  bool Open(bool full) override;
  // Releases the archive, then waits for the download to end; raises
  // "Aborted" when it failed (and the source was not aborted).
  void Close() override;
  // Downloads the whole data file now: a full open and its close.
  void Prefetch();

  int32_t BlockCount;
  int32_t DataFileSize;
  std::vector<uint8_t> BlockDigests;  // 16 bytes per block, in block order
  std::string Url;
  std::string DataFileName;
  int32_t BlockSize;
  int32_t DataArchiveOffset;
  bool DownloadEnabled = false;  // set by the engine once FilePath is the local target
  // The running or finished download of the current open.
  std::unique_ptr<TDownloadThread> Downloader;
};

}  // namespace vt::bundle
