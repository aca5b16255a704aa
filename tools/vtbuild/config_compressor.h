// Writes configuration texts in the compact stored form the setup program
// expands, choosing its tokens so that the expansion gathers a full archive
// password.
#pragma once
#include <cstdint>
#include <string>

namespace vt::build {

// Characters every compressed configuration must yield to the password.
constexpr int kPasswordChars = 112;
constexpr int kMinMatch = 5;
constexpr int kMaxMatch = 95;
constexpr int kMaxDistance = 9215;
// The longest text the setup program expands (its buffer less the zero).
constexpr size_t kMaxConfigText = 499999;

struct CompressOptions {
  bool plain = false;  // store the text as it is (must start with "<"; ASCII only)
  bool pad = true;     // append an XML comment when the text is too small to gather the password
};

struct CompressedConfig {
  std::string stored;    // the record payload: marker and token stream, or the plain text
  std::string text;      // what the setup program will expand it to (input plus any padding)
  std::string password;  // the gathered characters in order (empty for plain text)
};

// Throws std::runtime_error with a reason when the text cannot be stored:
// a zero byte, too long, too few password characters without padding, or a
// plain text that does not start with "<" or is not ASCII.
CompressedConfig CompressConfigText(const std::string& xml, const CompressOptions& options = {});

}  // namespace vt::build
