// The builder: configuration compression and setup files read back by the
// container reader. The builder is a host tool, so these run on the host only.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle/config_text.h"
#include "bundle/data_file.h"
#include "bundle/md5.h"
#include "config/bundle.h"
#include "config_check.h"
#include "config_compressor.h"
#include "container_writer.h"
#include "manifest.h"
#include "platform/platform.h"
#include "support/test_platform.h"
#include "support/unsafe_names.h"

namespace vt::build {
namespace {

// An XML configuration of roughly `size` bytes, varied enough that not
// everything is one long repeat.
std::string SampleXml(size_t size) {
  // The header holds a two-byte UTF-8 character and a grave accent, so a round trip of any sample
  // also covers bytes outside ASCII and the accent. Its opening Setup tag is closed after the
  // loop.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Setup Version=\"15.2.5\" Name=\"Components\">\r\n"
      "  <Info Copyright=\"\xC2\xA9 Vantrel\" Note=\"grave ` accent\"/>\r\n";
  // The start value is fixed, so equal sizes give equal texts. The builder tests depend on this:
  // they write SampleXml(4000) to a file and later compare with a fresh call.
  uint32_t seed = 12345;
  // The size is tested before a product is added, so the text ends up somewhat longer than asked:
  // the last product may pass the limit and the closing tag follows. A size of 0 still gives a
  // complete document without products.
  for (int n = 0; xml.size() < size; ++n) {
    // Unsigned 32-bit arithmetic wraps around by definition, so the sequence is the same on every
    // host.
    seed = seed * 1103515245u + 12345u;
    const std::string id = std::to_string(n);
    // The number runs from 0 to 99999 without leading zeros, so the lengths of names and paths
    // vary as well as their digits.
    const std::string num = std::to_string(seed % 100000);
    xml += "  <Product Name=\"Product" + id + "\" PublicName=\"Vantrel Grid " + num + "\" Flags=\"" +
           std::to_string(seed % 15) + "\">\r\n";
    xml += "    <File Source=\"Bin\\Framework\\Vantrel.Grid" + num + ".dll\" Dest=\"[VTASSEMBLY]\"/>\r\n";
    xml += "    <File Source=\"Source\\Grid" + id + "\\*.cs\" Dest=\"[VTSRC]\\Grid" + num + "\"/>\r\n";
    xml += "  </Product>\r\n";
  }
  xml += "</Setup>\r\n";
  return xml;
}

// The gathered characters: the low bytes of the buffer's first 112 units
// (whose high bytes must be zero unless `anyHighBytes`).
std::string PasswordInBuffer(bool anyHighBytes = false) {
  std::string password;
  // Each unit takes two bytes, low byte first: character 0 is at index 0 with its high byte at
  // index 1, character 1 at index 2, and so on. The buffer must hold at least 2 * kPasswordChars
  // bytes.
  for (size_t i = 0; i < 2 * kPasswordChars; i += 2) {
    // The text returned here contains spaces, which lie below the lowest password character (37),
    // so it can never equal a real password. The comparison in the caller then fails and prints
    // the reason.
    if (!anyHighBytes && bundle::TArchivePassword[i + 1] != 0) return "(high byte set)";
    password += char(bundle::TArchivePassword[i]);
  }
  return password;
}

// A text this long yields a full password by itself, so it must come back without any addition.
// The next test covers texts that are too short for that.
TEST(ConfigCompressor, RoundTripOfALargeConfiguration) {
  const std::string xml = SampleXml(300 * 1024);
  const CompressedConfig config = CompressConfigText(xml);
  // A compressed configuration begins with 'x', while one stored plain begins with its own text,
  // as the test of refused inputs shows with "<Setup/>".
  EXPECT_EQ('x', config.stored[0]);
  EXPECT_LT(config.stored.size(), xml.size() / 2);
  EXPECT_EQ(xml, config.text);
  ASSERT_EQ(size_t(kPasswordChars), config.password.size());
  // The cast matters for the upper limit: where char is signed, a byte of 128 or more would turn
  // negative and the check against 127 could never fail.
  for (char c : config.password) {
    EXPECT_GE(uint8_t(c), 37);
    EXPECT_LE(uint8_t(c), 127);
  }
  // The password buffer is global and shared by the tests. Clearing it proves that what is read
  // below was gathered by this decompression, and it zeroes the high bytes that PasswordInBuffer
  // insists on.
  bundle::TArchivePassword.fill(0);
  // Decompression has two results: the text it returns and, as a side effect, the password it
  // leaves in TArchivePassword. The order of these two checks therefore cannot be swapped.
  EXPECT_EQ(xml, bundle::DecompressConfigText(config.stored, true, true));
  EXPECT_EQ(config.password, PasswordInBuffer());
  // Not a single repeated character: the lengths vary.
  EXPECT_NE(std::string(config.password.size(), config.password[0]), config.password);
  // Cleared again so that no later test finds this password and passes by accident.
  bundle::TArchivePassword.fill(0);
}

TEST(ConfigCompressor, SmallTextsArePaddedToAFullPassword) {
  // The shortest document, one with a grave accent in an attribute, and a medium text. The test
  // does not fix how much each needs added, only what an addition must look like.
  const std::string cases[] = {"<Setup/>", "<Setup Name=\"a`b\"/>", SampleXml(2000)};
  for (const std::string& xml : cases) {
    const CompressedConfig config = CompressConfigText(xml);
    ASSERT_EQ(size_t(kPasswordChars), config.password.size()) << xml.size();
    // Position 0 means the given text is an unchanged prefix: padding may be put behind the
    // document but never before or inside it.
    EXPECT_EQ(0u, config.text.find(xml));
    // Whatever was added is an XML comment.
    const std::string tail = config.text.substr(xml.size());
    // A text that fills the password without help has no tail, and that is allowed.
    if (!tail.empty()) {
      EXPECT_NE(std::string::npos, tail.find("<!--"));
      // XML forbids a double hyphen inside a comment. In "<!--ab-->" the first "--" is at 2, two
      // behind the "<!--" at 0, and the last is at 6, where "-->" starts. A tail whose first or
      // last pair is another one fails.
      EXPECT_EQ(tail.find("--"), tail.find("<!--") + 2);
      EXPECT_EQ(tail.rfind("--"), tail.rfind("-->"));
    }
    // With every byte set, a password shorter than the buffer's used part would leave 0xEE in some
    // low byte and the comparison below would fail.
    bundle::TArchivePassword.fill(0xEE);  // leftovers of an earlier bundle
    // The padded text is expected here, not the original one, because the padding is stored and
    // comes back with it.
    EXPECT_EQ(config.text, bundle::DecompressConfigText(config.stored, true, true));
    // High bytes may still hold 0xEE from the fill, so they are left out of the check; only the
    // low bytes have to be replaced.
    EXPECT_EQ(config.password, PasswordInBuffer(true));
  }
  bundle::TArchivePassword.fill(0);
}

// The configuration check gives back the text that is packed: a FileCount
// written in must be where the program's loader reads it, whatever follows
// the root's name.
TEST(ConfigCheck, FileCountIsWrittenWhereTheLoaderReadsIt) {
  // The body lacks the opening Setup tag on purpose. Each case puts its own root in front, and the
  // document with the wrong count brings another.
  const std::string body =
      "<ProductInformation><PublicName>C</PublicName><Version>1.0</Version></ProductInformation>"
      "<Products><Product Name=\"P\" AddToolBoxIcons=\"false\"/></Products><Eula>e</Eula></Setup>";
  // The root's name is followed by a space, by the closing bracket and by a line break. An
  // attribute written in behind the name has to give well-formed XML in all three.
  for (const std::string& root : {std::string("<Setup Language=\"1033\">"), std::string("<Setup>"),
                                  std::string("<Setup\n  Language=\"1033\">")}) {
    SCOPED_TRACE(root);
    // Made anew for each root, because the end of the loop body sets relaxed and the next root has
    // to start with the strict check again.
    ConfigCheck check;
    check.source = "c.xml";
    // This is the count the check compares a given FileCount with, and the one it writes in when
    // the root has none.
    check.archiveFiles = 7;
    std::vector<std::string> warnings;
    const std::string packed = CheckConfiguration("<?xml version=\"1.0\"?>" + root + body, check, warnings);
    pugi::xml_document document;
    // The packed text goes through the program's own parsing and loading, not just an XML parser,
    // so a count written where the loader does not look would show up as a wrong FileCount.
    config::TBundle::ParseConfiguration(packed, document);
    config::TBundle bundle(nullptr, nullptr);
    EXPECT_TRUE(bundle.LoadConfiguration(document));
    EXPECT_EQ(bundle.FileCount, 7);
    // Filling in a missing count is normal work and gives no warning; only a count that
    // contradicts the archive does.
    EXPECT_TRUE(warnings.empty());
    // A count that is given must match; relaxed, it is packed as written with a warning.
    const std::string wrong = "<?xml version=\"1.0\"?><Setup FileCount=\"9\">" + body;
    // Not relaxed yet, so the mismatch of 9 against 7 is an error. The call shares the warnings
    // vector with the relaxed one below, which relies on this call adding nothing to it.
    EXPECT_THROW(CheckConfiguration(wrong, check, warnings), std::runtime_error);
    check.relaxed = true;
    // The relaxed check does not correct the count: the text comes back exactly as given, with 9
    // still in it.
    EXPECT_EQ(CheckConfiguration(wrong, check, warnings), wrong);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("c.xml:1: FileCount=\"9\" but the bundle's archive holds 7 files"), std::string::npos);
  }
}

// A name of the configuration that would take a path out of its folder is
// refused at its line, in every value that becomes a path, relaxed or not.
TEST(ConfigCheck, UnsafeNamesAreRefusedAtTheirLine) {
  // One vector gathers the warnings of all calls below and must still be empty at the end: an
  // unsafe name is an error even when relaxed and is not turned into a warning.
  std::vector<std::string> warnings;
  ConfigCheck check;
  check.source = "setup.xml";
  // The document without a bad name has to pass first. Otherwise a refusal below could come from
  // the document itself and not from the name put into it.
  EXPECT_NO_THROW(CheckConfiguration(test::UnsafeNamesDocument(), check, warnings));
  for (bool relaxed : {false, true}) {
    check.relaxed = relaxed;
    for (const test::PathValue& value : test::PathValues()) {
      // One bad name of each kind is enough here: the loader's tests go through all.
      const std::vector<test::BadName> cases = {test::BadPlainNames()[0], test::BadPlainNames()[7],
                                                value.relative ? test::BadRelativePaths()[1] : test::BadPlainNames()[2]};
      for (const test::BadName& bad : cases) {
        SCOPED_TRACE(std::string(value.placeholder) + " " + bad.label);
        // Filled in by UnsafeNamesDocument with the line where the bad name landed, so the
        // expected position follows the document when that changes.
        int line = 0;
        const std::string xml = test::UnsafeNamesDocument(value.placeholder, bad.name, &line);
        // Stays empty if nothing is thrown, and then both searches below fail, so a missing
        // refusal needs no check of its own.
        std::string error;
        try {
          CheckConfiguration(xml, check, warnings);
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the message begins with source, line and colon.
        EXPECT_EQ(error.rfind("setup.xml:" + std::to_string(line) + ": ", 0), 0u) << error;
        // Some values are quoted whole in the message. For those the fixed prefix of the value
        // stands before the bad name; for the others the quotes hold the bad name alone.
        EXPECT_NE(error.find("\"" + std::string(value.namedWhole ? value.prefix : "") + bad.name + "\" is unsafe: "),
                  std::string::npos)
            << error;
      }
    }
  }
  EXPECT_TRUE(warnings.empty());
}

// Each refused input breaks one storage mode: without padding, compressed or plain. The accepted
// case at the end shows that the plain option itself works.
TEST(ConfigCompressor, RefusesWhatCannotBeStored) {
  CompressOptions noPad;
  noPad.pad = false;
  CompressOptions plain;
  plain.plain = true;
  // Eight characters are too few for a full password. With padding the same text is accepted, as
  // the test of small texts shows.
  EXPECT_THROW(CompressConfigText("<Setup/>", noPad), std::runtime_error);
  // The length is passed because a string made from the literal alone would stop at the zero byte
  // and become the harmless "<a>".
  EXPECT_THROW(CompressConfigText(std::string("<a>\0</a>", 8)), std::runtime_error);
  EXPECT_THROW(CompressConfigText(std::string(kMaxConfigText + 1, 'a')), std::runtime_error);
  // Plain storage refuses a text that does not begin with '<', and in the next line one with the
  // two-byte UTF-8 sequence C3 A9.
  EXPECT_THROW(CompressConfigText("Setup", plain), std::runtime_error);
  EXPECT_THROW(CompressConfigText("<a>\xC3\xA9</a>", plain), std::runtime_error);
  // Stored plain, the text is kept byte for byte, without padding, and no password comes from it.
  const CompressedConfig stored = CompressConfigText("<Setup/>", plain);
  EXPECT_EQ("<Setup/>", stored.stored);
  EXPECT_TRUE(stored.password.empty());
}

// The six signature bytes of a 7z archive followed by text: enough to be carried and found again,
// not a real archive. The space after \x1C is needed, since the 'a' behind it would otherwise be
// read as a further hex digit.
const std::string kArchive = "7z\xBC\xAF\x27\x1C archive bytes";
// Differs from kArchive, so a slice taken from the outer setup instead of the nested one cannot
// match.
const std::string kInnerArchive = "7z\xBC\xAF\x27\x1C inner archive";

// Files for manifests live in a host folder; the setup files they make are
// written into the machine and read back through the platform.
class BuilderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs that run at the same time out of each other's folder.
    host_ = std::filesystem::temp_directory_path() / ("vtbuild-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(host_);
    scratch_ = test::ScratchDirectory();
    HostFile("7z.so", "not really a library, but bytes to carry");
    HostFile("data.7z", kArchive);
    HostFile("inner.7z", kInnerArchive);
    HostFile("setup.xml", SampleXml(4000));
    HostFile("inner.xml", "<Setup Name=\"Inner\"/>");
  }
  // Removes the host folder only; what Install wrote lies in the scratch folder and is not touched
  // here.
  void TearDown() override { std::filesystem::remove_all(host_); }

  void HostFile(const std::string& name, const std::string& content) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and a following Build reads it complete. An existing file of that name is replaced.
    std::ofstream(host_ / name, std::ios::binary) << content;
  }
  BuildResult Build(const std::string& manifest) {
    BuildSettings settings;
    // Manifests name their files relative to this folder, which is why they can say "data.7z"
    // without a path.
    settings.baseDir = host_.string();
    // These look at the container, not at what the configurations say.
    settings.checkConfigs = false;
    return BuildSetupFile(Json::Parse(manifest), settings);
  }
  std::string Install(const std::string& name, const Bytes& bytes) {
    // The machine's paths use backslashes on every host; the platform layer turns them into real
    // ones.
    const std::string path = scratch_ + "\\" + name;
    std::unique_ptr<platform::IFile> file;
    EXPECT_EQ(platform::err::Success,
              platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::None,
                                         platform::FileDisposition::CreateAlways, file));
    uint32_t done = 0;
    EXPECT_EQ(platform::err::Success, file->Write(bytes.data(), uint32_t(bytes.size()), done));
    // The file handle is closed on return. It was opened without sharing, so the reader can open
    // the path only after that.
    return path;
  }
  static std::string Slice(const Bytes& file, int32_t offset, size_t size) {
    // The range is not checked: offset and size must lie within the file. The callers take the
    // offset from the container reader.
    return std::string(file.begin() + offset, file.begin() + offset + ptrdiff_t(size));
  }

  std::filesystem::path host_;
  std::string scratch_;
};

