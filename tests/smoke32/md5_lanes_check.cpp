// The digests of a download's blocks hashed side by side by the 32-bit code
// the shipping compiler makes, against the one-at-a-time digest of each:
// 1 MiB blocks and ragged sizes around the 64-byte block and its padding.
// Prints how many lanes the processor offered; exit code 1 when a digest
// differs.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bundle/md5.h"
#include "support/md5_messages.h"

int main() {
  using namespace vt::bundle;
  std::vector<size_t> sizes(9, size_t(1) << 20);
  for (size_t size : {0, 1, 55, 56, 63, 64, 65, 1000, 70000, (1 << 20) - 7}) sizes.push_back(size);
  const vt::test::Md5Messages messages(sizes);
  std::vector<TMD5Digest> digests(sizes.size());
  MD5Many(messages.data.data(), sizes.data(), sizes.size(), digests.data());
  int differ = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (digests[i] != MD5(messages.data[i], sizes[i])) {
      std::printf("message %u (%u bytes): %s\n", unsigned(i), unsigned(sizes[i]), DigestToHex(digests[i]).c_str());
      ++differ;
    }
  }
  std::printf("lanes %u: %u messages, %d differ\n", unsigned(MD5Lanes()), unsigned(sizes.size()), differ);
  return differ == 0 ? 0 : 1;
}
