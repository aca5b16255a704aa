#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bundle/md5.h"
#include "support/md5_messages.h"

namespace vt::bundle {
namespace {

TEST(MD5, Rfc1321TestSuite) {
  struct Case {
    std::string input, digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.digest, DigestToHex(MD5(c.input.data(), c.input.size()))) << c.input;
}

TEST(MD5, PiecewiseUpdatesMatchOneCall) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += char(i * 7 + 3);
  const TMD5Digest whole = MD5(data.data(), data.size());
  for (size_t step : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
    TMD5 md5;
    for (size_t at = 0; at < data.size(); at += step) md5.Update(data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(whole, md5.Final()) << step;
  }
}

// Messages hashed side by side give the digests each gives alone, whatever
// their lengths: equal blocks, ragged tails around the 64-byte block and its
// padding, one long message among short ones, groups that do not fill the
// lanes. Every lane width this processor has is run.
TEST(MD5, ManyMessagesSideBySideMatchOneByOne) {
  const std::vector<std::vector<size_t>> groups = {
      std::vector<size_t>(16, 1 << 20),
      std::vector<size_t>(19, 4096),
      {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096, 4099, 70000},
      {1 << 20, 3, 100},
      {(1 << 20) - 7, 1 << 20, 200, 1 << 20, 64},
      {640, 640},
  };
  for (size_t lanes : {size_t(1), size_t(8), size_t(16)}) {
    if (lanes > MD5Lanes()) {
      std::printf("this processor hashes %zu messages side by side, not %zu\n", MD5Lanes(), lanes);
      continue;
    }
    for (const std::vector<size_t>& sizes : groups) {
      const test::Md5Messages messages(sizes);
      std::vector<TMD5Digest> digests(sizes.size());
      MD5Many(messages.data.data(), sizes.data(), sizes.size(), digests.data(), lanes);
      for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(DigestToHex(MD5(messages.data[i], sizes[i])), DigestToHex(digests[i]))
            << lanes << " lanes, message " << i << " of " << sizes.size() << ", " << sizes[i] << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace vt::bundle
