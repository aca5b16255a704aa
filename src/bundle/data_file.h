// The bundle container appended behind a setup file's image, and the
// connection of the bundles it describes to their data sources.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bundle/data_source.h"
#include "bundle/verify.h"

namespace vt::bundle {

// Record types of a container.
enum : uint8_t {
  rtContainerEnd = 1,
  rtEmbeddedArchive = 2,
  rtConfigText = 5,
  rtWebDataFile = 6,
  rtNestedSetup = 7,
  rtWebDataFileMarked = 8,
  rtNestedSetupMarked = 9,
};

// Offsets of the container layout.
constexpr int32_t kContainerDigestSize = 16;
constexpr int32_t kRecordHeaderSize = 8;
// LocateContainer reads this many bytes of a setup file's headers.
constexpr int32_t kHeaderReadSize = 1024;
// Nested setups inside nested setups are followed this deep at most; a file
// that nests deeper is cut off there rather than exhausting the stack.
constexpr int kMaxNestingDepth = 16;
// One top-level ConnectBundles reads at most this many containers (its own
// and the nested ones), each nested setup base at most once, so that records
// that name the same nested setup again cannot multiply the work.
constexpr int kMaxContainers = 64;

struct TContainerRecord {
  uint8_t Type = 0;
  int32_t Size = 0;           // as read; for type 1 the container end
  int32_t PayloadOffset = 0;  // absolute file offset of the payload
};

// Receives every data source ConnectBundles creates: makes the bundle that
// owns it, appends that bundle to its list and hands the source back.
class IBundleSink {
 public:
  virtual ~IBundleSink() = default;
  virtual TDataSource& AddBundle(std::unique_ptr<TDataSource> source) = 0;
};

class TDataFile {
 public:
  // `engineFileEvent` is the engine's file-event handler, given to sources
  // that ReconnectSource attaches.
  explicit TDataFile(base::IEngineEvents* engine = nullptr, TFileEvent engineFileEvent = {});
  // Waits for a self check still running.
  ~TDataFile();

  // Offset of the container of the setup file that starts at `base` in
  // `path`, or 0.
  int32_t LocateContainer(const std::string& path, int32_t base);
  std::vector<TContainerRecord> ListRecords(const std::string& path, int32_t containerOffset,
                                            int32_t base);
  // Reads the container of the setup file at `base` in `path` and hands a
  // data source for every bundle it describes to `bundles`, which makes the
  // bundle that owns it. Top level: nestedName empty, nestedSize 0, base 0.
  // Read errors raise, and so does a nested setup record whose name does not
  // fit inside it.
  void ConnectBundles(const std::string& path, IBundleSink& bundles, const std::string& nestedName,
                      int32_t nestedSize, int32_t base, const TFileEvent& fileEvent);
  // Re-points a bundle's data source at another copy of its data file.
  void ReconnectSource(TDataSource& source, const std::string& bundleName, const std::string& path);
  bool ConnectSource(TDataSource& source, const std::string& path, int32_t archiveOffset,
                     const TFileEvent& fileEvent);
  std::string CalcDataFilePath(const std::string& path);

  // Read exactly the requested bytes; a file that cannot be opened or holds
  // too few bytes raises.
  static uint32_t ReadU32(const std::string& path, int32_t offset);
  static std::vector<uint8_t> ReadBytes(const std::string& path, int32_t offset, int32_t count);
  // The bytes as they are (ANSI code page, not converted).
  static std::string ReadAnsiText(const std::string& path, int32_t offset, int32_t count);

  // The self check of the running setup file's container against its stored
  // digest, with `source` as the data source under check. True when
  // `skipVerify` (/SKIPVERIFY) skips it: the check then counts as done and
  // passed. Otherwise starts the checking thread, which calls `endHandler`
  // (without one: the default handler, which shows kSelfCheckMessage when
  // the file is corrupt) and returns false. One check per data file.
  bool StartSelfCheck(TDataSource& source, TVerifyEndHandler endHandler, bool skipVerify);
  // Whether the checked source failed its self check.
  bool IsCorrupt() const;
  // The check itself: sets the source's VerifyFailed and VerifyDone.
  void VerifyContainer(TDataSource& source);
  // Waits until a started self check has ended.
  void WaitSelfCheck();

  base::IEngineEvents* Engine;
  int32_t ContainerEnd = 0;
  int32_t ContainerOffset = 0;
  TDataSource* VerifiedSource = nullptr;
  bool MarkedContainer = false;

 private:
  // The containers one top-level call has read.
  struct TVisits;
  void Connect(const std::string& path, IBundleSink& bundles, const std::string& nestedName,
               int32_t nestedSize, int32_t base, const TFileEvent& fileEvent, int depth, TVisits& visits);

  TFileEvent engineFileEvent_;
  std::unique_ptr<TVerifyThread> verifyThread_;
};

// The end of the raw data of the last section of the PE image whose first
// `size` bytes are `header` (at least kHeaderReadSize of them): where the
// container of that setup file starts, relative to its start. -1 when the
// headers fail the checks of LocateContainer.
int64_t ImageEndFromHeader(const uint8_t* header, size_t size);

// The URL and file name of a web descriptor's text: the URL is what comes
// before the first ";", the file name what follows the last one. Without a
// ";" the whole text is the URL and the file name is empty.
void SplitWebDescriptorText(const std::string& text, std::string& url, std::string& fileName);

}  // namespace vt::bundle
