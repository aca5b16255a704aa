// The identity of a .NET assembly read from its CLI metadata: the Assembly
// table row of the manifest module (name, version, culture, public key) and
// the image's processor architecture. Portable, no operating system calls;
// every offset is checked against the file's size (assemblies come out of
// archives).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::cli {

struct AssemblyIdentity {
  std::string name;
  uint16_t version[4] = {0, 0, 0, 0};
  std::string culture;        // empty: neutral
  std::string publicKeyToken; // 16 lower-case hexadecimal digits; empty: not strong-named
  std::string runtimeVersion; // the metadata's version text, "v4.0.30319"
  std::string architecture;   // "msil", "x86" or "amd64"

  std::string VersionText() const;  // "15.2.5.0"
};

// The identity of the assembly whose file bytes are given; nothing when the
// bytes are not a PE image with CLI metadata holding an Assembly row.
std::optional<AssemblyIdentity> ReadAssemblyIdentity(const uint8_t* image, size_t size);

// The public key token of a public key blob: the last eight bytes of its
// SHA-1 digest in reverse order, as 16 lower-case hexadecimal digits.
std::string PublicKeyToken(const uint8_t* key, size_t size);

// SHA-1 of `size` bytes (FIPS 180-4).
std::vector<uint8_t> Sha1(const uint8_t* data, size_t size);

}  // namespace vt::cli
