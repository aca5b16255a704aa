#include <gtest/gtest.h>

#include <string>

#include "bundle/md5.h"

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

}  // namespace
}  // namespace vt::bundle
