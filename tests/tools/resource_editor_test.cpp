// The builder's resource editor on program images: what it keeps, what it
// adds or replaces, the headers it rewrites and the images it refuses.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle/data_file.h"
#include "container_writer.h"
#include "platform/common/pe_image.h"
#include "resource_editor.h"

namespace vt::build {
namespace {

uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  if (at > b.size() || b.size() - at < 4) throw std::out_of_range("Put32 outside the image");
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Offsets of the PE32 images pe::BuildImage writes.
constexpr size_t kCoff = 0x84, kOpt = 0x98, kSections = kOpt + 224, kDirectories = kOpt + 96;

// Resources keyed by (type, id, language).
std::map<std::tuple<uint32_t, uint32_t, uint16_t>, Bytes> ResourcesOf(const Bytes& image) {
  // The map drops the order of the resource tree, so two images compare equal when they hold the
  // same resources, however these are arranged.
  const auto items = pe::ReadResources(image.data(), image.size());
  EXPECT_TRUE(items.has_value());
  std::map<std::tuple<uint32_t, uint32_t, uint16_t>, Bytes> out;
  if (items) {
    for (const auto& item : *items) out[{item.type, item.id, item.language}] = item.data;
  }
  return out;
}

Bytes SampleImage() {
  // Strings 100 and 101 share one block of sixteen and so make a single resource. With the
  // version, RCDATA 6 and the two languages of RCDATA 9 that is five.
  std::vector<pe::ResourceItem> resources = pe::MakeStringTable({{100, "License Agreement"}, {101, "Tools"}}, 0x0409);
  pe::VersionInfo version;
  version.strings["ProductVersion"] = "15.2.5";
  resources.push_back({pe::RT_VERSION, 1, 0x0409, pe::MakeVersionResource(version)});
  resources.push_back({pe::RT_RCDATA, 6, 0x0409, Bytes(3000, 0x66)});
  resources.push_back({pe::RT_RCDATA, 9, 0x0409, Text("nine, English")});
  resources.push_back({pe::RT_RCDATA, 9, 0x0407, Text("nine, German")});
  return pe::BuildImage(resources, false);
}

TEST(ResourceEditor, AddsAndReplacesRcdataKeepingEveryOtherResource) {
  const Bytes image = SampleImage();
  auto expected = ResourcesOf(image);
  ASSERT_EQ(expected.size(), 5u);

  const Bytes edited = AddRcdataResources(image, {{7, Text("call GetVersion\n")}, {9, Text("nine, new")}});
  // A replaced id loses all its language versions, and the new data is stored once under language
  // 0. Id 7 is simply added, also under language 0.
  expected.erase({pe::RT_RCDATA, 9, 0x0409});
  expected.erase({pe::RT_RCDATA, 9, 0x0407});
  expected[{pe::RT_RCDATA, 7, 0}] = Text("call GetVersion\n");
  expected[{pe::RT_RCDATA, 9, 0}] = Text("nine, new");
  EXPECT_EQ(ResourcesOf(edited), expected);

  // The old image is the start of the new one; the new section follows it.
  ASSERT_GT(edited.size(), image.size());
  // The first 0x200 bytes are left out because the headers in them are rewritten. From there on
  // the old file must be unchanged.
  EXPECT_TRUE(std::equal(image.begin() + 0x200, image.end(), edited.begin() + 0x200));
  // The section count is a 16-bit field at 0x86. The mask drops the two bytes of the next field
  // that Get32 reads along with it.
  EXPECT_EQ(Get32(edited, kCoff - 4 + 6) & 0xFFFF, 3u);  // section count
  // Section headers take 40 bytes each and the sample has two, so the third starts at 0x178 + 80 =
  // 0x1C8.
  const size_t added = kSections + 2 * 40;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&edited[added]), 5), ".rsrc");
  const uint32_t rva = Get32(edited, added + 12), virtualSize = Get32(edited, added + 8);
  EXPECT_EQ(Get32(edited, added + 20), image.size());
  EXPECT_EQ(rva % 0x1000, 0u);
  EXPECT_GE(rva, Get32(image, kOpt + 56)) << "the section lies behind the old image";
  EXPECT_EQ(Get32(edited, kDirectories + 16), rva);
  EXPECT_EQ(Get32(edited, kDirectories + 20), virtualSize);
  // The section's size is rounded up to whole pages of 0x1000 bytes: a virtual size of 0x1234
  // counts as 0x2000.
  EXPECT_EQ(Get32(edited, kOpt + 56), rva + (virtualSize + 0xFFF) / 0x1000 * 0x1000);  // SizeOfImage
  EXPECT_EQ(bundle::ImageEndFromHeader(edited.data(), edited.size()), int64_t(edited.size()));

  // These headers had room for exactly one more section header.
  try {
    // The third header ends at 0x1F0. A fourth would end at 0x218, past the 0x200 where the
    // section data begins.
    AddRcdataResources(edited, {{8, Text("eight")}});
    ADD_FAILURE() << "a fourth section header was written over the first section";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no room for another section header"), std::string::npos) << e.what();
  }
}

TEST(ResourceEditor, RecomputesAChecksumThatWasSet) {
  Bytes image = SampleImage();
  const Bytes unchecked = AddRcdataResources(image, {{7, Text("x")}});
  EXPECT_EQ(Get32(unchecked, kOpt + 64), 0u) << "an image without a checksum stays without";
  // The value 1 is not the right checksum; it only makes the field nonzero, which tells the editor
  // to compute a new one.
  Put32(image, kOpt + 64, 1);
  const Bytes edited = AddRcdataResources(image, {{7, Text("x")}});
  // The checksum folds 16-bit words and adds the length: the same image with
  // a zero field sums to the value the field holds.
  Bytes zeroed = edited;
  Put32(zeroed, kOpt + 64, 0);
  uint64_t sum = 0;
  for (size_t i = 0; i < zeroed.size(); i += 2) {
    sum += zeroed[i] | (zeroed[i + 1] << 8);
    // Adds the carry back into the low 16 bits after each word: 0xFFFF + 2 = 0x10001 becomes 2.
    // The loop reads bytes in pairs and so needs an image of even length.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  EXPECT_EQ(Get32(edited, kOpt + 64), uint32_t(sum) + zeroed.size());
}

TEST(ResourceEditor, RefusesImagesItCannotRewrite) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  // Each entry damages one thing and names a part of the expected message, so a refusal for
  // another reason fails the test. In the case where the headers end early they stop at 0x1D0,
  // which leaves 8 of the 40 bytes the new section header needs at 0x1C8.
  const Case cases[] = {
      {"not an image", [](Bytes& b) { b[0] = 'X'; }, "do not give the end of its last section"},
      {"data behind the last section", [](Bytes& b) { b.push_back(0); }, "strip the image"},
      {"signed", [](Bytes& b) { Put32(b, kDirectories + 4 * 8, 0x3000), Put32(b, kDirectories + 4 * 8 + 4, 8); },
       "signed"},
      {"headers end before the room for a section header",
       [](Bytes& b) { Put32(b, kOpt + 60, uint32_t(kSections + 2 * 40 + 8)); }, "no room for another section header"},
      {"something in the next header slot", [](Bytes& b) { b[kSections + 2 * 40] = '.'; },
       "no room for another section header"},
      {"resource tree outside the sections", [](Bytes& b) { Put32(b, kDirectories + 16, 0x90000); }, "outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh image for each case, so the damage of one never reaches the next.
    Bytes image = SampleImage();
    c.damage(image);
    try {
      AddRcdataResources(image, {{7, Text("x")}});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vt::build
#endif