class Sources : public bundle::IBundleSink {
 public:
  bundle::TDataSource& AddBundle(std::unique_ptr<bundle::TDataSource> source) override {
    // The sink owns the sources in the order the reader found them. The returned reference stays
    // valid when the list grows, because the list moves pointers and not the sources themselves.
    list.push_back(std::move(source));
    return *list.back();
  }
  std::vector<std::unique_ptr<bundle::TDataSource>> list;
};

// A fragment without braces: the tests put it behind an opening brace and go on with a comma and
// the records.
const char* const kHostImage = R"("image": {"host": true, "sevenZip": "7z.so"})";

void ExpectConsistentDigest(const Bytes& file, int32_t containerOffset, int32_t containerEnd) {
  // The digest fills the first 16 bytes of the container and covers everything behind them up to
  // the container end. With a container from 1000 to 5000 the hash takes 3984 bytes starting at
  // 1016.
  const bundle::TMD5Digest digest = bundle::MD5(file.data() + containerOffset + 16, size_t(containerEnd - containerOffset - 16));
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), file.begin() + containerOffset));
}

TEST_F(BuilderTest, PlainAndNestedSetups) {
  const BuildResult result = Build(std::string("{") + kHostImage + R"(, "records": [
      {"type": "archive", "file": "data.7z"},
      {"type": "config", "file": "setup.xml"},
      {"type": "raw", "code": 3, "text": "ignored"},
      {"type": "nested", "name": "VantrelInner-15.2.5.exe", "manifest": {)" + kHostImage + R"(, "records": [
          {"type": "archive", "file": "inner.7z"},
          {"type": "config", "file": "inner.xml"}]}}
    ]})");
  // One password for each configuration, in manifest order with the nested manifest in its place:
  // setup.xml first, then inner.xml.
  ASSERT_EQ(2u, result.passwords.size());
  const std::string path = Install("setup.exe", result.file);

  bundle::TDataFile dataFile;
  Sources sources;
  dataFile.ConnectBundles(path, sources, "", 0, 0, {});
  // Without a trailer the container reaches to the end of the file.
  EXPECT_EQ(int32_t(result.file.size()), dataFile.ContainerEnd);
  EXPECT_FALSE(dataFile.MarkedContainer);
  ExpectConsistentDigest(result.file, dataFile.ContainerOffset, dataFile.ContainerEnd);
  // Archive and configuration together make one source and the nested setup makes the second; the
  // raw record adds none.
  ASSERT_EQ(2u, sources.list.size());

  auto& local = *sources.list[0];
  // typeid compares the exact class, so a source of a derived class would fail here. It needs the
  // reference, since only then does it look at the object's real type.
  EXPECT_EQ(typeid(bundle::TLocalDataSource), typeid(local));
  EXPECT_EQ(kArchive, Slice(result.file, local.ArchiveOffset, kArchive.size()));
  EXPECT_EQ(0u, local.GetConfigText().find(SampleXml(4000)));
  // The password the builder reports is the one the program gathers.
  bundle::TArchivePassword.fill(0);
  bundle::DecompressConfigText(local.ConfigText, true, true);
  EXPECT_EQ(result.passwords[0], PasswordInBuffer());

  auto* nested = dynamic_cast<bundle::TNestedDataSource*>(sources.list[1].get());
  ASSERT_NE(nullptr, nested);
  EXPECT_EQ("VantrelInner-15.2.5.exe", nested->NestedName);
  // NestedBase and NestedSize cut the nested setup out of the outer file. ArchiveOffset of the
  // nested source counts from NestedBase, so it is applied to this copy and not to the outer file.
  const Bytes inner(result.file.begin() + nested->NestedBase,
                    result.file.begin() + nested->NestedBase + nested->NestedSize);
  EXPECT_EQ(kInnerArchive, Slice(inner, nested->ArchiveOffset, kInnerArchive.size()));
  EXPECT_EQ(0u, nested->GetConfigText().find("<Setup Name=\"Inner\"/>"));
  // Cleared between the two passwords; otherwise the outer one could remain and hide a nested
  // configuration that gathers nothing.
  bundle::TArchivePassword.fill(0);
  bundle::DecompressConfigText(nested->ConfigText, true, true);
  EXPECT_EQ(result.passwords[1], PasswordInBuffer());
  bundle::TArchivePassword.fill(0);

  // The nested setup on its own is a complete setup file.
  const std::string innerPath = Install("inner.exe", inner);
  bundle::TDataFile innerFile;
  Sources innerSources;
  innerFile.ConnectBundles(innerPath, innerSources, "", 0, 0, {});
  ASSERT_EQ(1u, innerSources.list.size());
  EXPECT_EQ(nested->ArchiveOffset, innerSources.list[0]->ArchiveOffset);
  EXPECT_EQ(int32_t(inner.size()), innerFile.ContainerEnd);
  ExpectConsistentDigest(inner, innerFile.ContainerOffset, innerFile.ContainerEnd);
}

