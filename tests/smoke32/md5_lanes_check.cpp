// The digests of a download's blocks hashed side by side by the 32-bit code
// the shipping compiler makes, against the one-at-a-time digest of each:
// 1 MiB blocks and ragged sizes around the 64-byte block and its padding.
// Prints how many lanes the processor offered; exit code 1 when a digest
// differs.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bundle/md5.h"

int main() {
  using namespace vt::bundle;
  std::vector<size_t> sizes(9, size_t(1) << 20);
  for (size_t size : {0, 1, 55, 56, 63, 64, 65, 1000, 70000, (1 << 20) - 7}) sizes.push_back(size);
  std::vector<std::vector<uint8_t>> messages;
  std::vector<const uint8_t*> data;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> message(sizes[i]);
    for (size_t k = 0; k < message.size(); ++k) message[k] = uint8_t(k * 31 + i * 17 + (k >> 9));
    messages.push_back(std::move(message));
  }
  for (const auto& message : messages) data.push_back(message.data());
  std::vector<TMD5Digest> digests(sizes.size());
  MD5Many(data.data(), sizes.data(), sizes.size(), digests.data());
  int differ = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (digests[i] != MD5(data[i], sizes[i])) {
      std::printf("message %u (%u bytes): %s\n", unsigned(i), unsigned(sizes[i]), DigestToHex(digests[i]).c_str());
      ++differ;
    }
  }
  std::printf("lanes %u: %u messages, %d differ\n", unsigned(MD5Lanes()), unsigned(sizes.size()), differ);
  return differ == 0 ? 0 : 1;
}
