// The container reader: locating the container, listing its records and
// connecting the bundles they describe.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle/data_file.h"
#include "bundle/md5.h"
#include "config/bundle.h"
#include "container_fixture.h"
#include "base/trace_log.h"
#include "support/test_platform.h"

namespace vt::bundle {
namespace {

using test::Bytes;
using test::MakeImage;
using test::MakeSetupFile;
using test::RawRecord;
using test::TextBytes;

class SourceList : public IBundleSink {
 public:
  TDataSource& AddBundle(std::unique_ptr<TDataSource> source) override {
    sources.push_back(std::move(source));
    return *sources.back();
  }
  std::vector<std::unique_ptr<TDataSource>> sources;
};

bool HasLine(const std::string& ending) {
  for (const std::string& line : base::TTraceLog::Instance().LogLines()) {
    if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
      return true;
    }
  }
  return false;
}

class DataFileTest : public testing::Test {
 protected:
  void SetUp() override {
    base::TTraceLog::Instance().ResetForTesting();
    dir_ = test::ScratchDirectory();
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "\\" + name;
    test::WriteBytes(path, bytes);
    return path;
  }
  std::string dir_;
};

TEST_F(DataFileTest, LocateContainer) {
  Bytes shifted(300, 0xCC);
  const Bytes pe32 = MakeImage(3);
  shifted.insert(shifted.end(), pe32.begin(), pe32.end());
  Bytes notMz = pe32;
  notMz[0] = 'N';
  struct Case {
    const char* name;
    Bytes file;
    int32_t base, expected;
  };
  const Case cases[] = {
      {"pe32", pe32, 0, 1024 + 3 * 512},
      // PE32+ with 11 sections: the last header ends at 832, within the bytes read.
      {"pe32plus11", MakeImage(11, 240), 0, 1024 + 11 * 512},
      {"pe32plus1", MakeImage(1, 240), 0, 1024 + 512},
      {"pe32_15", MakeImage(15, 224), 0, 1024 + 15 * 512},  // last header at 864..904
      {"pe32plus20", MakeImage(20, 240), 0, 0},              // last header beyond 1024
      {"peTooFar", MakeImage(1, 224, 513), 0, 0},            // P + 512 > 1024
      {"peAtLimit", MakeImage(1, 224, 512), 0, 1024 + 512},
      {"notMz", notMz, 0, 0},
      {"short", Bytes(pe32.begin(), pe32.begin() + 1023), 0, 0},
      {"shifted", shifted, 300, 300 + 1024 + 3 * 512},
      {"shiftedWrongBase", shifted, 0, 0},
  };
  TDataFile dataFile;
  for (const Case& c : cases) {
    const std::string path = Write(std::string(c.name) + ".exe", c.file);
    EXPECT_EQ(c.expected, dataFile.LocateContainer(path, c.base)) << c.name;
  }
  EXPECT_EQ(0, dataFile.LocateContainer(dir_ + "\\missing.exe", 0));
}

TEST_F(DataFileTest, ListRecordsStopsWhereTheContainerEnds) {
  const Bytes image = MakeImage(2);
  const int32_t c = 1024 + 2 * 512;
  const RawRecord a{rtEmbeddedArchive, TextBytes("ARCHIVE!")};
  const RawRecord t{3, TextBytes("unknown")};
  const Bytes signature = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 'S', 'I', 'G', 'N'};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::pair<uint8_t, int32_t>> expected;  // (type, payload offset)
  };
  const int32_t first = c + 32;  // payload of the record behind type 1
  const Case cases[] = {
      {"plain", MakeSetupFile(image, {a, t}), {{1, c + 24}, {2, first}, {3, first + 16}}},
      // The signature behind the end looks like records but is never read.
      {"signed", MakeSetupFile(image, {a, t}, true, -1, signature), {{1, c + 24}, {2, first}, {3, first + 16}}},
      // An end value smaller than the position behind the type-1 header.
      {"endTooSmall", MakeSetupFile(image, {a, t}, true, c + 20), {{1, c + 24}}},
      {"endZero", MakeSetupFile(image, {a}, true, 0), {{1, c + 24}}},
      // The end record last, with nothing behind its 8 bytes.
      {"endLast", test::MakeSetupFileEndLast(image, {a, t}), {{2, c + 24}, {3, c + 24 + 16}, {1, c + 24 + 31}}},
      // No type 1: records until a short read.
      {"noEnd", MakeSetupFile(image, {a, t}, false), {{2, c + 24}, {3, c + 24 + 16}}},
      // Bytes 1..3 of a header not zero end the listing.
      {"badHeader", [&] {
         Bytes f = MakeSetupFile(image, {a, t}, false);
         f[size_t(c) + 16 + 16 + 2] = 1;
         return f;
       }(), {{2, c + 24}}},
      // A size that would move backwards ends the listing.
      {"negativeSize", MakeSetupFile(image, {a, RawRecord{7, TextBytes("abcd"), 0xFFFFFFF0}}, false),
       {{2, c + 24}}},
  };
  TDataFile dataFile;
  for (const Case& cs : cases) {
    const std::string path = Write(std::string(cs.name) + ".exe", cs.file);
    const auto records = dataFile.ListRecords(path, dataFile.LocateContainer(path, 0), 0);
    std::vector<std::pair<uint8_t, int32_t>> got;
    for (const auto& r : records) got.push_back({r.Type, r.PayloadOffset});
    EXPECT_EQ(cs.expected, got) << cs.name;
  }
  EXPECT_TRUE(dataFile.ListRecords(Write("zero.exe", image), 0, 0).empty());
}