TEST_F(BuilderTest, WebDescriptorsForDataFilesOfEverySize) {
  // A full setup as the data file, then data files around the block size.
  const BuildResult full = Build(std::string("{") + kHostImage +
                                 R"(, "records": [{"type": "archive", "file": "data.7z"}, {"type": "config", "file": "inner.xml"}]})");
  {
    // The block around the stream closes it before the next Build reads full.exe.
    std::ofstream out(host_ / "full.exe", std::ios::binary);
    out.write(reinterpret_cast<const char*>(full.file.data()), std::streamsize(full.file.size()));
  }
  HostFile("empty.bin", "");
  // Exactly one block of 1 MiB (1 << 20 bytes); the next file is one byte longer, and so needs a
  // second block.
  HostFile("block.bin", std::string(1048576, 'b'));
  std::string twoBlocks(1048577, 'c');
  // The second block consists of this single 'd', so a digest taken from the wrong place or over
  // the wrong length does not match.
  twoBlocks.back() = 'd';
  HostFile("two.bin", twoBlocks);
  // The first record gives no archiveOffset, so the builder has to look for the archive inside
  // full.exe. The third gives its descriptor as one text, whose first part is the address and
  // whose last is the file name.
  const BuildResult web = Build(std::string("{") + kHostImage + R"(, "records": [
      {"type": "web", "file": "full.exe", "url": "https://dl.example/Install-15.2.5-Plexora.aspx", "fileName": "VantrelComponents-15.2.5.exe"},
      {"type": "config", "file": "setup.xml"},
      {"type": "web", "file": "empty.bin", "archiveOffset": 0, "text": "u;a;b;empty.exe", "marked": true},
      {"type": "web", "file": "block.bin", "archiveOffset": 5, "url": "u", "fileName": "block.exe"},
      {"type": "web", "file": "two.bin", "archiveOffset": 6, "url": "u", "fileName": "two.exe"}
    ], "trailer": "inner.xml"})");
  const std::string path = Install("web.exe", web.file);
  bundle::TDataFile dataFile;
  Sources sources;
  dataFile.ConnectBundles(path, sources, "", 0, 0, {});
  // One record marked in the manifest is enough to mark the whole container.
  EXPECT_TRUE(dataFile.MarkedContainer);
  // The trailer lies behind the container end.
  EXPECT_EQ(int32_t(web.file.size() - std::string("<Setup Name=\"Inner\"/>").size()), dataFile.ContainerEnd);
  ExpectConsistentDigest(web.file, dataFile.ContainerOffset, dataFile.ContainerEnd);
  ASSERT_EQ(4u, sources.list.size());

  struct Expected {
    int32_t size, blocks, archiveOffset;
    std::string url, name;
    std::string data;
  };
  // An empty data file still counts as one block, 1048576 bytes are one and 1048577 are two. The
  // archive offset of the first row is a placeholder that the loop skips.
  const Expected expected[] = {
      {int32_t(full.file.size()), 1, 0, "https://dl.example/Install-15.2.5-Plexora.aspx", "VantrelComponents-15.2.5.exe",
       std::string(full.file.begin(), full.file.end())},
      {0, 1, 0, "u", "empty.exe", ""},
      {1048576, 1, 5, "u", "block.exe", std::string(1048576, 'b')},
      {1048577, 2, 6, "u", "two.exe", twoBlocks},
  };
  for (size_t i = 0; i < 4; ++i) {
    auto* source = dynamic_cast<bundle::TWebDataSource*>(sources.list[i].get());
    ASSERT_NE(nullptr, source) << i;
    const Expected& e = expected[i];
    EXPECT_EQ(e.size, source->DataFileSize) << i;
    EXPECT_EQ(e.blocks, source->BlockCount) << i;
    EXPECT_EQ(e.url, source->Url) << i;
    EXPECT_EQ(e.name, source->DataFileName) << i;
    if (i > 0) {
      EXPECT_EQ(e.archiveOffset, source->DataArchiveOffset) << i;
    }
    ASSERT_EQ(size_t(16 * e.blocks), source->BlockDigests.size()) << i;
    for (int b = 0; b < e.blocks; ++b) {
      const size_t from = size_t(b) << 20;
      // The inner minimum keeps the unsigned subtraction from wrapping. For two.bin, block 0 gets
      // min(1048577, 1048576) = 1048576 bytes and block 1 gets 1. The empty file gets 0, so its
      // one digest is that of no data.
      const size_t length = std::min(e.data.size() - std::min(from, e.data.size()), size_t(1) << 20);
      const bundle::TMD5Digest digest = bundle::MD5(e.data.data() + from, length);
      EXPECT_TRUE(std::equal(digest.begin(), digest.end(), source->BlockDigests.begin() + 16 * b)) << i << " " << b;
    }
  }
  // The first descriptor points at the data file's archive, found by the builder.
  auto* first = dynamic_cast<bundle::TWebDataSource*>(sources.list[0].get());
  // The offset counts from the start of the data file, not of the web setup that describes it.
  EXPECT_EQ(kArchive, Slice(full.file, first->DataArchiveOffset, kArchive.size()));
  EXPECT_EQ(0u, first->GetConfigText().find(SampleXml(4000)));
}

