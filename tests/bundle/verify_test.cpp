// The self check of a setup file's container and the digest check of the
// blocks of a downloaded data file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "bundle/data_file.h"
#include "bundle/md5.h"
#include "bundle/verify.h"
#include "container_fixture.h"
#include "support/recording_platform.h"
#include "support/test_platform.h"

namespace vt::bundle {
namespace {

using test::Bytes;
using test::RawRecord;

std::vector<std::string> LogLines() { return base::TTraceLog::Instance().LogLines(); }

// Whether the log holds a line of `level` with `text`.
bool HasLine(uint8_t level, const std::string& text) {
  const std::string ending = base::FormatLogLine(level, "", text);
  for (const std::string& line : LogLines()) {
    if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
      return true;
    }
  }
  return false;
}

// An image whose last section ends (so the container starts) at `end`.
Bytes ImageEndingAt(uint32_t end) {
  Bytes image = test::MakeImage(1);
  const size_t section = 0x80 + 24 + 224;
  test::PutU32(image, section + 16, end - 1024);
  image.resize(end, 0x5A);
  return image;
}

// Payload bytes that differ from block to block.
Bytes Payload(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return bytes;
}

class SelfCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    base::TTraceLog::Instance().ResetForTesting();
    dir_ = test::ScratchDirectory();
  }

  // Writes the file and sets the container values the way the reader finds them.
  std::string Write(const Bytes& bytes, uint32_t containerOffset, uint32_t containerEnd) {
    const std::string path = dir_ + "\\setup" + std::to_string(++files_) + ".exe";
    test::WriteBytes(path, bytes);
    dataFile_.ContainerOffset = int32_t(containerOffset);
    dataFile_.ContainerEnd = int32_t(containerEnd);
    source_.FilePath = path;
    return path;
  }

  // A setup file with its container at `offset`, `payload` bytes of records
  // and `trailer` bytes behind the container end.
  Bytes Setup(uint32_t offset, size_t payload, size_t trailer, uint32_t& end) {
    const Bytes file = test::MakeSetupFile(ImageEndingAt(offset), {RawRecord{2, Payload(payload, 7)}}, true, -1,
                                           Payload(trailer, 9));
    end = uint32_t(file.size() - trailer);
    return file;
  }

  TDataFile dataFile_;
  TLocalDataSource source_{nullptr};
  std::string dir_;
  int files_ = 0;
};

