#include "bundle/verify.h"

#include <memory>
#include <string>

#include "base/text.h"
#include "base/trace_log.h"
#include "bundle/data_file.h"
#include "bundle/md5.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace vt::bundle {

const char* const kSelfCheckMessage =
    "The installations self check detected that the installation file was corrupt. Please reset your "
    "browser cache and try to download it again. Please also check that the size of the downloaded file "
    "is the same as the size mentioned on the download page.";

namespace {

std::string HexText(const uint8_t* bytes) {
  TMD5Digest digest;
  std::copy(bytes, bytes + digest.size(), digest.begin());
  return DigestToHex(digest);
}

// Reads until `size` bytes are in or the file ends; the count read.
uint32_t ReadFull(platform::IFile& file, uint8_t* buffer, uint32_t size) {
  uint32_t total = 0;
  while (total < size) {
    uint32_t done = 0;
    if (file.Read(buffer + total, size - total, done) != platform::err::Success || done == 0) break;
    total += done;
  }
  return total;
}

}  // namespace

bool VerifyBlock(const std::vector<uint8_t>& digestList, int32_t index, const void* buffer, int32_t count) {
  if (index < 0 || count < 0 || (int64_t(index) + 1) * 16 > int64_t(digestList.size())) return false;
  return BlockDigestMatches(digestList, index, MD5(buffer, size_t(count)));
}

bool BlockDigestMatches(const std::vector<uint8_t>& digestList, int32_t index, const TMD5Digest& digest) {
  if (index < 0 || (int64_t(index) + 1) * 16 > int64_t(digestList.size())) return false;
  return SameText(DigestToHex(digest), HexText(digestList.data() + 16 * size_t(index)));
}

void TDataFile::VerifyContainer(TDataSource& source) {
  base::Log(base::level::PhaseBegin, "Archive verifying - " + source.FilePath);
  std::unique_ptr<platform::IFile> file;
  if (platform::Files().OpenFile(source.FilePath, platform::FileAccess::Read, platform::share::Read,
                                 platform::FileDisposition::OpenExisting, file) != platform::err::Success) {
    file.reset();
  }
  const int64_t c = ContainerOffset;
  const int64_t e = ContainerEnd;
  const int64_t r = c % kVerifyAlignment;
  const int64_t a = c - r;

  std::vector<uint8_t> buffer(kVerifyReadSize);
  int64_t n = 0;
  int64_t landed = -1;
  if (file && file->Seek(a, platform::SeekOrigin::Begin, &landed) == platform::err::Success && landed == a) {
    n = ReadFull(*file, buffer.data(), kVerifyReadSize);
  }
  // A file that ends before the stored digest has nothing to compare with.
  if (n < r + kContainerDigestSize) {
    source.VerifyFailed = true;
    base::Log(base::level::Value, "rar signature not found");
  } else {
    const std::string expected = HexText(buffer.data() + r);
    TMD5 md5;
    int64_t total = n;  // bytes read from a on
    const int64_t fed = (a + n > e) ? e - a : n;
    if (fed > r + kContainerDigestSize) md5.Update(buffer.data() + r + kContainerDigestSize, size_t(fed - r - kContainerDigestSize));
    bool verdict = a + total >= e;
    bool aborted = false;
    while (!verdict) {
      const uint32_t k = ReadFull(*file, buffer.data(), kVerifyReadSize);
      if (k == 0) break;  // the file ends before the container does
      if (source.Aborted) {
        aborted = true;
        break;
      }
      if (a + total + k >= e) {
        md5.Update(buffer.data(), size_t(e - a - total));
        verdict = true;
      } else {
        md5.Update(buffer.data(), k);
      }
      total += k;
    }
    if (!aborted) source.VerifyFailed = !SameText(DigestToHex(md5.Final()), expected);
  }
  file.reset();
  base::Log(base::level::PhaseEnd, std::string("Archive verifying complete:") + base::YesNo(!source.VerifyFailed));
  source.VerifyDone = true;
}

bool TDataFile::StartSelfCheck(TDataSource& source, TVerifyEndHandler endHandler, bool skipVerify) {
  if (skipVerify) return true;
  if (verifyThread_) return false;  // one check per data file; the first goes on
  VerifiedSource = &source;
  if (!endHandler) {
    endHandler = [this] {
      if (IsCorrupt()) base::ReportError(kSelfCheckMessage, base::report::MessageBox);
    };
  }
  verifyThread_ = std::make_unique<TVerifyThread>(*this, source, std::move(endHandler));
  return false;
}

bool TDataFile::IsCorrupt() const { return VerifiedSource != nullptr && VerifiedSource->VerifyFailed; }

void TDataFile::WaitSelfCheck() {
  if (verifyThread_) verifyThread_->Wait();
}

TDataFile::~TDataFile() { verifyThread_.reset(); }

TVerifyThread::TVerifyThread(TDataFile& dataFile, TDataSource& source, TVerifyEndHandler endHandler)
    : thread_([&dataFile, &source, handler = std::move(endHandler)] {
        platform::LowerCurrentThreadPriority();
        dataFile.VerifyContainer(source);
        if (handler) handler();
      }) {}

TVerifyThread::~TVerifyThread() { Wait(); }

void TVerifyThread::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vt::bundle