TEST_F(BuilderTest, RefusesImagesWithDataBehindTheLastSection) {
  const BuildResult plain = Build(std::string("{") + kHostImage + R"(, "records": [{"type": "archive", "file": "data.7z"}]})");
  {
    // A finished setup file has its container behind the last section, which makes it unfit to
    // serve as the image of another one.
    std::ofstream out(host_ / "carrier.exe", std::ios::binary);
    out.write(reinterpret_cast<const char*>(plain.file.data()), std::streamsize(plain.file.size()));
  }
  EXPECT_THROW(Build(R"({"image": {"file": "carrier.exe"}, "records": [{"type": "archive", "file": "data.7z"}]})"),
               std::runtime_error);
  // Refused because an XML text is no executable image; the empty record list plays no part in
  // what is tested.
  EXPECT_THROW(Build(R"({"image": {"file": "setup.xml"}, "records": []})"), std::runtime_error);
  // A stripped image works.
  const Bytes image = MakeHostImage({1, 2, 3, 4}, {});
  {
    std::ofstream out(host_ / "stripped.exe", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  const BuildResult ok = Build(R"({"image": {"file": "stripped.exe"}, "records": [
      {"type": "archive", "file": "data.7z"}, {"type": "config", "file": "inner.xml", "plain": true}]})");
  // The given image stands unchanged at the start of the setup file, and the container is put
  // behind it.
  EXPECT_EQ(0, std::memcmp(ok.file.data(), image.data(), image.size()));
  // A plain configuration keeps its place in the list with an empty password, so positions still
  // match the configurations.
  EXPECT_EQ(std::vector<std::string>{""}, ok.passwords);
  bundle::TDataFile dataFile;
  Sources sources;
  dataFile.ConnectBundles(Install("stripped-setup.exe", ok.file), sources, "", 0, 0, {});
  ASSERT_EQ(1u, sources.list.size());
  // Equality and not just a prefix, since a plain configuration gets no padding.
  EXPECT_EQ("<Setup Name=\"Inner\"/>", sources.list[0]->GetConfigText());
}

