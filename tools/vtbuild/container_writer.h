// Assembles setup files: a PE image followed by a bundle container of typed
// records, with the container digest and the container end filled in.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/pe_image.h"

namespace vt::build {

using Bytes = std::vector<uint8_t>;

struct Record {
  uint8_t type = 0;
  Bytes payload;
};

struct ContainerOptions {
  // Write the type-1 record (first, holding the container end).
  bool writeEnd = true;
  // Store this value instead of the true container end (for damaged files).
  std::optional<int32_t> endValue;
};

// The end of `image`'s last section as the setup program locates it; throws
// when it cannot locate one or when data follows it (an image with
// symbols or an appended container), since the container must start there.
void CheckImage(const Bytes& image);

// image + container (digest, [type 1,] records) + trailer. The trailer
// stands for a code signature: it lies behind the container end.
Bytes AssembleSetupFile(const Bytes& image, const std::vector<Record>& records, const Bytes& trailer = {},
                        const ContainerOptions& options = {});

// Payload of a type-7/9 record: name length, name (ANSI), the whole nested setup file.
Bytes NestedSetupPayload(const std::string& name, const Bytes& nestedSetupFile);

// Payload of a type-6/8 record: size, archive offset, one MD5 per 1 MiB
// block of `dataFile`, then `text` ("URL;file name").
Bytes WebDescriptorPayload(const Bytes& dataFile, int32_t archiveOffset, const std::string& text);

// The payload offset of the first type-2 record of the setup file held in
// `setupFile` (where its archive starts); throws when there is none.
int32_t FindArchiveOffset(const Bytes& setupFile);

// The image the host program runs from: a PE32 image with the string table
// 100-102 and RCDATA 6 (the host's 7-Zip format library) plus `rcdata`.
Bytes MakeHostImage(const Bytes& sevenZipLibrary, const std::map<uint32_t, Bytes>& rcdata,
                    const std::map<uint32_t, std::string>& strings = {});

Bytes ReadFileBytes(const std::string& hostPath);
void WriteFileBytes(const std::string& hostPath, const Bytes& bytes);

}  // namespace vt::build
