// Fuzz target: the assembly identity reader on arbitrary bytes (assemblies
// come out of archives).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/common/cli_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: a read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  auto id = vt::cli::ReadAssemblyIdentity(bytes.data(), bytes.size());
  if (id) {
    if (id->name.empty() || id->name.size() > size) __builtin_trap();
    if (!id->publicKeyToken.empty() && id->publicKeyToken.size() != 16) __builtin_trap();
    if (id->architecture != "msil" && id->architecture != "x86" && id->architecture != "amd64") __builtin_trap();
  }
  return 0;
}
