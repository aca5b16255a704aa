// The body of one lane function of md5_lanes.h, included by the source file
// that builds it for its instruction set with VT_MD5_LANES (8 or 16) and
// VT_MD5_LANES_FUNCTION defined. Everything here has internal linkage and uses
// no library code, so nothing built for the wider instruction set can be
// shared with (and run by) code meant for any processor.
#include <cstdint>
#include <cstring>
#include <utility>

#include "bundle/md5_lanes.h"

namespace {

constexpr int kLanes = VT_MD5_LANES;
// One 32-bit word of every lane.
typedef uint32_t V __attribute__((vector_size(kLanes * 4)));

// The constant of each step (RFC 1321).
constexpr uint32_t kSteps[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

#define VT_ALWAYS_INLINE __attribute__((always_inline)) inline

// One stage of the transposition of a kLanes × kLanes matrix of words held
// as rows: swaps bit S of the row and the column index of every element.
template <int S, int... J>
VT_ALWAYS_INLINE void SwapBit(V& lo, V& hi, std::integer_sequence<int, J...>) {
  const V a = __builtin_shufflevector(lo, hi, ((J & S) ? kLanes + J - S : J)...);
  const V b = __builtin_shufflevector(lo, hi, ((J & S) ? kLanes + J : J + S)...);
  lo = a;
  hi = b;
}

template <int S>
VT_ALWAYS_INLINE void Stage(V* rows) {
#pragma GCC unroll 16
  for (int i = 0; i < kLanes; ++i) {
    if ((i & S) == 0) SwapBit<S>(rows[i], rows[i + S], std::make_integer_sequence<int, kLanes>());
  }
}

// rows[i] holds kLanes consecutive words of lane i; afterwards rows[t] holds
// word t of every lane.
VT_ALWAYS_INLINE void Transpose(V* rows) {
  Stage<1>(rows);
  Stage<2>(rows);
  Stage<4>(rows);
  if constexpr (kLanes == 16) Stage<8>(rows);
}

}  // namespace

#define VT_ROTL(x, s) (((x) << (s)) | ((x) >> (32 - (s))))
#define VT_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define VT_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define VT_H(x, y, z) ((x) ^ (y) ^ (z))
#define VT_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define VT_STEP(f, a, b, c, d, m, i, s) \
  a += f(b, c, d) + w[m] + steps[i];    \
  a = VT_ROTL(a, s) + b;

namespace vt::bundle::md5lanes {

void VT_MD5_LANES_FUNCTION(const uint8_t* const* data, const uint32_t* blocks, uint32_t (*states)[4]) {
  static const uint8_t kIdle[64] = {};  // what a lane without blocks left runs
  // The step constants are read from memory as each step adds them: hidden
  // from the compiler, which would otherwise spread each over the lanes with
  // instructions of its own.
  const uint32_t* steps = kSteps;
  __asm__("" : "+r"(steps));
  V a, b, c, d;
  uint32_t most = 0;
  for (int i = 0; i < kLanes; ++i) {
    a[i] = states[i][0];
    b[i] = states[i][1];
    c[i] = states[i][2];
    d[i] = states[i][3];
    if (blocks[i] > most) most = blocks[i];
  }
  for (uint32_t j = 0; j < most; ++j) {
    V w[16];
    for (int part = 0; part < 16 / kLanes; ++part) {
      V rows[kLanes];
      for (int i = 0; i < kLanes; ++i) {
        const uint8_t* block = j < blocks[i] ? data[i] + size_t(j) * 64 : kIdle;
        std::memcpy(&rows[i], block + part * kLanes * 4, sizeof(V));
      }
      Transpose(rows);
      for (int t = 0; t < kLanes; ++t) w[part * kLanes + t] = rows[t];
    }
    const V aa = a, bb = b, cc = c, dd = d;

    VT_STEP(VT_F, a, b, c, d, 0, 0, 7)
    VT_STEP(VT_F, d, a, b, c, 1, 1, 12)
    VT_STEP(VT_F, c, d, a, b, 2, 2, 17)
    VT_STEP(VT_F, b, c, d, a, 3, 3, 22)
    VT_STEP(VT_F, a, b, c, d, 4, 4, 7)
    VT_STEP(VT_F, d, a, b, c, 5, 5, 12)
    VT_STEP(VT_F, c, d, a, b, 6, 6, 17)
    VT_STEP(VT_F, b, c, d, a, 7, 7, 22)
    VT_STEP(VT_F, a, b, c, d, 8, 8, 7)
    VT_STEP(VT_F, d, a, b, c, 9, 9, 12)
    VT_STEP(VT_F, c, d, a, b, 10, 10, 17)
    VT_STEP(VT_F, b, c, d, a, 11, 11, 22)
    VT_STEP(VT_F, a, b, c, d, 12, 12, 7)
    VT_STEP(VT_F, d, a, b, c, 13, 13, 12)
    VT_STEP(VT_F, c, d, a, b, 14, 14, 17)
    VT_STEP(VT_F, b, c, d, a, 15, 15, 22)

    VT_STEP(VT_G, a, b, c, d, 1, 16, 5)
    VT_STEP(VT_G, d, a, b, c, 6, 17, 9)
    VT_STEP(VT_G, c, d, a, b, 11, 18, 14)
    VT_STEP(VT_G, b, c, d, a, 0, 19, 20)
    VT_STEP(VT_G, a, b, c, d, 5, 20, 5)
    VT_STEP(VT_G, d, a, b, c, 10, 21, 9)
    VT_STEP(VT_G, c, d, a, b, 15, 22, 14)
    VT_STEP(VT_G, b, c, d, a, 4, 23, 20)
    VT_STEP(VT_G, a, b, c, d, 9, 24, 5)
    VT_STEP(VT_G, d, a, b, c, 14, 25, 9)
    VT_STEP(VT_G, c, d, a, b, 3, 26, 14)
    VT_STEP(VT_G, b, c, d, a, 8, 27, 20)
    VT_STEP(VT_G, a, b, c, d, 13, 28, 5)
    VT_STEP(VT_G, d, a, b, c, 2, 29, 9)
    VT_STEP(VT_G, c, d, a, b, 7, 30, 14)
    VT_STEP(VT_G, b, c, d, a, 12, 31, 20)

    VT_STEP(VT_H, a, b, c, d, 5, 32, 4)
    VT_STEP(VT_H, d, a, b, c, 8, 33, 11)
    VT_STEP(VT_H, c, d, a, b, 11, 34, 16)
    VT_STEP(VT_H, b, c, d, a, 14, 35, 23)
    VT_STEP(VT_H, a, b, c, d, 1, 36, 4)
    VT_STEP(VT_H, d, a, b, c, 4, 37, 11)
    VT_STEP(VT_H, c, d, a, b, 7, 38, 16)
    VT_STEP(VT_H, b, c, d, a, 10, 39, 23)
    VT_STEP(VT_H, a, b, c, d, 13, 40, 4)
    VT_STEP(VT_H, d, a, b, c, 0, 41, 11)
    VT_STEP(VT_H, c, d, a, b, 3, 42, 16)
    VT_STEP(VT_H, b, c, d, a, 6, 43, 23)
    VT_STEP(VT_H, a, b, c, d, 9, 44, 4)
    VT_STEP(VT_H, d, a, b, c, 12, 45, 11)
    VT_STEP(VT_H, c, d, a, b, 15, 46, 16)
    VT_STEP(VT_H, b, c, d, a, 2, 47, 23)

    VT_STEP(VT_I, a, b, c, d, 0, 48, 6)
    VT_STEP(VT_I, d, a, b, c, 7, 49, 10)
    VT_STEP(VT_I, c, d, a, b, 14, 50, 15)
    VT_STEP(VT_I, b, c, d, a, 5, 51, 21)
    VT_STEP(VT_I, a, b, c, d, 12, 52, 6)
    VT_STEP(VT_I, d, a, b, c, 3, 53, 10)
    VT_STEP(VT_I, c, d, a, b, 10, 54, 15)
    VT_STEP(VT_I, b, c, d, a, 1, 55, 21)
    VT_STEP(VT_I, a, b, c, d, 8, 56, 6)
    VT_STEP(VT_I, d, a, b, c, 15, 57, 10)
    VT_STEP(VT_I, c, d, a, b, 6, 58, 15)
    VT_STEP(VT_I, b, c, d, a, 13, 59, 21)
    VT_STEP(VT_I, a, b, c, d, 4, 60, 6)
    VT_STEP(VT_I, d, a, b, c, 11, 61, 10)
    VT_STEP(VT_I, c, d, a, b, 2, 62, 15)
    VT_STEP(VT_I, b, c, d, a, 9, 63, 21)

    a += aa;
    b += bb;
    c += cc;
    d += dd;
    // A lane whose last block this was keeps its result.
    for (int i = 0; i < kLanes; ++i) {
      if (blocks[i] == j + 1) {
        states[i][0] = a[i];
        states[i][1] = b[i];
        states[i][2] = c[i];
        states[i][3] = d[i];
      }
    }
  }
}

}  // namespace vt::bundle::md5lanes

#undef VT_STEP
#undef VT_I
#undef VT_H
#undef VT_G
#undef VT_F
#undef VT_ROTL
#undef VT_ALWAYS_INLINE
