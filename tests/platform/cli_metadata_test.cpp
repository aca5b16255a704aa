// The assembly identity reader on real assemblies (compiled and strong-named
// by tests/support/assemblies/make.sh) and on every cut of one.
#include <gtest/gtest.h>

#include "platform/common/cli_metadata.h"
#include "support/test_platform.h"

namespace vt::cli {
namespace {

TEST(CliMetadata, ReadsTheIdentityOfRealAssemblies) {
  struct Case {
    const char* file;
    const char* name;
    const char* version;
    const char* culture;
    const char* token;
    const char* architecture;
  } cases[] = {
      {"Vantrel.Grid.dll", "Vantrel.Grid", "15.2.5.0", "", "2c96f1ebd897f21a", "msil"},
      {"de/Vantrel.Grid.resources.dll", "Vantrel.Grid.resources", "15.2.5.0", "de", "2c96f1ebd897f21a", "msil"},
      {"Vantrel.Native.dll", "Vantrel.Native", "1.0.0.0", "", "2c96f1ebd897f21a", "x86"},
      {"Vantrel.Private.dll", "Vantrel.Private", "1.0.0.0", "", "", "msil"},  // no strong name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> bytes = test::TestAssembly(c.file);
    ASSERT_FALSE(bytes.empty());
    auto id = ReadAssemblyIdentity(bytes.data(), bytes.size());
    ASSERT_TRUE(id);
    EXPECT_EQ(id->name, c.name);
    EXPECT_EQ(id->VersionText(), c.version);
    EXPECT_EQ(id->culture, c.culture);
    EXPECT_EQ(id->publicKeyToken, c.token);
    EXPECT_EQ(id->architecture, c.architecture);
    EXPECT_EQ(id->runtimeVersion, "v4.0.30319");
  }
}

TEST(CliMetadata, CutOrDamagedImagesGiveNothingAndNeverReadOutside) {
  std::vector<uint8_t> bytes = test::TestAssembly("Vantrel.Grid.dll");
  ASSERT_FALSE(bytes.empty());
  // Every cut before the metadata's end fails; the reader sees only `size` bytes
  // (a copy of exactly that length, so that a read past it is caught by ASan).
  size_t lastFailing = 0;
  for (size_t size = 0; size < bytes.size(); ++size) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    if (!ReadAssemblyIdentity(cut.data(), cut.size())) lastFailing = size;
  }
  EXPECT_GT(lastFailing, 512u);  // past the headers: the metadata itself is checked
  // Each byte set to 0xFF in turn: no crash, and the name, when read, is still a string of the heap.
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::vector<uint8_t> damaged = bytes;
    damaged[at] = 0xFF;
    auto id = ReadAssemblyIdentity(damaged.data(), damaged.size());
    if (id) {
      EXPECT_FALSE(id->name.empty());
    }
  }
  const uint8_t text[] = "MZ not an image";
  EXPECT_FALSE(ReadAssemblyIdentity(text, sizeof text));
  EXPECT_FALSE(ReadAssemblyIdentity(nullptr, 0));
}

TEST(CliMetadata, Sha1AndTheTokenOfAKey) {
  auto hex = [](const std::vector<uint8_t>& d) {
    std::string s;
    for (uint8_t b : d) s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
    return s;
  };
  const std::string abc = "abc";
  EXPECT_EQ(hex(Sha1(reinterpret_cast<const uint8_t*>(abc.data()), abc.size())),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // two blocks
  EXPECT_EQ(hex(Sha1(reinterpret_cast<const uint8_t*>(two.data()), two.size())),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(hex(Sha1(nullptr, 0)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The token is the digest's last eight bytes reversed.
  EXPECT_EQ(PublicKeyToken(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), "9dd8d09c6cc25078");
}

}  // namespace
}  // namespace vt::cli