TEST_F(BuilderTest, RcdataJoinsTheResourcesOfAGivenImage) {
  // The image already carries RCDATA: the first bytes end up as resource 6 and the map adds
  // resource 8. Number 7 from the manifest has to fit between them.
  const Bytes image = MakeHostImage({1, 2, 3, 4}, {{8, {8, 8}}});
  {
    std::ofstream out(host_ / "program.exe", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  HostFile("script.txt", "call GetVersion\n");
  const BuildResult ok = Build(R"({"image": {"file": "program.exe", "rcdata": {"7": "script.txt"}}, "records": [
      {"type": "archive", "file": "data.7z"}, {"type": "config", "file": "inner.xml", "plain": true}]})");
  // Read from the headers of the finished file, this is where the image stops and the container
  // must begin; the rewritten headers have to agree with the new size.
  const int64_t imageEnd = bundle::ImageEndFromHeader(ok.file.data(), ok.file.size());
  ASSERT_GT(imageEnd, int64_t(image.size()));
  // Only the image part is passed in, so container bytes cannot be taken for resources.
  const auto resources = pe::ReadResources(ok.file.data(), size_t(imageEnd));
  ASSERT_TRUE(resources.has_value());
  std::map<uint32_t, std::string> rcdata;
  for (const auto& item : *resources) {
    // Other resource types are left out, so they cannot disturb the comparison below.
    if (item.type == pe::RT_RCDATA) rcdata[item.id] = std::string(item.data.begin(), item.data.end());
  }
  EXPECT_EQ(rcdata, (std::map<uint32_t, std::string>{
                        {6, std::string("\x01\x02\x03\x04")}, {7, "call GetVersion\n"}, {8, "\x08\x08"}}));
  // The container follows the rewritten image.
  bundle::TDataFile dataFile;
  Sources sources;
  dataFile.ConnectBundles(Install("with-script.exe", ok.file), sources, "", 0, 0, {});
  EXPECT_EQ(imageEnd, dataFile.ContainerOffset);
  ASSERT_EQ(1u, sources.list.size());
  EXPECT_EQ("<Setup Name=\"Inner\"/>", sources.list[0]->GetConfigText());

  // Keys of generated images do not go with a given one.
  EXPECT_THROW(Build(R"({"image": {"file": "program.exe", "strings": {"100": "x"}}, "records": []})"),
               std::runtime_error);
}

