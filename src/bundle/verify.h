// Integrity checks of setup files and downloaded data files: the self check
// of the running setup file's container and the digest check of one block of
// a data file. Digests are compared as 32-digit hexadecimal text, ignoring
// letter case.
#pragma once
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "bundle/md5.h"

namespace vt::bundle {

class TDataFile;
class TDataSource;

// The self check reads the file in pieces of this size from a start aligned
// down to kVerifyAlignment.
constexpr int32_t kVerifyReadSize = 262144;
constexpr int32_t kVerifyAlignment = 4096;

// What the user is told about a setup file that fails its self check.
extern const char* const kSelfCheckMessage;

// Called once the self check has ended (from the checking thread; a caller
// with a window passes the call on to its own thread).
using TVerifyEndHandler = std::function<void()>;

// Whether the MD5 of `count` bytes of `buffer` equals entry `index` (16 bytes
// at 16 × index) of `digestList`. An index outside the list fails.
bool VerifyBlock(const std::vector<uint8_t>& digestList, int32_t index, const void* buffer, int32_t count);
// The same for a digest already computed.
bool BlockDigestMatches(const std::vector<uint8_t>& digestList, int32_t index, const TMD5Digest& digest);

// The thread that runs one self check at the lowest priority and then calls
// its end handler. The data file that starts it owns it and waits for it
// when it goes away, so the check never outlives the source it reads.
class TVerifyThread {
 public:
  TVerifyThread(TDataFile& dataFile, TDataSource& source, TVerifyEndHandler endHandler);
  ~TVerifyThread();
  TVerifyThread(const TVerifyThread&) = delete;
  TVerifyThread& operator=(const TVerifyThread&) = delete;

  // Waits until the check and its end handler have run.
  void Wait();

 private:
  std::thread thread_;
};

}  // namespace vt::bundle
