// Fuzz target: the PE resource reader and the readers of what it returns
// (version strings, string tables) on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "platform/common/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto items = vt::pe::ReadResources(data, size);
  if (items) {
    size_t total = 0;
    for (const auto& item : *items) {
      total += item.data.size();
      if (item.type == vt::pe::RT_VERSION) vt::pe::ReadVersionString(item.data, "ProductVersion");
    }
    if (total > size) __builtin_trap();  // resources never hold more bytes than the file
    vt::pe::ReadStringTable(*items, 7);
    vt::pe::ReadStringTable(*items, 100, 0x0409);
  }
  // The version block reader on raw bytes too.
  vt::pe::ReadVersionString(std::vector<uint8_t>(data, data + size), "FileDescription");
  return 0;
}
