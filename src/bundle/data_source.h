// A bundle's access to its data archive. The container reader (TDataFile)
// creates one data source per bundle and points it at the file that holds the
// archive; the bundle owns it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt::setup {
class TSetupEngine;
}

namespace vt::bundle {

// The engine's file-event handler: called for every file a data source writes
// (deleted = false) or removes (deleted = true).
using TFileEvent = std::function<void(const std::string& fileName, bool deleted)>;

class TDataSource {
 public:
  virtual ~TDataSource() = default;
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  // Whether FilePath names an existing file.
  virtual bool Exists();
  // Keeps the stored configuration bytes of the bundle's type-5 record.
  virtual void SetConfigText(const std::string& ansi);
  // The configuration XML (UTF-8) expanded from ConfigText, without gathering
  // the archive password.
  virtual std::string GetConfigText();

  setup::TSetupEngine* Engine = nullptr;
  std::string FilePath;          // the file that holds the archive
  int32_t ArchiveOffset = 0;     // where the 7z archive starts in FilePath
  TFileEvent FileEvent;          // kept by a successful connection
  std::string ConfigText;        // stored configuration text (bytes)
  // Set by Terminate from another thread: stops the self check and the extraction.
  std::atomic<bool> Aborted{false};

 protected:
  explicit TDataSource(setup::TSetupEngine* engine) : Engine(engine) {}
};

// The archive lies in a setup file at ArchiveOffset.
class TLocalDataSource : public TDataSource {
 public:
  explicit TLocalDataSource(setup::TSetupEngine* engine) : TDataSource(engine) {}
};

// The archive lies in a setup file nested in another one; the engine writes
// the nested file out under NestedName (NestedSize bytes from NestedBase of
// FilePath) and reconnects the source to that copy.
class TNestedDataSource : public TLocalDataSource {
 public:
  TNestedDataSource(setup::TSetupEngine* engine,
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
  TWebDataSource(setup::TSetupEngine* engine, int32_t blockSize,
                 std::vector<uint8_t> blockDigests, int32_t dataFileSize, std::string url,
                 std::string dataFileName, int32_t dataArchiveOffset);

  int32_t BlockCount;
  int32_t DataFileSize;
  std::vector<uint8_t> BlockDigests;  // 16 bytes per block, in block order
  std::string Url;
  std::string DataFileName;
  int32_t BlockSize;
  int32_t DataArchiveOffset;
  bool DownloadEnabled = false;  // set by the engine once FilePath is the local target
};

}  // namespace vt::bundle
