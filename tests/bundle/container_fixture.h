// Small hand-made setup files for the container reader: a PE header of our
// own choosing followed by records, written through the platform's files.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bundle/md5.h"
#include "platform/platform.h"

namespace vt::test {

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void AppendU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// An image with `sections` sections of 512 raw bytes each behind 1024 bytes
// of headers; the PE header sits at `peOffset`, the optional header is
// `optionalHeaderSize` bytes long (224: PE32, 240: PE32+).
inline Bytes MakeImage(int sections, uint16_t optionalHeaderSize = 224, uint16_t peOffset = 0x80) {
  Bytes image(1024 + size_t(sections) * 512, 0);
  image[0] = 'M';
  image[1] = 'Z';
  PutU16(image, 60, peOffset);
  image[peOffset] = 'P';
  image[peOffset + 1] = 'E';
  PutU16(image, peOffset + 4, optionalHeaderSize == 240 ? 0x8664 : 0x14C);
  PutU16(image, peOffset + 6, uint16_t(sections));
  PutU16(image, peOffset + 20, optionalHeaderSize);
  PutU16(image, peOffset + 24, optionalHeaderSize == 240 ? 0x20B : 0x10B);
  const size_t table = size_t(peOffset) + 24 + optionalHeaderSize;
  for (int i = 0; i < sections; ++i) {
    const size_t h = table + size_t(i) * 40;
    if (h + 40 > 1024) break;  // what does not fit is left out on purpose
    image[h] = '.';
    image[h + 1] = char('a' + i);
    PutU32(image, h + 16, 512);
    PutU32(image, h + 20, 1024 + uint32_t(i) * 512);
  }
  return image;
}

struct RawRecord {
  uint8_t type;
  Bytes payload;
  uint32_t sizeField = 0xFFFFFFFF;  // when set: written instead of the payload size
};

inline Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// image + digest + [type 1 with `end` (true end when -1)] + records + trailer.
inline Bytes MakeSetupFile(const Bytes& image, const std::vector<RawRecord>& records, bool withEnd = true,
                           int64_t end = -1, const Bytes& trailer = {}) {
  Bytes file = image;
  const size_t container = file.size();
  file.resize(file.size() + 16);
  size_t endAt = 0;
  if (withEnd) {
    file.insert(file.end(), {1, 0, 0, 0});
    endAt = file.size();
    AppendU32(file, 0);
  }
  for (const RawRecord& r : records) {
    file.insert(file.end(), {r.type, 0, 0, 0});
    AppendU32(file, r.sizeField != 0xFFFFFFFF ? r.sizeField : uint32_t(r.payload.size()));
    file.insert(file.end(), r.payload.begin(), r.payload.end());
  }
  if (withEnd) PutU32(file, endAt, end >= 0 ? uint32_t(end) : uint32_t(file.size()));
  const bundle::TMD5Digest digest = bundle::MD5(file.data() + container + 16, file.size() - container - 16);
  std::copy(digest.begin(), digest.end(), file.begin() + ptrdiff_t(container));
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

// image + digest + records + type 1 as the last thing in the file (with
// nothing behind it), the order other tools write.
inline Bytes MakeSetupFileEndLast(const Bytes& image, const std::vector<RawRecord>& records) {
  Bytes file = image;
  const size_t container = file.size();
  file.resize(file.size() + 16);
  for (const RawRecord& r : records) {
    file.insert(file.end(), {r.type, 0, 0, 0});
    AppendU32(file, uint32_t(r.payload.size()));
    file.insert(file.end(), r.payload.begin(), r.payload.end());
  }
  file.insert(file.end(), {1, 0, 0, 0});
  AppendU32(file, uint32_t(file.size() + 4));
  const bundle::TMD5Digest digest = bundle::MD5(file.data() + container + 16, file.size() - container - 16);
  std::copy(digest.begin(), digest.end(), file.begin() + ptrdiff_t(container));
  return file;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::unique_ptr<platform::IFile> file;
  ASSERT_EQ(platform::err::Success,
            platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::None,
                                       platform::FileDisposition::CreateAlways, file));
  uint32_t done = 0;
  ASSERT_EQ(platform::err::Success, file->Write(bytes.data(), uint32_t(bytes.size()), done));
  ASSERT_EQ(bytes.size(), done);
}

}  // namespace vt::test
