/*
 * Builds setup files and the payloads that go into them, and finds the archive inside a finished
 * one. A setup file is an executable image followed directly by a digest, a chain of records and
 * an optional trailer. The writing and searching sides share one rule: the container starts where
 * the image's headers say the last section ends, so the image must have no bytes beyond that
 * point. Record headers are eight bytes, a type, three zeros and a little-endian number, and a
 * change to that layout must be made in both AssembleSetupFile and FindArchiveOffset.
 */
#include "container_writer.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bundle/data_file.h"
#include "bundle/data_source.h"
#include "bundle/md5.h"

namespace vt::build {

namespace {

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetU32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("setup file too short");
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void CheckAnsi(const std::string& text, const char* what) {
  for (unsigned char c : text) {
    if (c >= 0x80 || c == 0) throw std::runtime_error(std::string(what) + " must be ASCII text");
  }
}

}  // namespace

// Requires the computed end to equal the file size. Extra bytes after the last section would push
// the container away from the place FindArchiveOffset looks for it.
void CheckImage(const Bytes& image) {
  const int64_t end = bundle::ImageEndFromHeader(image.data(), image.size());
  if (end <= 0) throw std::runtime_error("the image's headers do not give the end of its last section");
  if (end != int64_t(image.size())) {
    throw std::runtime_error("the image's last section ends at " + std::to_string(end) + " but the file has " +
                             std::to_string(image.size()) + " bytes (strip the image)");
  }
}

Bytes AssembleSetupFile(const Bytes& image, const std::vector<Record>& records, const Bytes& trailer,
                        const ContainerOptions& options) {
  CheckImage(image);
  Bytes out = image;
  const size_t containerOffset = out.size();
  // Space for the digest is reserved now and filled last, since the digest covers what follows it.
  out.resize(out.size() + bundle::kContainerDigestSize);
  size_t endField = 0;
  if (options.writeEnd) {
    // In the end record, the number after the type is the file offset where the container ends,
    // not a payload size. It is unknown here, so a zero holds its place until all records are
    // written.
    out.push_back(bundle::rtContainerEnd);
    out.insert(out.end(), 3, 0);
    endField = out.size();
    PutU32(out, 0);
  }
  // Start of the last record's header: the end record's if no others follow, or 0 when there is no
  // record at all.
  size_t lastHeader = endField ? endField - 4 : 0;
  for (const Record& r : records) {
    lastHeader = out.size();
    out.push_back(r.type);
    out.insert(out.end(), 3, 0);
    PutU32(out, uint32_t(r.payload.size()));
    out.insert(out.end(), r.payload.begin(), r.payload.end());
  }
  // The reader reads 12 bytes at every record: a record with fewer than 4
  // payload bytes at the very end of the file would not be seen.
  if (lastHeader && lastHeader + 12 > out.size() + trailer.size()) {
    // A final record with 3 payload bytes and no trailer leaves 8 + 3 = 11 bytes, one short of the
    // reader's 12. Trailer bytes count towards the 12.
    throw std::runtime_error("the last record needs a payload of at least 4 bytes");
  }
  // Checked before the conversion, because the end offset is kept as a signed 32-bit number.
  if (out.size() > 0x7FFFFFFF) throw std::runtime_error("setup file larger than 2 GiB");
  const int32_t end = int32_t(out.size());
  if (options.writeEnd) {
    // A value given in the options replaces the real end offset. It has to be written before the
    // digest is taken, as the digest covers this field.
    const uint32_t value = uint32_t(options.endValue.value_or(end));
    for (int i = 0; i < 4; ++i) out[endField + size_t(i)] = uint8_t(value >> (8 * i));
  }
  const bundle::TMD5Digest digest =
      bundle::MD5(out.data() + containerOffset + bundle::kContainerDigestSize,
                  out.size() - containerOffset - bundle::kContainerDigestSize);
  std::copy(digest.begin(), digest.end(), out.begin() + ptrdiff_t(containerOffset));
  // Added after the digest, so the trailer lies outside both the digest and the recorded end.
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// Lays out the name's length, the name without a terminator, and then the nested file, which runs
// to the end of the payload.
Bytes NestedSetupPayload(const std::string& name, const Bytes& nestedSetupFile) {
  CheckAnsi(name, "a nested setup's file name");
  Bytes out;
  PutU32(out, uint32_t(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), nestedSetupFile.begin(), nestedSetupFile.end());
  return out;
}

// Lays out the file size, the archive offset, one MD5 digest per block and then the text. The text
// has no length of its own: it fills whatever the payload has left after the digests.
Bytes WebDescriptorPayload(const Bytes& dataFile, int32_t archiveOffset, const std::string& text) {
  CheckAnsi(text, "a web descriptor's text");
  if (dataFile.size() > 0x7FFFFFFF) throw std::runtime_error("data file larger than 2 GiB");
  const int32_t size = int32_t(dataFile.size());
  Bytes out;
  PutU32(out, uint32_t(size));
  PutU32(out, uint32_t(archiveOffset));
  const int32_t blocks = bundle::WebBlockCount(size);
  for (int32_t i = 0; i < blocks; ++i) {
    const size_t from = size_t(i) * size_t(bundle::kWebBlockSize);
    // The last block may be shorter than the others; its digest covers only the bytes that exist.
    const size_t length = std::min(dataFile.size() - from, size_t(bundle::kWebBlockSize));
    const bundle::TMD5Digest digest = bundle::MD5(dataFile.data() + from, length);
    out.insert(out.end(), digest.begin(), digest.end());
  }
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Follows the records from header to header and returns the file offset of the first embedded
// archive's payload, just past its header. Throws when the chain ends without one.
int32_t FindArchiveOffset(const Bytes& setupFile) {
  const int64_t container = bundle::ImageEndFromHeader(setupFile.data(), setupFile.size());
  if (container <= 0) throw std::runtime_error("the data file is not a setup file");
  size_t pos = size_t(container) + bundle::kContainerDigestSize;
  size_t limit = setupFile.size();
  while (pos + 8 <= limit) {
    const uint8_t type = setupFile[pos];
    const uint32_t size = GetU32(setupFile, pos + 4);
    pos += 8;
    if (type == bundle::rtEmbeddedArchive) return int32_t(pos);
    if (type == bundle::rtContainerEnd) {
      // The end record's number only lowers the limit and is not skipped over as a payload: the
      // next record follows its header directly.
      limit = std::min<size_t>(limit, size);
    } else {
      pos += size;
    }
  }
  throw std::runtime_error("the data file holds no archive record");
}

Bytes MakeHostImage(const Bytes& sevenZipLibrary, const std::map<uint32_t, Bytes>& rcdata,
                    const std::map<uint32_t, std::string>& strings) {
  std::map<uint32_t, std::string> table = {
      {100, "License Agreement"}, {101, "Demo Source Code"}, {102, "Tools"}};
  // The caller's strings replace defaults with the same id and add new ones.
  for (const auto& [id, text] : strings) table[id] = text;
  std::vector<pe::ResourceItem> resources = pe::MakeStringTable(table, 0x0409);
  resources.push_back({pe::RT_RCDATA, 6, 0x0409, sevenZipLibrary});
  for (const auto& [id, data] : rcdata) {
    // Id 6 is already taken by the library added above, so a second resource with that id is
    // refused.
    if (id == 6) throw std::runtime_error("RCDATA 6 is the 7-Zip library");
    resources.push_back({pe::RT_RCDATA, id, 0x0409, data});
  }
  Bytes image = pe::BuildImage(resources, false);
  CheckImage(image);
  return image;
}

Bytes ReadFileBytes(const std::string& hostPath) {
  // Plain sentences instead of the stream library's texts.
  std::error_code error;
  const auto status = std::filesystem::status(hostPath, error);
  // The status call reports through `error` instead of throwing, and a path whose status could not
  // be obtained at all is also reported as missing.
  if (!std::filesystem::exists(status)) throw std::runtime_error(hostPath + ": no such file");
  if (std::filesystem::is_directory(status)) throw std::runtime_error(hostPath + " is a folder, not a file");
  if (!std::filesystem::is_regular_file(status)) throw std::runtime_error(hostPath + " is not a regular file");
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + hostPath);
  Bytes bytes;
  try {
    // An empty file gives an empty vector, not an error.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    throw std::runtime_error("cannot read " + hostPath);
  }
  if (in.bad()) throw std::runtime_error("cannot read " + hostPath);
  return bytes;
}

void WriteFileBytes(const std::string& hostPath, const Bytes& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // One test covers both steps: if opening failed, the stream is already in a failed state and the
  // write does nothing. An existing file is emptied on opening, so its old content is gone even if
  // the write fails.
  if (!out) throw std::runtime_error("cannot write " + hostPath);
}

}  // namespace vt::build
