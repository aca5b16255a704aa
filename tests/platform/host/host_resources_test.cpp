/*
 * Builds a program image with data and string resources in several languages, writes it to a file
 * and reads it back through HostResources. The language given to the constructor is the user's and
 * decides which version is found first. Requests for missing or empty resources, and a file that
 * is not a Windows image, must give empty answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/host/host_services.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

pe::ResourceItem Data(uint32_t id, uint16_t language, const std::string& bytes) {
  pe::ResourceItem item;
  item.type = pe::RT_RCDATA;
  item.id = id;
  item.language = language;
  item.data.assign(bytes.begin(), bytes.end());
  return item;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(HostResources, ProgramResourcesByIdAndLanguage) {
  std::vector<pe::ResourceItem> items = {Data(7, 0x0409, "english"), Data(7, 0x0407, "deutsch"),
                                         Data(8, 0x0411, "japanese only"), Data(9, 0x0409, "")};
  for (auto& s : pe::MakeStringTable({{100, "Vantrel Setup"}, {101, "Setup"}}, 0x0409)) items.push_back(s);
  for (auto& s : pe::MakeStringTable({{100, "Vantrel Installation"}}, 0x0407)) items.push_back(s);
  auto image = pe::BuildImage(items, false);
  std::string path = test::MakeTemporaryFolder("vt-res") + "/setup.exe";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  HostResources german(path, 0x0407);
  EXPECT_EQ(german.LoadData(7), Bytes("deutsch"));  // the user's UI language first
  // Without a German version another language serves; a language asked for by number, as below,
  // has no such fallback.
  EXPECT_EQ(german.LoadData(8), Bytes("japanese only"));
  EXPECT_EQ(german.LoadData(7, 0x0409), Bytes("english"));
  EXPECT_EQ(german.LoadData(7, 0x0411), std::nullopt);
  EXPECT_EQ(german.LoadData(9), std::nullopt);  // empty counts as missing
  EXPECT_EQ(german.LoadData(42), std::nullopt);
  auto languages = german.DataLanguages(7);
  std::sort(languages.begin(), languages.end());
  EXPECT_EQ(languages, (std::vector<uint16_t>{0x0407, 0x0409}));
  EXPECT_EQ(german.LoadText(100), "Vantrel Installation");
  // Strings are stored in blocks of 16, and 100 and 101 share one (6 * 16 + 4 and + 5). The German
  // block is taken as a whole, so its gap is not filled from English.
  EXPECT_EQ(german.LoadText(101), "");  // the German table lacks it, as LoadString would
  EXPECT_EQ(german.LoadText(5000), "");

  HostResources english(path, 0x0409);
  EXPECT_EQ(english.LoadData(7), Bytes("english"));
  EXPECT_EQ(english.LoadText(101), "Setup");

  // The running test program itself, which is no Windows image.
  HostResources notAnImage("/proc/self/exe", 0x0409);
  EXPECT_EQ(notAnImage.LoadData(7), std::nullopt);
  EXPECT_EQ(notAnImage.LoadText(100), "");
}

}  // namespace
}  // namespace vt::host
