/*
 * Rewrites a 7z archive inside its own buffer. The plain header is parsed in full first, giving
 * the size of each packed stream and the offset of the AES properties of each encrypted folder.
 * Each encrypted stream is then decrypted with the key its properties describe, and encrypted
 * again with a cheaper key and a vector hashed from that key and the plain bytes. All replacements
 * have the size of what they replace, so no offset or length in the header changes. The checksums
 * come last, because they cover the bytes changed before.
 */
#include "archive_iv.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vt::build {

namespace {

const uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
const uint8_t kAesId[4] = {0x06, 0xF1, 0x07, 0x01};

// The key of an encrypted folder comes from 2^kKeyCycles rounds of hashing
// (7-Zip writes 2^19). The rounds make guessing a password dear, but the
// setup file carries its archive's password itself: they would only cost
// every install the time to derive the key (about 80 ms for the long
// password the module is given), and the builder writes few.
constexpr unsigned kKeyCycles = 10;

[[noreturn]] void Unexpected(const std::string& what) {
  throw std::runtime_error("the archive 7-Zip made has an unexpected layout (" + what + ")");
}

// The reflected CRC-32 that 7z headers use. The table is built once, on the first call.
uint32_t Crc32(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Reads little-endian, from the highest byte down. There is no range check here: the caller first
// makes sure that the archive has its 32-byte start header.
uint64_t GetU64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The header's numbers: the count of leading one bits of the first byte
// tells how many bytes follow.
class HeaderReader {
 public:
  // Keeps a reference, so the archive must outlive the reader. pos_ never passes end_, which keeps
  // the subtraction in Skip from wrapping.
  HeaderReader(const Bytes& b, size_t from, size_t end) : b_(b), pos_(from), end_(end) {}
  uint8_t Byte() {
    if (pos_ >= end_) Unexpected("header ends early");
    return b_[pos_++];
  }
  // The bits of the first byte below its first zero bit are the value's top bits; the following
  // bytes are little-endian. For 0x81 0x02, one byte follows (0x02), and the remaining bit of 0x81
  // is shifted by 8: 0x102, or 258. A first byte of 0xFF means that eight full bytes follow.
  uint64_t Number() {
    const uint8_t first = Byte();
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) return value | (uint64_t(first & (mask - 1u)) << (8 * i));
      value |= uint64_t(Byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  size_t Position() const { return pos_; }
  void Skip(uint64_t n) {
    if (n > end_ - pos_) Unexpected("header ends early");
    pos_ += size_t(n);
  }

 private:
  const Bytes& b_;
  size_t pos_, end_;
};

struct Folder {
  // Zero can stand for "not encrypted" because the header starts at offset 32 or later.
  size_t props = 0;  // offset of the AES coder's properties; 0: not encrypted
  uint64_t propsSize = 0;
};

using DigestPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// SHA-256 over the pieces `feed` hands to the update function.
template <typename Feed>
void Sha256(uint8_t out[32], Feed feed) {
  DigestPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("the digest library failed");
  feed([&](const uint8_t* data, size_t size) {
    if (EVP_DigestUpdate(ctx.get(), data, size) != 1) throw std::runtime_error("the digest library failed");
  });
  if (EVP_DigestFinal_ex(ctx.get(), out, nullptr) != 1) throw std::runtime_error("the digest library failed");
}

using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Works in place and needs a size that is a multiple of 16. With padding off and chunks of whole
// blocks, each update returns as many bytes as it takes, so nothing is left for a final call. The
// context carries the chaining from one 1 MiB chunk to the next, and chunking keeps the length
// within an int.
void Cbc(bool encrypt, const uint8_t key[32], const uint8_t iv[16], uint8_t* data, size_t size) {
  CipherPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    throw std::runtime_error("the cipher library failed");
  for (size_t done = 0; done < size;) {
    const int chunk = int(std::min<size_t>(size - done, 1 << 20));
    if (EVP_CipherUpdate(ctx.get(), data + done, &n, data + done, chunk) != 1 || n != chunk)
      throw std::runtime_error("the cipher library failed");
    done += size_t(chunk);
  }
}

}  // namespace

void FixArchiveVectors(Bytes& archive, const std::string& password) {
  if (archive.size() < 32 || std::memcmp(archive.data(), kSignature, 6) != 0) Unexpected("no 7z signature");
  const uint64_t headerOffset = GetU64(archive, 12), headerSize = GetU64(archive, 20);
  // The offset is checked first, so that the second subtraction cannot wrap.
  if (headerOffset > archive.size() - 32 || headerSize > archive.size() - 32 - headerOffset) Unexpected("header out of file");
  const size_t headerStart = 32 + size_t(headerOffset), headerEnd = headerStart + size_t(headerSize);
  HeaderReader r(archive, headerStart, headerEnd);
  if (r.Byte() != 0x01) Unexpected("the header is encoded");
  if (r.Byte() != 0x04) Unexpected("no streams");
  if (r.Byte() != 0x06) Unexpected("no pack information");
  const uint64_t packPos = r.Number();
  const uint64_t packCount = r.Number();
  std::vector<uint64_t> packSizes;
  for (uint8_t id = r.Byte(); id != 0x00; id = r.Byte()) {
    if (id != 0x09) Unexpected("pack digests");
    for (uint64_t i = 0; i < packCount; ++i) packSizes.push_back(r.Number());
  }
  if (packSizes.size() != packCount) Unexpected("no pack sizes");
  if (r.Byte() != 0x07 || r.Byte() != 0x0B) Unexpected("no folders");
  const uint64_t folderCount = r.Number();
  // One packed stream per folder lets the loop below pair them by index. The zero byte says that
  // the folder records follow right here.
  if (folderCount != packCount || r.Byte() != 0) Unexpected("folders and packed streams differ");
  std::vector<Folder> folders(static_cast<size_t>(folderCount));
  for (Folder& folder : folders) {
    const uint64_t coders = r.Number();
    if (coders == 0 || coders > 4) Unexpected("coder count");
    for (uint64_t c = 0; c < coders; ++c) {
      const uint8_t flags = r.Byte();
      // The low four bits give the length of the coder's id and 0x20 announces properties; a coder
      // with any other bit set is refused.
      if (flags & 0xD0) Unexpected("complex coder");
      const size_t idAt = r.Position();
      const size_t idSize = flags & 0x0F;
      r.Skip(idSize);
      if (flags & 0x20) {
        const uint64_t propsSize = r.Number();
        if (idSize == 4 && std::memcmp(archive.data() + idAt, kAesId, 4) == 0) {
          folder.props = r.Position();
          folder.propsSize = propsSize;
        }
        r.Skip(propsSize);
      }
    }
    // The links between coders are not needed, but must be read to reach the next folder's record.
    for (uint64_t pair = 0; pair + 1 < coders; ++pair) r.Number(), r.Number();
  }

  size_t at = 32 + size_t(packPos);
  for (size_t i = 0; i < folders.size(); ++i) {
    const size_t size = size_t(packSizes[i]);
    if (at > archive.size() || size > archive.size() - at) Unexpected("packed stream out of file");
    const Folder& folder = folders[i];
    if (folder.props) {
      const uint8_t* p = archive.data() + folder.props;
      if (folder.propsSize < 2) Unexpected("AES properties");
      const unsigned cycles = p[0] & 0x3F;
      // Each size is a flag bit of the first byte plus a nibble of the second. With 0x53 0x0F,
      // cycles is 19, the salt is 0 + 0 = 0 bytes and the vector 1 + 15 = 16, so the properties
      // take 18 bytes.
      const size_t saltSize = size_t((p[0] >> 7) & 1) + (p[1] >> 4);
      const size_t ivSize = size_t((p[0] >> 6) & 1) + (p[1] & 0x0F);
      if (cycles == 0x3F || cycles > 24 || ivSize != 16 || 2 + saltSize + ivSize != folder.propsSize || size % 16)
        Unexpected("AES properties");
      // The key: SHA-256 over 2^cycles rounds of salt, password (UTF-16LE)
      // and the round number.
      Bytes round(p + 2, p + 2 + saltSize);
      for (unsigned char ch : password) {
        // Only for ASCII is a character followed by a zero byte its UTF-16LE form.
        if (ch >= 0x80) throw std::runtime_error("the archive password is not ASCII text");
        round.push_back(ch);
        round.push_back(0);
      }
      // The last eight bytes hold the round number, little-endian. Each round overwrites just
      // these, so the same buffer serves both key derivations.
      const size_t counterAt = round.size();
      round.resize(counterAt + 8, 0);
      auto deriveKey = [&](unsigned rounds, uint8_t (&key)[32]) {
        Sha256(key, [&](const auto& update) {
          for (uint64_t n = 0; n < (uint64_t(1) << rounds); ++n) {
            for (int k = 0; k < 8; ++k) round[counterAt + size_t(k)] = uint8_t(n >> (8 * k));
            update(round.data(), round.size());
          }
        });
      };
      uint8_t key[32];
      deriveKey(cycles, key);
      uint8_t* data = archive.data() + at;
      uint8_t* iv = archive.data() + folder.props + 2 + saltSize;
      // Must run before the vector and the cycle count in the properties are overwritten, since
      // the old data depends on both.
      Cbc(false, key, iv, data, size);
      // The folder is encrypted again with a key of kKeyCycles rounds.
      archive[folder.props] = uint8_t((archive[folder.props] & 0xC0) | kKeyCycles);
      // Salt and password stay as they were; only the number of rounds differs, matching the count
      // just stored in the low six bits.
      deriveKey(kKeyCycles, key);
      uint8_t derived[32];
      // Hashes the decrypted bytes, so it has to come before the encryption below. The old random
      // vector has no part in the result.
      Sha256(derived, [&](const auto& update) {
        update(key, sizeof key);
        update(data, size);
      });
      std::memcpy(iv, derived, 16);
      Cbc(true, key, iv, data, size);
    }
    // Unencrypted folders advance the position too, as the packed streams lie back to back.
    at += size;
  }
  // This order matters: the header's checksum is stored at offset 28, inside the 20 bytes from
  // offset 12 that the second checksum covers.
  PutU32(archive, 28, Crc32(archive.data() + headerStart, size_t(headerSize)));
  PutU32(archive, 8, Crc32(archive.data() + 12, 20));
}

}  // namespace vt::build