TEST_F(SelfCheckTest, DigestCoversExactlyTheContainer) {
  constexpr uint32_t kUnaligned = 4096 * 3 + 100;
  struct Case {
    const char* name;
    uint32_t offset;
    size_t payload, trailer;
    int64_t flip;  // offset from the container start of a byte to change; -1 none
    bool truncate;  // the file ends 1000 bytes before the container does
    bool passes;
  };
  const Case cases[] = {
      // The first read starts at 4096·3 and finds the digest at 100.
      {"unaligned, spans pieces", kUnaligned, 700000, 0, -1, false, true},
      // The end lies inside the first 256 KiB; what follows it is not part of the digest.
      {"end in first piece", kUnaligned, 5000, 3000, -1, false, true},
      {"byte behind the end changed", kUnaligned, 5000, 3000, 5000 + 16 + 8 + 8 + 10, false, true},
      {"flipped byte, first piece", kUnaligned, 5000, 3000, 16 + 8 + 8 + 20, false, false},
      {"flipped byte, later piece", kUnaligned, 700000, 50, 600000, false, false},
      {"flipped stored digest", kUnaligned, 700000, 0, 3, false, false},
      // The end falls exactly on the end of the first piece.
      {"end on piece boundary", 4096, 262144 - 32, 4096, -1, false, true},
      {"aligned, end in second piece", 8192, 300000, 10, -1, false, true},
      {"file shorter than the container", kUnaligned, 700000, 0, -1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::TTraceLog::Instance().ResetForTesting();
    uint32_t end = 0;
    Bytes file = Setup(c.offset, c.payload, c.trailer, end);
    if (c.name == std::string("end on piece boundary")) {
      ASSERT_EQ(4096u + 262144u, end);
    }
    if (c.flip >= 0) file[c.offset + size_t(c.flip)] ^= 0x01;
    if (c.truncate) file.resize(end - 1000);
    Write(file, c.offset, end);
    source_.VerifyDone = false;
    source_.VerifyFailed = false;
    dataFile_.VerifyContainer(source_);
    EXPECT_TRUE(source_.VerifyDone);
    EXPECT_EQ(!c.passes, source_.VerifyFailed.load());
    EXPECT_TRUE(HasLine(base::level::PhaseBegin, "Archive verifying - " + source_.FilePath));
    EXPECT_TRUE(HasLine(base::level::PhaseEnd, std::string("Archive verifying complete:") + (c.passes ? "Yes" : "No")));
    EXPECT_FALSE(HasLine(base::level::Value, "rar signature not found"));
  }
}

// A setup file whose end record is the last thing in it: the listing finds
// the end there, and the check passes over exactly the records.
TEST_F(SelfCheckTest, EndRecordLastInTheFile) {
  const Bytes file = test::MakeSetupFileEndLast(ImageEndingAt(4096 + 100), {RawRecord{2, Payload(300000, 3)}});
  Write(file, 4096 + 100, 0);
  int32_t end = 0;
  for (const TContainerRecord& r : dataFile_.ListRecords(source_.FilePath, 4096 + 100, 0)) {
    if (r.Type == rtContainerEnd) end = r.Size;
  }
  ASSERT_EQ(int32_t(file.size()), end);
  dataFile_.ContainerEnd = end;
  dataFile_.VerifyContainer(source_);
  EXPECT_TRUE(source_.VerifyDone);
  EXPECT_FALSE(source_.VerifyFailed.load());
  EXPECT_TRUE(HasLine(base::level::PhaseEnd, "Archive verifying complete:Yes"));
}

TEST_F(SelfCheckTest, NothingToReadAtTheAlignedStart) {
  uint32_t end = 0;
  const Bytes file = Setup(4096 * 2 + 100, 5000, 0, end);
  struct Case {
    const char* name;
    bool missing;
    uint32_t offset;
  };
  const Case cases[] = {
      {"missing file", true, 4096 * 2 + 100},
      {"container beyond the file", false, 4096 * 8},
      {"digest cut by the end of the file", false, uint32_t(file.size() - 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::TTraceLog::Instance().ResetForTesting();
    Write(file, c.offset, end);
    if (c.missing) source_.FilePath = dir_ + "\\missing.exe";
    source_.VerifyFailed = false;
    dataFile_.VerifyContainer(source_);
    EXPECT_TRUE(source_.VerifyFailed);
    EXPECT_TRUE(source_.VerifyDone);
    EXPECT_TRUE(HasLine(base::level::Value, "rar signature not found"));
    EXPECT_TRUE(HasLine(base::level::PhaseEnd, "Archive verifying complete:No"));
  }
}

TEST_F(SelfCheckTest, AbortedCheckCountsAsPassed) {
  uint32_t end = 0;
  Bytes file = Setup(4096 + 100, 900000, 0, end);
  file[4096 + 100 + 800000] ^= 0xFF;  // would fail if the check ran to the end
  Write(file, 4096 + 100, end);
  source_.Aborted = true;
  dataFile_.VerifyContainer(source_);
  EXPECT_TRUE(source_.VerifyDone);
  EXPECT_FALSE(source_.VerifyFailed);
  EXPECT_TRUE(HasLine(base::level::PhaseEnd, "Archive verifying complete:Yes"));
  EXPECT_FALSE(dataFile_.IsCorrupt());
}

TEST_F(SelfCheckTest, SkipVerifyStartsNothing) {
  uint32_t end = 0;
  Bytes file = Setup(4096 + 100, 5000, 0, end);
  file[4096 + 100 + 40] ^= 1;
  Write(file, 4096 + 100, end);
  bool called = false;
  EXPECT_TRUE(dataFile_.StartSelfCheck(source_, [&] { called = true; }, true));
  dataFile_.WaitSelfCheck();
  EXPECT_FALSE(called);
  EXPECT_EQ(nullptr, dataFile_.VerifiedSource);
  EXPECT_FALSE(dataFile_.IsCorrupt());
  EXPECT_FALSE(source_.VerifyDone);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(SelfCheckTest, ThreadCallsTheEndHandlerWithTheVerdict) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    uint32_t end = 0;
    Bytes file = Setup(4096 + 100, 400000, 0, end);
    if (damaged) file[4096 + 100 + 300000] ^= 0x80;
    Write(file, 4096 + 100, end);
    TDataFile dataFile;
    dataFile.ContainerOffset = dataFile_.ContainerOffset;
    dataFile.ContainerEnd = dataFile_.ContainerEnd;
    TLocalDataSource source(nullptr);
    source.FilePath = source_.FilePath;
    std::atomic<int> calls{0};
    std::atomic<bool> corruptSeen{false};
    EXPECT_FALSE(dataFile.StartSelfCheck(source, [&] {
      corruptSeen = dataFile.IsCorrupt();
      ++calls;
    }, false));
    EXPECT_EQ(&source, dataFile.VerifiedSource);
    dataFile.WaitSelfCheck();
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(damaged, corruptSeen.load());
    EXPECT_EQ(damaged, dataFile.IsCorrupt());
    EXPECT_TRUE(source.VerifyDone);
  }
}

TEST_F(SelfCheckTest, DefaultEndHandlerShowsTheMessageForACorruptFile) {
  const platform::Services saved = platform::Get();
  test::RecordingSystem system(*saved.system);
  platform::Services services = saved;
  services.system = &system;
  platform::Install(services);
  for (const bool damaged : {false, true}) {
    uint32_t end = 0;
    Bytes file = Setup(100, 20000, 0, end);
    if (damaged) file[100 + 10000] ^= 0x10;
    Write(file, 100, end);
    TDataFile dataFile;
    dataFile.ContainerOffset = dataFile_.ContainerOffset;
    dataFile.ContainerEnd = dataFile_.ContainerEnd;
    TLocalDataSource source(nullptr);
    source.FilePath = source_.FilePath;
    EXPECT_FALSE(dataFile.StartSelfCheck(source, nullptr, false));
    dataFile.WaitSelfCheck();
  }
  platform::Install(saved);
  const std::vector<test::ShownMessage> shown = system.Messages();
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(kSelfCheckMessage, shown[0].text);
}

TEST(VerifyBlockTest, LastBlockOfOneByte) {
  // A data file of 1,048,577 bytes: two blocks, the second one byte long.
  const Bytes data = Payload(1048577, 3);
  std::vector<uint8_t> digests;
  for (size_t from = 0; from < data.size(); from += 1048576) {
    const TMD5Digest d = MD5(data.data() + from, std::min<size_t>(1048576, data.size() - from));
    digests.insert(digests.end(), d.begin(), d.end());
  }
  ASSERT_EQ(2, WebBlockCount(int32_t(data.size())));
  EXPECT_TRUE(VerifyBlock(digests, 0, data.data(), 1048576));
  EXPECT_TRUE(VerifyBlock(digests, 1, data.data() + 1048576, 1));
  EXPECT_FALSE(VerifyBlock(digests, 1, data.data() + 1048575, 1));  // another byte
  EXPECT_FALSE(VerifyBlock(digests, 1, data.data() + 1048576, 0));  // short
  EXPECT_FALSE(VerifyBlock(digests, 0, data.data(), 1048575));     // short block fails its digest
  EXPECT_FALSE(VerifyBlock(digests, 2, data.data(), 1));           // no such entry
  EXPECT_FALSE(VerifyBlock(digests, -1, data.data(), 1));
}

}  // namespace
}  // namespace vt::bundle
