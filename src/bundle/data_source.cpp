#include "bundle/data_source.h"

#include "bundle/config_text.h"
#include "platform/platform.h"

namespace vt::bundle {

bool TDataSource::Exists() {
  if (FilePath.empty()) return false;
  uint32_t attributes = platform::Files().GetAttributes(FilePath);
  return attributes != platform::attr::Invalid && (attributes & platform::attr::Directory) == 0;
}

void TDataSource::SetConfigText(const std::string& ansi) { ConfigText = ansi; }

std::string TDataSource::GetConfigText() { return DecompressConfigText(ConfigText, false, true); }

int32_t WebBlockCount(int32_t size) {
  // Division truncates toward zero, so an empty file still has one block.
  return int32_t((int64_t(size) - 1) / kWebBlockSize + 1);
}

TWebDataSource::TWebDataSource(setup::TSetupEngine* engine,
                               int32_t blockSize, std::vector<uint8_t> blockDigests,
                               int32_t dataFileSize, std::string url, std::string dataFileName,
                               int32_t dataArchiveOffset)
    : TLocalDataSource(engine),
      BlockCount(blockSize > 0 ? int32_t((int64_t(dataFileSize) - 1) / blockSize + 1) : 0),
      DataFileSize(dataFileSize),
      BlockDigests(std::move(blockDigests)),
      Url(std::move(url)),
      DataFileName(std::move(dataFileName)),
      BlockSize(blockSize),
      DataArchiveOffset(dataArchiveOffset) {}

}  // namespace vt::bundle
