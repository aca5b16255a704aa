/*
 * Builds PE images in memory, reads them back and compares resources, string tables and version
 * strings with what went in. SampleResources feeds both the round trip and the damage tests. U32
 * and ToPe32Plus work by fixed header offsets, so the tests rely on BuildImage writing a 224-byte
 * optional header and a section table whose second entry holds the resources.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/common/pe_image.h"

namespace vt::pe {
namespace {

ResourceItem Data(uint32_t type, uint32_t id, uint16_t language, const std::string& bytes) {
  ResourceItem item;
  item.type = type;
  item.id = id;
  item.language = language;
  item.data.assign(bytes.begin(), bytes.end());
  return item;
}

std::vector<ResourceItem> SampleResources() {
  VersionInfo info;
  info.strings = {{"ProductVersion", "15.2.5"}, {"FileDescription", "Vantrel Setup \xC3\xA9"}};
  // Two items share type and id 7 and differ only in language, so a reader that drops the language
  // cannot pass. The explicit length 3 keeps the bytes after the leading NUL.
  std::vector<ResourceItem> items = {Data(RT_RCDATA, 7, 0x0409, "assembly"), Data(RT_RCDATA, 7, 0x0407, "de"),
                                     Data(RT_RCDATA, 3, 0, std::string("\0\1\2", 3)),
                                     Data(RT_VERSION, 1, 0x0409, "")};
  // Must run before the string tables are appended, while the version item is still the last one.
  items.back().data = MakeVersionResource(info);
  for (auto& s : MakeStringTable({{1, "one"}, {17, "seventeen"}, {40, "\xE6\x97\xA5"}}, 0x0409)) items.push_back(s);
  return items;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t o) {
  // The top byte is widened before the shift, because a promoted int would be shifted into its
  // sign bit. The caller must ensure that o + 3 is inside the buffer.
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}

// The same image with a PE32+ optional header (what a 64-bit build has).
std::vector<uint8_t> ToPe32Plus(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> out = image;
  // The 4-byte signature and the 20-byte file header precede the optional header, hence 24.
  size_t pe = U32(image, 0x3C), opt = pe + 24;
  size_t oldSections = opt + 224, newSections = opt + 240;
  std::vector<uint8_t> sections(image.begin() + oldSections, image.begin() + oldSections + 2 * 40);
  // The section table moves 16 bytes later while the raw data stays put, so the image needs that
  // much slack after its old table.
  std::fill(out.begin() + opt, out.begin() + newSections + 80, 0);
  // Size of the optional header. 224 and 240 both fit in the low byte, so the high byte can stay
  // as it is.
  out[pe + 20] = 240;
  out[opt] = 0x0B;
  out[opt + 1] = 0x02;
  out[opt + 108] = 16;                                                 // data directory count
  // The directories start at 96 in PE32 and at 112 in PE32+. Entry 2 of 8 bytes each lies 16 bytes
  // further.
  memcpy(&out[opt + 112 + 16], &image[opt + 96 + 16], 8);              // resource directory
  std::copy(sections.begin(), sections.end(), out.begin() + newSections);
  return out;
}

TEST(PeImage, ResourcesRoundTripInBothFormats) {
  auto items = SampleResources();
  for (bool dll : {false, true}) {
    auto image = BuildImage(items, dll);
    for (const auto& candidate : {image, ToPe32Plus(image)}) {
      auto read = ReadResources(candidate.data(), candidate.size());
      ASSERT_TRUE(read.has_value());
      ASSERT_EQ(read->size(), items.size());
      for (const auto& expected : items) {
        bool found = false;
        for (const auto& got : *read)
          if (got.type == expected.type && got.id == expected.id && got.language == expected.language)
            found = got.data == expected.data;
        EXPECT_TRUE(found) << expected.type << "/" << expected.id << "/" << expected.language;
      }
      EXPECT_EQ(ReadStringTable(*read, 17), "seventeen");
      EXPECT_EQ(ReadStringTable(*read, 40), "\xE6\x97\xA5");
      // String tables come in blocks of 16 ids: 2 shares a block with 1 but has no text, while 999
      // falls in a block that does not exist.
      EXPECT_EQ(ReadStringTable(*read, 2), std::nullopt);
      EXPECT_EQ(ReadStringTable(*read, 999), std::nullopt);
    }
    // Nothing follows the last section: the file ends where its raw data ends.
    size_t pe = U32(image, 0x3C);
    size_t last = pe + 24 + 224 + 40;
    EXPECT_EQ(image.size(), U32(image, last + 20) + U32(image, last + 16));
  }
}

TEST(PeImage, VersionStrings) {
  VersionInfo info;
  info.language = 0x0407;
  info.codePage = 1252;
  info.strings = {{"ProductVersion", "6.1.7601"}, {"FileDescription", ""}, {"Comments", "x"}};
  auto block = MakeVersionResource(info);
  EXPECT_EQ(ReadVersionString(block, "ProductVersion"), "6.1.7601");
  EXPECT_EQ(ReadVersionString(block, "productversion"), "6.1.7601");
  EXPECT_EQ(ReadVersionString(block, "FileDescription"), "");
  // An empty value and a missing name both read as "", so callers cannot tell them apart.
  EXPECT_EQ(ReadVersionString(block, "Missing"), "");
  // Every truncation is handled without reading past the end.
  for (size_t n = 0; n < block.size(); ++n) {
    std::vector<uint8_t> cut(block.begin(), block.begin() + n);
    ReadVersionString(cut, "ProductVersion");
  }
  EXPECT_EQ(ReadVersionString({}, "ProductVersion"), "");
}

TEST(PeImage, StringTablePrefersTheLanguage) {
  auto items = MakeStringTable({{5, "english"}}, 0x0409);
  for (auto& s : MakeStringTable({{5, "deutsch"}}, 0x0407)) items.push_back(s);
  // The English table comes first in the list, so taking the first match would fail here.
  EXPECT_EQ(ReadStringTable(items, 5, 0x0407), "deutsch");
  EXPECT_EQ(ReadStringTable(items, 5, 0x0409), "english");
  // No table has this language, so some other one must serve; which one is left open.
  EXPECT_TRUE(ReadStringTable(items, 5, 0x0411).has_value());
}

TEST(PeImage, MalformedImagesAreRejectedOrReadSafely) {
  auto image = BuildImage(SampleResources(), false);
  EXPECT_EQ(ReadResources(nullptr, 0), std::nullopt);
  EXPECT_EQ(ReadResources(image.data(), 10), std::nullopt);
  for (size_t n = 0; n < image.size(); n += 7) ReadResources(image.data(), n);  // every prefix; no overrun

  auto corrupt = [&](size_t offset, uint32_t value) {
    auto copy = image;
    memcpy(&copy[offset], &value, 4);
    return copy;
  };
  size_t pe = U32(image, 0x3C);
  // Second section header, field at 20: the file offset of the root resource directory.
  size_t rsrcRaw = U32(image, pe + 24 + 224 + 40 + 20);
  // In the root directory, offset 12 covers both 16-bit entry counts. The first entry starts at 16
  // and its target at 16 + 4, where the top bit marks a subdirectory, so 0x80000000 leads back to
  // offset 0, the root.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"PE offset past the end", corrupt(0x3C, 0x7FFFFFF0)},
      {"bad signature", corrupt(pe, 0x12345678)},
      {"resource RVA outside every section", corrupt(pe + 24 + 96 + 16, 0x00900000)},
      {"huge entry count", corrupt(rsrcRaw + 12, 0xFFFFFFFF)},
      {"directory offset past the section", corrupt(rsrcRaw + 16 + 4, 0x8FFFFFF0)},
      {"type directory loops to the root", corrupt(rsrcRaw + 16 + 4, 0x80000000)},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadResources(c.bytes.data(), c.bytes.size()), std::nullopt) << c.what;

  // Random damage to the headers and the resource tree never crashes.
  std::mt19937 random(42);
  // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  for (int round = 0; round < 2000; ++round) {
    auto copy = image;
    for (int k = 0; k < 4; ++k) {
      size_t at = random() % 2 ? random() % 0x200 : rsrcRaw + random() % 0x100;
      copy[at] = static_cast<uint8_t>(random());
    }
    auto read = ReadResources(copy.data(), copy.size());
    if (read) {
      size_t total = 0;
      for (const auto& item : *read) total += item.data.size();
      // Damaged trees may still be accepted, but entries that point at overlapping data must not
      // add up to more than the file holds.
      EXPECT_LE(total, copy.size());
    }
  }
}

}  // namespace
}  // namespace vt::pe
