/*
 * Computes MD5 digests for one message in pieces, one whole message, or many messages at once.
 * TMD5 passes whole 64-byte blocks to Transform and holds any remainder in its buffer; Final sends
 * the padding and length through the same Update path, so it changes the state and must come last.
 * MD5Many lets a lane function hash the blocks that several messages have in parallel, then
 * resumes each message in a TMD5 built from its lane's state.
 */
#include "bundle/md5.h"

#include <algorithm>
#include <cstring>

#include "bundle/md5_lanes.h"

namespace vt::bundle {

namespace {

inline uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Little-endian word of the message, whatever the machine's byte order
// (compilers turn this into one load on little-endian machines).
inline uint32_t Word(const uint8_t* p) {
  // Each byte is widened to uint32_t before the shift; as a promoted signed int, a byte of 0x80 or
  // more shifted by 24 would not fit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The four auxiliary functions of RFC 1321 in forms with short dependency
// chains: F and G select bits, H is the parity, I mixes with the complement.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + f(b, c, d) + m + t) <<< s).
#define VT_MD5_STEP(f, a, b, c, d, m, t, s) \
  a += f(b, c, d) + (m) + (t);             \
  a = RotateLeft(a, s) + b;

// G(b, c, d) = (b & d) | (c & ~d): the two halves never overlap, so they can
// be added separately, which lets the second start before b is known.
#define VT_MD5_STEP_G(a, b, c, d, m, t, s) \
  a += (m) + (t) + (c & ~d);              \
  a += (b & d);                            \
  a = RotateLeft(a, s) + b;

}  // namespace

// MD5Many loads these same four start words into every lane, so the two places must stay equal.
TMD5::TMD5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, buffer_{} {}

// The buffer starts empty, which is why `length` must be a multiple of 64. It is still counted in
// length_, because Final encodes the length of the whole message.
TMD5::TMD5(const uint32_t (&state)[4], uint64_t length)
    : state_{state[0], state[1], state[2], state[3]}, length_(length), buffer_{} {}

void TMD5::Transform(const uint8_t* blocks, size_t count) {
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (; count > 0; --count, blocks += 64) {
    // Words are assembled from single bytes, so `blocks` needs no alignment and Update can pass
    // the caller's memory directly.
    const uint32_t m0 = Word(blocks), m1 = Word(blocks + 4), m2 = Word(blocks + 8), m3 = Word(blocks + 12),
                   m4 = Word(blocks + 16), m5 = Word(blocks + 20), m6 = Word(blocks + 24),
                   m7 = Word(blocks + 28), m8 = Word(blocks + 32), m9 = Word(blocks + 36),
                   m10 = Word(blocks + 40), m11 = Word(blocks + 44), m12 = Word(blocks + 48),
                   m13 = Word(blocks + 52), m14 = Word(blocks + 56), m15 = Word(blocks + 60);
    // The state before the block is added back after the 64 steps; the sum is the input state of
    // the next block.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // The variables change roles by one place per step and are back in position after four. Each
    // round uses all sixteen words once, in its own order: for i from 0 to 15 the index is i, then
    // 5i+1, 3i+5 and 7i, each modulo 16.
    VT_MD5_STEP(F, a, b, c, d, m0, 0xd76aa478, 7)
    VT_MD5_STEP(F, d, a, b, c, m1, 0xe8c7b756, 12)
    VT_MD5_STEP(F, c, d, a, b, m2, 0x242070db, 17)
    VT_MD5_STEP(F, b, c, d, a, m3, 0xc1bdceee, 22)
    VT_MD5_STEP(F, a, b, c, d, m4, 0xf57c0faf, 7)
    VT_MD5_STEP(F, d, a, b, c, m5, 0x4787c62a, 12)
    VT_MD5_STEP(F, c, d, a, b, m6, 0xa8304613, 17)
    VT_MD5_STEP(F, b, c, d, a, m7, 0xfd469501, 22)
    VT_MD5_STEP(F, a, b, c, d, m8, 0x698098d8, 7)
    VT_MD5_STEP(F, d, a, b, c, m9, 0x8b44f7af, 12)
    VT_MD5_STEP(F, c, d, a, b, m10, 0xffff5bb1, 17)
    VT_MD5_STEP(F, b, c, d, a, m11, 0x895cd7be, 22)
    VT_MD5_STEP(F, a, b, c, d, m12, 0x6b901122, 7)
    VT_MD5_STEP(F, d, a, b, c, m13, 0xfd987193, 12)
    VT_MD5_STEP(F, c, d, a, b, m14, 0xa679438e, 17)
    VT_MD5_STEP(F, b, c, d, a, m15, 0x49b40821, 22)

    VT_MD5_STEP_G(a, b, c, d, m1, 0xf61e2562, 5)
    VT_MD5_STEP_G(d, a, b, c, m6, 0xc040b340, 9)
    VT_MD5_STEP_G(c, d, a, b, m11, 0x265e5a51, 14)
    VT_MD5_STEP_G(b, c, d, a, m0, 0xe9b6c7aa, 20)
    VT_MD5_STEP_G(a, b, c, d, m5, 0xd62f105d, 5)
    VT_MD5_STEP_G(d, a, b, c, m10, 0x02441453, 9)
    VT_MD5_STEP_G(c, d, a, b, m15, 0xd8a1e681, 14)
    VT_MD5_STEP_G(b, c, d, a, m4, 0xe7d3fbc8, 20)
    VT_MD5_STEP_G(a, b, c, d, m9, 0x21e1cde6, 5)
    VT_MD5_STEP_G(d, a, b, c, m14, 0xc33707d6, 9)
    VT_MD5_STEP_G(c, d, a, b, m3, 0xf4d50d87, 14)
    VT_MD5_STEP_G(b, c, d, a, m8, 0x455a14ed, 20)
    VT_MD5_STEP_G(a, b, c, d, m13, 0xa9e3e905, 5)
    VT_MD5_STEP_G(d, a, b, c, m2, 0xfcefa3f8, 9)
    VT_MD5_STEP_G(c, d, a, b, m7, 0x676f02d9, 14)
    VT_MD5_STEP_G(b, c, d, a, m12, 0x8d2a4c8a, 20)

    VT_MD5_STEP(H, a, b, c, d, m5, 0xfffa3942, 4)
    VT_MD5_STEP(H, d, a, b, c, m8, 0x8771f681, 11)
    VT_MD5_STEP(H, c, d, a, b, m11, 0x6d9d6122, 16)
    VT_MD5_STEP(H, b, c, d, a, m14, 0xfde5380c, 23)
    VT_MD5_STEP(H, a, b, c, d, m1, 0xa4beea44, 4)
    VT_MD5_STEP(H, d, a, b, c, m4, 0x4bdecfa9, 11)
    VT_MD5_STEP(H, c, d, a, b, m7, 0xf6bb4b60, 16)
    VT_MD5_STEP(H, b, c, d, a, m10, 0xbebfbc70, 23)
    VT_MD5_STEP(H, a, b, c, d, m13, 0x289b7ec6, 4)
    VT_MD5_STEP(H, d, a, b, c, m0, 0xeaa127fa, 11)
    VT_MD5_STEP(H, c, d, a, b, m3, 0xd4ef3085, 16)
    VT_MD5_STEP(H, b, c, d, a, m6, 0x04881d05, 23)
    VT_MD5_STEP(H, a, b, c, d, m9, 0xd9d4d039, 4)
    VT_MD5_STEP(H, d, a, b, c, m12, 0xe6db99e5, 11)
    VT_MD5_STEP(H, c, d, a, b, m15, 0x1fa27cf8, 16)
    VT_MD5_STEP(H, b, c, d, a, m2, 0xc4ac5665, 23)

    VT_MD5_STEP(I, a, b, c, d, m0, 0xf4292244, 6)
    VT_MD5_STEP(I, d, a, b, c, m7, 0x432aff97, 10)
    VT_MD5_STEP(I, c, d, a, b, m14, 0xab9423a7, 15)
    VT_MD5_STEP(I, b, c, d, a, m5, 0xfc93a039, 21)
    VT_MD5_STEP(I, a, b, c, d, m12, 0x655b59c3, 6)
    VT_MD5_STEP(I, d, a, b, c, m3, 0x8f0ccc92, 10)
    VT_MD5_STEP(I, c, d, a, b, m10, 0xffeff47d, 15)
    VT_MD5_STEP(I, b, c, d, a, m1, 0x85845dd1, 21)
    VT_MD5_STEP(I, a, b, c, d, m8, 0x6fa87e4f, 6)
    VT_MD5_STEP(I, d, a, b, c, m15, 0xfe2ce6e0, 10)
    VT_MD5_STEP(I, c, d, a, b, m6, 0xa3014314, 15)
    VT_MD5_STEP(I, b, c, d, a, m13, 0x4e0811a1, 21)
    VT_MD5_STEP(I, a, b, c, d, m4, 0xf7537e82, 6)
    VT_MD5_STEP(I, d, a, b, c, m11, 0xbd3af235, 10)
    VT_MD5_STEP(I, c, d, a, b, m2, 0x2ad7d2bb, 15)
    VT_MD5_STEP(I, b, c, d, a, m9, 0xeb86d391, 21)

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state_[0] = a;
  state_[1] = b;
  state_[2] = c;
  state_[3] = d;
}

#undef VT_MD5_STEP
#undef VT_MD5_STEP_G

// Tops up a partial block first, then hashes whole blocks straight from the input, then keeps the
// rest. With 10 bytes buffered and 200 arriving, 54 complete the buffer, 128 are hashed in place
// and 18 stay. A full buffer is hashed at once, so buffered_ is below 64 on return, which Final
// relies on.
void TMD5::Update(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length_ += size;
  if (buffered_ > 0) {
    size_t take = std::min(size, sizeof(buffer_) - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    if (buffered_ < sizeof(buffer_)) return;
    Transform(buffer_, 1);
    buffered_ = 0;
  }
  if (size >= 64) {
    Transform(p, size / 64);
    p += size & ~size_t(63);
    size &= 63;
  }
  if (size > 0) {
    // The buffer is empty here, either from the start or after the reset above, so the remainder
    // goes to its beginning.
    std::memcpy(buffer_, p, size);
    buffered_ = size;
  }
}

TMD5Digest TMD5::Final() {
  // Taken before padding, since the Update calls below add to length_ as well.
  uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 55 buffered one byte is
  // enough; with 56 the padding takes 64 and runs into a further block.
  size_t padLength = (buffered_ < 56) ? 56 - buffered_ : 120 - buffered_;
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = uint8_t(bits >> (8 * i));
  Update(pad, padLength);
  // Completes the last block exactly, so Transform has run on everything before state_ is read.
  Update(tail, 8);
  TMD5Digest digest;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = uint8_t(state_[i] >> (8 * j));
  }
  return digest;
}

TMD5Digest MD5(const void* data, size_t size) {
  TMD5 md5;
  md5.Update(data, size);
  return md5.Final();
}

size_t MD5Lanes() {
  static const size_t lanes = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // The wider set is tested first, because processors with AVX-512F also have AVX2 and would
    // otherwise get 8.
    if (__builtin_cpu_supports("avx512f")) return size_t(16);
    if (__builtin_cpu_supports("avx2")) return size_t(8);
#endif
    return size_t(1);
  }();
  return lanes;
}

void MD5Many(const uint8_t* const* data, const size_t* sizes, size_t count, TMD5Digest* digests, size_t lanes) {
  lanes = std::min(lanes, MD5Lanes());
  // Any other width, including 0, becomes 1, so the loop below advances. A request for 16 on an
  // AVX2 processor has already been lowered to 8.
  if (lanes != 8 && lanes != 16) lanes = 1;
  for (size_t first = 0; first < count; first += lanes) {
    const size_t group = std::min(lanes, count - first);
    if (group == 1) {
      digests[first] = MD5(data[first], sizes[first]);
      continue;
    }
    // Whole 64-byte blocks run side by side for as long as two lanes have
    // some; what is left of the longest message and every message's last
    // partial block go through the ordinary digest.
    const uint8_t* lanePointers[16] = {};
    uint32_t blocks[16] = {};
    uint32_t states[16][4];
    // Finds the two largest whole-block counts; past the second, only one lane would still have
    // work. Sizes 640, 300 and 100 give 10, 4 and 1 blocks, so the lanes run 4, 4 and 1, and the
    // first message's other 6 follow in TMD5. Equal longest messages give equal counts.
    uint64_t longest = 0, second = 0;
    for (size_t i = 0; i < group; ++i) {
      const uint64_t whole = sizes[first + i] / 64;
      if (whole > longest) {
        second = longest;
        longest = whole;
      } else if (whole > second) {
        second = whole;
      }
    }
    // The lane functions take 32-bit block counts; blocks beyond the cap are left to the Update
    // below.
    second = std::min<uint64_t>(second, UINT32_MAX);
    for (size_t i = 0; i < lanes; ++i) {
      // Lanes past a short last group get zero blocks, and the lane function does not read the
      // pointer of such a lane.
      lanePointers[i] = i < group ? data[first + i] : nullptr;
      blocks[i] = i < group ? uint32_t(std::min<uint64_t>(sizes[first + i] / 64, second)) : 0;
      states[i][0] = 0x67452301;
      states[i][1] = 0xefcdab89;
      states[i][2] = 0x98badcfe;
      states[i][3] = 0x10325476;
    }
    if (lanes == 16) {
      md5lanes::Compress16(lanePointers, blocks, states);
    } else {
      md5lanes::Compress8(lanePointers, blocks, states);
    }
    for (size_t i = 0; i < group; ++i) {
      // Widened before multiplying, as the byte count can exceed 32 bits.
      const uint64_t done = uint64_t(blocks[i]) * 64;
      TMD5 md5(states[i], done);
      md5.Update(data[first + i] + done, sizes[first + i] - done);
      digests[first + i] = md5.Final();
    }
  }
}

std::string DigestToHex(const TMD5Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    // High half first, so 0x0f gives "0f" and the text has 32 characters.
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace vt::bundle
