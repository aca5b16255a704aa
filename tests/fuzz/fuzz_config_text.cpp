// Arbitrary stored configuration texts: the expansion must never crash, hang
// or read or write out of bounds, with and without gathering the password.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "bundle/config_text.h"
#include "fuzz_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::fuzz::InstallFuzzPlatform();
  if (size == 0) return 0;
  // The first byte chooses the mode; the rest is the stored text.
  const bool gather = data[0] & 1;
  const bool wide = data[0] & 2;
  const std::string stored(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const std::string text = vt::bundle::DecompressConfigText(stored, gather, wide);
    if (text.size() >= vt::bundle::kConfigTextBufferSize * 3) __builtin_trap();  // replacement chars at most triple it
  } catch (const std::exception&) {
  }
  return 0;
}
