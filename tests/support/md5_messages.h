// Messages of given sizes with distinct contents, for checking digests
// computed side by side against those computed one at a time. Header only:
// the 32-bit smoke run's digest check builds it without the test library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt::test {

struct Md5Messages {
  explicit Md5Messages(const std::vector<size_t>& sizes) : sizes(sizes) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::vector<uint8_t> message(sizes[i]);
      for (size_t k = 0; k < message.size(); ++k) message[k] = uint8_t(k * 31 + i * 17 + (k >> 9));
      bytes.push_back(std::move(message));
    }
    for (const auto& message : bytes) data.push_back(message.data());
  }

  std::vector<size_t> sizes;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<const uint8_t*> data;  // one pointer per message, for MD5Many
};

}  // namespace vt::test