// Runs a program quietly; its exit code, or -1.
int RunQuietly(const std::vector<std::string>& args) {
  // The pointers refer into the strings of args, which outlive the call. execvp wants non-const
  // pointers but does not change the texts, and the list has to end with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    // Reached only if the program could not be started. _exit skips the exit handlers and stream
    // buffers copied from the test program, which a normal exit would run a second time in the
    // child.
    _exit(127);
  }
  int status = 0;
  // A failed fork, a failed wait and an end by a signal all give -1, which no exit code can equal.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(BuilderTest, ArchivesTakeTheReadersConfigurationAndKeepThePasswordOffTheCommandLine) {
  // 7-Zip behind a script that writes down the arguments it was given.
  const std::string args = (host_ / "args.txt").string();
  // The script writes one argument per line, then replaces itself with the real 7z and the same
  // arguments, so the archive is really made.
  HostFile("record-7z", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\nexec 7z \"$@\"\n");
  std::filesystem::permissions(host_ / "record-7z", std::filesystem::perms::owner_all);
  // The reader gives the bundle the last configuration before the next
  // bundle: setup.xml, not inner.xml; the one after the web record is not its.
  const BuildResult built = Build(std::string("{") + kHostImage + R"(, "records": [
      {"type": "archive", "files": [{"name": "a.txt", "text": "hello"}], "saveAs": "made.7z",
       "sevenZipTool": ")" + (host_ / "record-7z").string() + R"("},
      {"type": "config", "file": "inner.xml"}, {"type": "raw", "code": 3, "text": "x"},
      {"type": "config", "file": "setup.xml"},
      {"type": "web", "file": "data.7z", "url": "u", "fileName": "f", "archiveOffset": 0},
      {"type": "config", "file": "inner.xml"}]})");
  // Three configurations, three passwords in record order: inner.xml, setup.xml and inner.xml
  // again.
  ASSERT_EQ(built.passwords.size(), 3u);
  const std::string& inner = built.passwords[0];
  const std::string& paired = built.passwords[1];
  // If both were equal, the two runs of 7z below could not tell which configuration the archive
  // was made with.
  ASSERT_NE(inner, paired);

  std::ifstream recorded(args);
  const std::string given((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
  // Guards the two searches below: with nothing recorded they would succeed without having tested
  // anything.
  ASSERT_FALSE(given.empty());
  EXPECT_EQ(given.find(paired), std::string::npos) << given;
  EXPECT_EQ(given.find(inner), std::string::npos) << given;

  const std::string archive = (host_ / "made.7z").string();
  // 7z takes the password directly behind -p, and its command t tests the archive. Success here
  // and failure with the other password show that the archive is paired with setup.xml.
  EXPECT_EQ(RunQuietly({"7z", "t", "-p" + paired, archive}), 0);
  EXPECT_NE(RunQuietly({"7z", "t", "-p" + inner, archive}), 0);

  // Without a configuration of its own the archive cannot be made.
  EXPECT_THROW(Build(std::string("{") + kHostImage + R"(, "records": [
      {"type": "config", "file": "inner.xml"}, {"type": "archive", "files": [{"name": "a.txt", "text": "hello"}]}]})"),
               std::runtime_error);
}

}  // namespace
}  // namespace vt::build
#endif