// Payload of a web descriptor for a data file of `size` bytes with made-up digests.
Bytes WebPayload(uint32_t size, uint32_t archiveOffset, int digests, const std::string& text) {
  Bytes p;
  test::AppendU32(p, size);
  test::AppendU32(p, archiveOffset);
  for (int i = 0; i < digests; ++i) p.insert(p.end(), 16, uint8_t(0xA0 + i));
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

Bytes NestedPayload(const std::string& name, const Bytes& inner) {
  Bytes p;
  test::AppendU32(p, uint32_t(name.size()));
  p.insert(p.end(), name.begin(), name.end());
  p.insert(p.end(), inner.begin(), inner.end());
  return p;
}

// A 1024-byte image header whose container lies `end` bytes behind its start.
Bytes HeaderOnly(uint32_t end) {
  Bytes image = MakeImage(1);
  image.resize(1024);
  const size_t section = 0x80 + 24 + 224;
  test::PutU32(image, section + 16, end);
  test::PutU32(image, section + 20, 0);
  return image;
}

int ConnectLines() {
  int count = 0;
  for (const std::string& line : base::TTraceLog::Instance().LogLines()) count += line.find("==[Connect to ") != std::string::npos;
  return count;
}

TEST_F(DataFileTest, NestedSetupsStayInsideTheirRecordsAndAreReadOnce) {
  // Siblings whose names run past their 4-byte records, so that all of them
  // name the same next-level setup: K^levels containers unless refused.
  {
    const int k = 4, levels = 4;
    Bytes file;
    for (int level = 0; level <= levels; ++level) {
      const Bytes image = MakeImage(1);
      file.insert(file.end(), image.begin(), image.end());
      file.resize(file.size() + 16);  // digest
      if (level == levels) break;
      const size_t first = file.size();
      const size_t next = first + size_t(k) * 12;
      for (int j = 0; j < k; ++j) {
        const size_t payload = first + size_t(j) * 12 + 8;
        file.insert(file.end(), {rtNestedSetup, 0, 0, 0, 4, 0, 0, 0});
        test::AppendU32(file, uint32_t(next - payload - 4));
      }
    }
    const std::string path = Write("fan-out.exe", file);
    TDataFile dataFile;
    SourceList list;
    EXPECT_THROW(dataFile.ConnectBundles(path, list, "", 0, 0, {}), std::runtime_error);
    EXPECT_EQ(ConnectLines(), 1);
  }
  // Records that lie inside each other properly, but whose nested setups at
  // each level list one shared container: 2^levels paths to the innermost
  // one unless every setup and container is read once.
  {
    base::TTraceLog::Instance().ResetForTesting();
    const int levels = 12;
    const std::string name = "n.ex";
    Bytes file = MakeImage(1);
    file.resize(file.size() + 16);
    for (int level = 0; level < levels; ++level) {
      // [A: name, a bare header pointing at the next container][B: name, the next level's setup]
      const size_t aPayload = file.size() + 8;
      const size_t aBase = aPayload + 4 + name.size();
      const size_t aEnd = aBase + 1024;
      const size_t bBase = aEnd + 8 + 4 + name.size();
      const size_t nextContainer = bBase + 1024;
      file.insert(file.end(), {rtNestedSetup, 0, 0, 0});
      test::AppendU32(file, uint32_t(4 + name.size() + 1024));
      test::AppendU32(file, uint32_t(name.size()));
      file.insert(file.end(), name.begin(), name.end());
      const Bytes a = HeaderOnly(uint32_t(nextContainer - aBase));
      file.insert(file.end(), a.begin(), a.end());
      file.insert(file.end(), {rtNestedSetup, 0, 0, 0});
      test::AppendU32(file, 0);  // filled in below: B reaches to the end of the file
      test::AppendU32(file, uint32_t(name.size()));
      file.insert(file.end(), name.begin(), name.end());
      const Bytes b = HeaderOnly(1024);
      file.insert(file.end(), b.begin(), b.end());
      file.resize(file.size() + 16);
    }
    file.insert(file.end(), {rtEmbeddedArchive, 0, 0, 0, 4, 0, 0, 0, '7', 'z', '.', '.'});
    // Every B record runs to the end of the file.
    for (size_t pos = 1024 + 512 + 16; pos + 8 <= file.size();) {
      if (file[pos] != rtNestedSetup) break;
      const uint32_t size = uint32_t(file[pos + 4] | file[pos + 5] << 8 | file[pos + 6] << 16 | uint32_t(file[pos + 7]) << 24);
      const size_t bPos = pos + 8 + size;
      test::PutU32(file, bPos + 4, uint32_t(file.size() - bPos - 8));
      pos = bPos + 8 + 4 + name.size() + 1024 + 16;
    }
    const std::string path = Write("shared.exe", file);
    TDataFile dataFile;
    SourceList list;
    dataFile.ConnectBundles(path, list, "", 0, 0, {});
    EXPECT_EQ(list.sources.size(), 1u);
    EXPECT_LE(ConnectLines(), 2 * levels + 1);
  }
  // Many sibling setups: a bounded number of containers is read.
  {
    base::TTraceLog::Instance().ResetForTesting();
    const Bytes inner = MakeSetupFile(MakeImage(1), {{rtEmbeddedArchive, TextBytes("7z..")}});
    std::vector<RawRecord> records;
    for (int i = 0; i < 2 * kMaxContainers; ++i) records.push_back({rtNestedSetup, NestedPayload("i.exe", inner)});
    const std::string path = Write("wide.exe", MakeSetupFile(MakeImage(1), records));
    TDataFile dataFile;
    SourceList list;
    dataFile.ConnectBundles(path, list, "", 0, 0, {});
    EXPECT_EQ(list.sources.size(), size_t(kMaxContainers - 1));
    EXPECT_EQ(ConnectLines(), kMaxContainers);
  }
}

TEST_F(DataFileTest, ConnectBundlesCreatesTheRightSources) {
  const Bytes inner = MakeSetupFile(MakeImage(1, 240), {{rtEmbeddedArchive, TextBytes("INNER-7Z")},
                                                          {rtConfigText, TextBytes("x<inner/>")}});
  const std::string nestedName = "Caf\xE9.exe";  // ANSI
  const Bytes outer = MakeSetupFile(
      MakeImage(3), {
                        {rtConfigText, TextBytes("xorphan")},  // no bundle yet: ignored
                        {rtEmbeddedArchive, TextBytes("OUTER-7Z")},
                        {rtConfigText, TextBytes("xfirst")},
                        {rtConfigText, TextBytes("x<second/>")},  // replaces the first
                        {4, TextBytes("skip me")},
                        {rtNestedSetup, NestedPayload(nestedName, inner)},
                        {rtWebDataFile, WebPayload(1048577, 4242, 2, "https://h/a;b;Full.exe")},
                        {rtConfigText, TextBytes("x<web/>")},
                        {200, TextBytes("skip too")},
                    });
  const std::string path = Write("setup.exe", outer);
  TDataFile dataFile;
  SourceList list;
  int events = 0;
  dataFile.ConnectBundles(path, list, "", 0, 0, [&](const std::string&, bool) { ++events; });

  const int32_t c = 1024 + 3 * 512;
  EXPECT_EQ(c, dataFile.ContainerOffset);
  EXPECT_EQ(int32_t(outer.size()), dataFile.ContainerEnd);
  EXPECT_FALSE(dataFile.MarkedContainer);
  ASSERT_EQ(3u, list.sources.size());

  auto* local = dynamic_cast<TLocalDataSource*>(list.sources[0].get());
  ASSERT_NE(nullptr, local);
  EXPECT_EQ(nullptr, dynamic_cast<TNestedDataSource*>(local));
  EXPECT_EQ(nullptr, dynamic_cast<TWebDataSource*>(local));
  EXPECT_EQ(path, local->FilePath);
  EXPECT_EQ("OUTER-7Z", std::string(outer.begin() + local->ArchiveOffset, outer.begin() + local->ArchiveOffset + 8));
  EXPECT_EQ("<second/>", local->GetConfigText());
  ASSERT_TRUE(bool(local->FileEvent));
  local->FileEvent("a", false);
  EXPECT_EQ(1, events);

  auto* nested = dynamic_cast<TNestedDataSource*>(list.sources[1].get());
  ASSERT_NE(nullptr, nested);
  EXPECT_EQ("Caf\xC3\xA9.exe", nested->NestedName);
  EXPECT_EQ(int32_t(inner.size()), nested->NestedSize);
  const size_t base = size_t(nested->NestedBase);
  EXPECT_TRUE(std::equal(inner.begin(), inner.end(), outer.begin() + ptrdiff_t(base)));
  // The archive offset counts from the nested file's start.
  EXPECT_EQ("INNER-7Z", std::string(inner.begin() + nested->ArchiveOffset, inner.begin() + nested->ArchiveOffset + 8));
  EXPECT_EQ("<inner/>", nested->GetConfigText());
  EXPECT_EQ(path, nested->FilePath);

  auto* web = dynamic_cast<TWebDataSource*>(list.sources[2].get());
  ASSERT_NE(nullptr, web);
  EXPECT_EQ(1048577, web->DataFileSize);
  EXPECT_EQ(2, web->BlockCount);
  EXPECT_EQ(1048576, web->BlockSize);
  EXPECT_EQ(4242, web->DataArchiveOffset);
  const Bytes descriptor = WebPayload(0, 0, 2, "");
  EXPECT_EQ(Bytes(descriptor.begin() + 8, descriptor.end()), web->BlockDigests);
  EXPECT_EQ("https://h/a", web->Url);
  EXPECT_EQ("Full.exe", web->DataFileName);
  EXPECT_EQ("<web/>", web->GetConfigText());
  // The descriptor's own payload offset is the source's archive offset.
  EXPECT_EQ(1048577u, TDataFile::ReadU32(path, web->ArchiveOffset));

  EXPECT_TRUE(HasLine("==[Connect to " + path + "]" + std::string(47, '=')));
  EXPECT_TRUE(HasLine(" ... Calc DataFilePath:" + path));
  EXPECT_TRUE(HasLine(" ::: Connect to " + path + " data: Yes"));
  EXPECT_FALSE(base::TTraceLog::Instance().HasErrors());
}

TEST_F(DataFileTest, WebDescriptorBlockCounts) {
  struct Case {
    uint32_t size;
    int digests;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {1048576, 1}, {1048577, 2}, {5 * 1048576 + 3, 6}};
  for (const Case& c : cases) {
    const Bytes file = MakeSetupFile(MakeImage(1), {{rtWebDataFileMarked, WebPayload(c.size, 7, c.digests, "u;f")}});
    const std::string path = Write("web" + std::to_string(c.size) + ".exe", file);
    TDataFile dataFile;
    SourceList list;
    dataFile.ConnectBundles(path, list, "", 0, 0, {});
    ASSERT_EQ(1u, list.sources.size());
    auto* web = dynamic_cast<TWebDataSource*>(list.sources[0].get());
    ASSERT_NE(nullptr, web);
    EXPECT_EQ(c.digests, web->BlockCount) << c.size;
    EXPECT_EQ(size_t(16 * c.digests), web->BlockDigests.size()) << c.size;
    EXPECT_EQ("u", web->Url);
    EXPECT_EQ("f", web->DataFileName);
    EXPECT_TRUE(dataFile.MarkedContainer);
  }
}

TEST_F(DataFileTest, MarkedNestedSetupAndTheBundleList) {
  const Bytes inner = MakeSetupFile(MakeImage(1), {{rtEmbeddedArchive, TextBytes("7z..")}, {rtConfigText, TextBytes("xabc")}});
  const Bytes outer = MakeSetupFile(MakeImage(1), {{rtNestedSetupMarked, NestedPayload("In.exe", inner)}});
  const std::string path = Write("marked.exe", outer);
  TDataFile dataFile;
  config::TBundleList bundles;
  dataFile.ConnectBundles(path, bundles, "", 0, 0, {});
  EXPECT_TRUE(dataFile.MarkedContainer);
  ASSERT_EQ(1, bundles.Count());
  config::TBundle* bundle = bundles.Bundle(0);
  ASSERT_NE(nullptr, bundle->DataSource);
  auto* nested = dynamic_cast<TNestedDataSource*>(bundle->DataSource.get());
  ASSERT_NE(nullptr, nested);
  EXPECT_EQ("In.exe", nested->NestedName);
  EXPECT_EQ("abc", nested->GetConfigText());
  // The nested container does not overwrite the values of the outer one.
  EXPECT_EQ(1024 + 512, dataFile.ContainerOffset);
  EXPECT_EQ(int32_t(outer.size()), dataFile.ContainerEnd);
}

TEST_F(DataFileTest, ReconnectToAMissingFileReportsTheError) {
  const std::string path = Write("r.exe", MakeSetupFile(MakeImage(1), {{rtEmbeddedArchive, TextBytes("7z..")}}));
  int events = 0;
  TDataFile dataFile(nullptr, [&](const std::string&, bool) { ++events; });
  SourceList list;
  dataFile.ConnectBundles(path, list, "", 0, 0, {});
  ASSERT_EQ(1u, list.sources.size());
  TDataSource& source = *list.sources[0];
  const int32_t offset = source.ArchiveOffset;

  const std::string copy = Write("copy.exe", {1, 2, 3});
  dataFile.ReconnectSource(source, "Components", copy);
  EXPECT_EQ(copy, source.FilePath);
  EXPECT_EQ(offset, source.ArchiveOffset);  // kept
  ASSERT_TRUE(bool(source.FileEvent));
  source.FileEvent("f", true);
  EXPECT_EQ(1, events);
  EXPECT_TRUE(HasLine("==[RECONNECT Components to " + copy + "]" + std::string(47, '=')));

  dataFile.ReconnectSource(source, "Components", dir_ + "\\gone.exe");
  EXPECT_EQ("", source.FilePath);
  EXPECT_TRUE(HasLine(" ... Calc DataFilePath:"));
  EXPECT_TRUE(HasLine(" ::: Connect to  data: No"));
  const auto errors = base::TTraceLog::Instance().ErrorList();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("The data file is a broken archive or doesn't exist", errors[0]);
}

TEST_F(DataFileTest, NoContainerGivesNoBundles) {
  TDataFile dataFile;
  SourceList list;
  const std::string path = Write("plain.exe", MakeImage(2));
  dataFile.ConnectBundles(path, list, "", 0, 0, {});
  EXPECT_EQ(1024 + 2 * 512, dataFile.ContainerOffset);
  EXPECT_EQ(0, dataFile.ContainerEnd);
  dataFile.ConnectBundles(dir_ + "\\missing.exe", list, "", 0, 0, {});
  EXPECT_EQ(0, dataFile.ContainerOffset);
  EXPECT_TRUE(list.sources.empty());
  EXPECT_TRUE(HasLine(" ... Calc DataFilePath:"));
}

TEST_F(DataFileTest, ShortRecordContentsRaise) {
  const Bytes image = MakeImage(1);
  struct Case {
    const char* name;
    std::vector<RawRecord> records;
  };
  const Case cases[] = {
      // A configuration text longer than the file.
      {"config", {{rtEmbeddedArchive, TextBytes("7z..")}, {rtConfigText, TextBytes("xabcd"), 4000}}},
      // A descriptor too short for its digests.
      {"web", {{rtWebDataFile, WebPayload(3 << 20, 0, 1, "u;f")}}},
      // A nested name longer than the file.
      {"nested", {{rtNestedSetup, NestedPayload("n.exe", {}), 9}, {3, TextBytes("pad.")}}},
  };
  for (const Case& c : cases) {
    Bytes file = MakeSetupFile(image, c.records);
    if (std::string(c.name) == "nested") test::PutU32(file, 1024 + 512 + 24 + 8, 0x10000);
    const std::string path = Write(std::string(c.name) + ".exe", file);
    TDataFile dataFile;
    SourceList list;
    EXPECT_THROW(dataFile.ConnectBundles(path, list, "", 0, 0, {}), std::runtime_error) << c.name;
  }
  EXPECT_THROW(TDataFile::ReadU32(dir_ + "\\nothing", 0), std::runtime_error);
  const std::string small = Write("small.bin", {1, 2, 3, 4, 5});
  EXPECT_EQ(0x05040302u, TDataFile::ReadU32(small, 1));
  EXPECT_THROW(TDataFile::ReadU32(small, 2), std::runtime_error);
  EXPECT_EQ("\x03\x04", TDataFile::ReadAnsiText(small, 2, 2));
  EXPECT_THROW(TDataFile::ReadBytes(small, 0, 6), std::runtime_error);
}

TEST(WebDescriptorText, SplitsAtFirstAndLastSemicolon) {
  struct Case {
    const char *text, *url, *name;
  };
  const Case cases[] = {
      {"https://h/Install-15.2.5-Plexora.aspx;VantrelComponents-15.2.5.exe", "https://h/Install-15.2.5-Plexora.aspx",
       "VantrelComponents-15.2.5.exe"},
      {"u;x;y;name.exe", "u", "name.exe"},
      {";", "", ""},
      {"no-separator", "no-separator", ""},
  };
  for (const Case& c : cases) {
    std::string url, name;
    SplitWebDescriptorText(c.text, url, name);
    EXPECT_EQ(c.url, url) << c.text;
    EXPECT_EQ(c.name, name) << c.text;
  }
}

}  // namespace
}  // namespace vt::bundle
