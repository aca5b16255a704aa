#include "base/error_words.h"

#include <cstdio>

#include "platform/platform.h"

namespace vt::base {

namespace {

// The platform's text of `code`, empty before a platform is installed.
std::string TextOf(uint32_t code) {
  platform::ISystem* system = platform::Get().system;
  return system ? system->ErrorText(code) : std::string();
}

// `number`, then in brackets `hex` (when given) and the text of `code`.
std::string Explained(const std::string& number, uint32_t code, bool withHex) {
  const std::string text = TextOf(code);
  char hex[16] = "";
  if (withHex) std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  if (text.empty()) return withHex ? number + " (" + hex + ")" : number;
  return number + " (" + (withHex ? std::string(hex) + ": " : std::string()) + text + ")";
}

}  // namespace

std::string ErrorCodeWords(uint32_t code) {
  if (code == 0) return "0";
  return Explained(std::to_string(code), code, (code & 0x80000000u) != 0);
}

std::string ResultWords(int32_t result) {
  if (result >= 0) return std::to_string(result);
  return Explained(std::to_string(result), static_cast<uint32_t>(result), true);
}

}  // namespace vt::base
