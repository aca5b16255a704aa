#include "platform/common/pe_image.h"

#include "platform/common/utf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace vt::pe {

namespace {

// Bounded little-endian reads over a byte range.
struct Bytes {
  const uint8_t* data;
  size_t size;

  bool Has(size_t offset, size_t count) const {
    return offset <= size && count <= size - offset;
  }
  uint16_t U16(size_t o) const { return static_cast<uint16_t>(data[o] | (data[o + 1] << 8)); }
  uint32_t U32(size_t o) const {
    return static_cast<uint32_t>(data[o]) | (static_cast<uint32_t>(data[o + 1]) << 8) |
           (static_cast<uint32_t>(data[o + 2]) << 16) | (static_cast<uint32_t>(data[o + 3]) << 24);
  }
};

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// Maps an RVA range onto raw file bytes; false when it is not wholly backed by
// raw section data inside the file.
bool MapRange(const Bytes& file, const std::vector<Section>& sections, uint32_t rva, uint32_t length,
              size_t& offset, size_t* available = nullptr) {
  for (const Section& s : sections) {
    uint64_t start = s.virtualAddress;
    uint64_t span = std::max(s.virtualSize, s.rawSize);
    if (rva < start || rva >= start + span) continue;
    uint64_t delta = rva - start;
    if (delta >= s.rawSize) return false;  // lies in the zero-filled tail
    uint64_t raw = static_cast<uint64_t>(s.rawOffset) + delta;
    uint64_t rawEnd = std::min<uint64_t>(static_cast<uint64_t>(s.rawOffset) + s.rawSize, file.size);
    if (raw > rawEnd || length > rawEnd - raw) return false;
    offset = static_cast<size_t>(raw);
    if (available) *available = static_cast<size_t>(rawEnd - raw);
    return true;
  }
  return false;
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void SetU16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void SetU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Align(std::vector<uint8_t>& out, size_t alignment) {
  while (out.size() % alignment) out.push_back(0);
}

// `count` UTF-16LE units at `p` (bounds checked by the caller) as UTF-8.
std::string Utf16LeToUtf8(const uint8_t* p, size_t count) {
  std::u16string units(count, u'\0');
  for (size_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return utf::Utf16ToUtf8(units);
}

bool EqualsIgnoreCaseAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One node of a VS_VERSIONINFO tree, within [begin, end) of the resource.
struct VersionNode {
  size_t begin = 0, end = 0;  // the whole node
  std::string key;
  size_t valueOffset = 0, valueBytes = 0;
  uint16_t type = 0;
  size_t childrenOffset = 0;  // first child, up to `end`
};

bool ParseVersionNode(const Bytes& b, size_t at, size_t limit, VersionNode& node) {
  if (!b.Has(at, 6) || at + 6 > limit) return false;
  uint16_t length = b.U16(at);
  uint16_t valueLength = b.U16(at + 2);
  uint16_t type = b.U16(at + 4);
  if (length < 6 || at + length > limit) return false;
  node.begin = at;
  node.end = at + length;
  node.type = type;
  size_t p = at + 6;
  size_t keyStart = p;
  while (true) {
    if (p + 2 > node.end) return false;
    if (b.U16(p) == 0) break;
    p += 2;
  }
  node.key = Utf16LeToUtf8(b.data + keyStart, (p - keyStart) / 2);
  p += 2;
  p = (p + 3) & ~static_cast<size_t>(3);
  size_t valueBytes = type == 1 ? static_cast<size_t>(valueLength) * 2 : valueLength;
  if (p > node.end) p = node.end;
  valueBytes = std::min(valueBytes, node.end - p);
  node.valueOffset = p;
  node.valueBytes = valueBytes;
  size_t c = p + valueBytes;
  c = (c + 3) & ~static_cast<size_t>(3);
  node.childrenOffset = std::min(c, node.end);
  return true;
}

std::vector<VersionNode> VersionChildren(const Bytes& b, const VersionNode& parent) {
  std::vector<VersionNode> children;
  size_t at = parent.childrenOffset;
  while (at + 6 <= parent.end) {
    VersionNode child;
    if (!ParseVersionNode(b, at, parent.end, child)) break;
    children.push_back(child);
    size_t next = (child.end + 3) & ~static_cast<size_t>(3);
    if (next <= at) break;
    at = next;
  }
  return children;
}

// A version block node: header, key, value, then children, each 32-bit aligned.
std::vector<uint8_t> VersionBlock(const std::string& key, const std::vector<uint8_t>& value, uint16_t valueLength,
                                  uint16_t type, const std::vector<std::vector<uint8_t>>& children) {
  std::vector<uint8_t> out;
  PutU16(out, 0);
  PutU16(out, valueLength);
  PutU16(out, type);
  for (char16_t c : utf::Utf8ToUtf16(key)) PutU16(out, c);
  PutU16(out, 0);
  Align(out, 4);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    Align(out, 4);
    out.insert(out.end(), child.begin(), child.end());
  }
  SetU16(out, 0, static_cast<uint16_t>(out.size()));
  return out;
}

}  // namespace

std::optional<std::vector<ResourceItem>> ReadResources(const uint8_t* image, size_t size) {
  if (image == nullptr) return std::nullopt;
  Bytes b{image, size};
  if (!b.Has(0, 64) || b.U16(0) != 0x5A4D) return std::nullopt;  // "MZ"
  uint32_t peOffset = b.U32(0x3C);
  if (!b.Has(peOffset, 24) || b.U32(peOffset) != 0x00004550) return std::nullopt;  // "PE\0\0"
  size_t coff = peOffset + 4;
  uint16_t sectionCount = b.U16(coff + 2);
  uint16_t optionalSize = b.U16(coff + 16);
  size_t opt = coff + 20;
  if (!b.Has(opt, optionalSize) || optionalSize < 2) return std::nullopt;
  uint16_t magic = b.U16(opt);
  size_t dirCountAt, dirsAt;
  if (magic == 0x10B) {
    dirCountAt = opt + 92;
    dirsAt = opt + 96;
  } else if (magic == 0x20B) {
    dirCountAt = opt + 108;
    dirsAt = opt + 112;
  } else {
    return std::nullopt;
  }
  if (dirCountAt + 4 > opt + optionalSize) return std::nullopt;
  uint32_t dirCount = b.U32(dirCountAt);
  if (dirCount <= 2 || dirsAt + 3 * 8 > opt + optionalSize) return std::vector<ResourceItem>{};
  uint32_t resourceRva = b.U32(dirsAt + 2 * 8);
  uint32_t resourceSize = b.U32(dirsAt + 2 * 8 + 4);

  size_t sectionsAt = opt + optionalSize;
  if (!b.Has(sectionsAt, static_cast<size_t>(sectionCount) * 40)) return std::nullopt;
  std::vector<Section> sections;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    size_t s = sectionsAt + static_cast<size_t>(i) * 40;
    sections.push_back({b.U32(s + 12), b.U32(s + 8), b.U32(s + 16), b.U32(s + 20)});
  }
  if (resourceRva == 0 || resourceSize == 0) return std::vector<ResourceItem>{};

  size_t root = 0, available = 0;
  if (!MapRange(b, sections, resourceRva, 16, root, &available)) return std::nullopt;
  // Offsets inside the resource tree are relative to its root and must stay in
  // the raw data that backs it.
  Bytes tree{image + root, available};

  std::vector<ResourceItem> items;
  std::set<uint32_t> visited;
  uint64_t totalData = 0;

  struct Entry {
    uint32_t name;
    uint32_t target;
  };
  auto readDirectory = [&](uint32_t offset, std::vector<Entry>& entries) -> bool {
    if (!visited.insert(offset).second) return false;  // shared or cyclic directories
    if (!tree.Has(offset, 16)) return false;
    uint32_t count = static_cast<uint32_t>(tree.U16(offset + 12)) + tree.U16(offset + 14);
    if (!tree.Has(offset + 16, static_cast<size_t>(count) * 8)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      size_t e = offset + 16 + static_cast<size_t>(i) * 8;
      entries.push_back({tree.U32(e), tree.U32(e + 4)});
    }
    return true;
  };

  std::vector<Entry> types;
  if (!readDirectory(0, types)) return std::nullopt;
  for (const Entry& type : types) {
    if (!(type.target & 0x80000000u)) return std::nullopt;  // a leaf at the type level
    std::vector<Entry> names;
    if (!readDirectory(type.target & 0x7FFFFFFFu, names)) return std::nullopt;
    for (const Entry& name : names) {
      if (!(name.target & 0x80000000u)) return std::nullopt;
      std::vector<Entry> languages;
      if (!readDirectory(name.target & 0x7FFFFFFFu, languages)) return std::nullopt;
      if ((type.name & 0x80000000u) || (name.name & 0x80000000u)) continue;  // named: skipped
      for (const Entry& language : languages) {
        if (language.target & 0x80000000u) return std::nullopt;
        if (!visited.insert(language.target | 0x80000000u).second) return std::nullopt;
        if (!tree.Has(language.target, 16)) return std::nullopt;
        uint32_t dataRva = tree.U32(language.target);
        uint32_t dataSize = tree.U32(language.target + 4);
        size_t dataAt = 0;
        if (!MapRange(b, sections, dataRva, dataSize, dataAt)) return std::nullopt;
        // Real images never overlap resource data; more data than the file
        // holds means entries share bytes and would multiply memory use.
        totalData += dataSize;
        if (totalData > size) return std::nullopt;
        ResourceItem item;
        item.type = type.name;
        item.id = name.name;
        item.language = static_cast<uint16_t>(language.name & 0xFFFF);
        item.data.assign(image + dataAt, image + dataAt + dataSize);
        items.push_back(std::move(item));
      }
    }
  }
  return items;
}

std::string ReadVersionString(const std::vector<uint8_t>& versionResource, const std::string& key) {
  Bytes b{versionResource.data(), versionResource.size()};
  VersionNode root;
  if (!ParseVersionNode(b, 0, versionResource.size(), root)) return {};
  if (root.key != "VS_VERSION_INFO") return {};
  auto children = VersionChildren(b, root);

  // The first translation: language and code page as eight hex digits.
  std::string tableName;
  for (const auto& child : children) {
    if (child.key != "VarFileInfo") continue;
    for (const auto& var : VersionChildren(b, child)) {
      if (var.key == "Translation" && var.valueBytes >= 4) {
        char buffer[16];
        snprintf(buffer, sizeof buffer, "%04x%04x", b.U16(var.valueOffset), b.U16(var.valueOffset + 2));
        tableName = buffer;
        break;
      }
    }
    if (!tableName.empty()) break;
  }
  if (tableName.empty()) return {};

  for (const auto& child : children) {
    if (child.key != "StringFileInfo") continue;
    for (const auto& table : VersionChildren(b, child)) {
      if (!EqualsIgnoreCaseAscii(table.key, tableName)) continue;
      for (const auto& entry : VersionChildren(b, table)) {
        if (!EqualsIgnoreCaseAscii(entry.key, key)) continue;
        size_t units = entry.valueBytes / 2;
        size_t n = 0;
        while (n < units && b.U16(entry.valueOffset + 2 * n) != 0) ++n;
        return Utf16LeToUtf8(b.data + entry.valueOffset, n);
      }
    }
  }
  return {};
}

std::optional<std::string> ReadStringTable(const std::vector<ResourceItem>& resources, uint32_t id,
                                           uint16_t language) {
  uint32_t block = id / 16 + 1;
  uint32_t index = id % 16;
  auto lookup = [&](const ResourceItem& item) -> std::optional<std::string> {
    Bytes b{item.data.data(), item.data.size()};
    size_t at = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      if (!b.Has(at, 2)) return std::nullopt;
      uint16_t length = b.U16(at);
      at += 2;
      if (!b.Has(at, static_cast<size_t>(length) * 2)) return std::nullopt;
      if (i == index) {
        if (length == 0) return std::nullopt;
        return Utf16LeToUtf8(b.data + at, length);
      }
      at += static_cast<size_t>(length) * 2;
    }
    return std::nullopt;
  };
  for (const auto& item : resources) {
    if (item.type == RT_STRING && item.id == block && item.language == language) {
      if (auto text = lookup(item)) return text;
    }
  }
  for (const auto& item : resources) {
    if (item.type == RT_STRING && item.id == block && item.language != language) {
      if (auto text = lookup(item)) return text;
    }
  }
  return std::nullopt;
}

std::vector<uint8_t> MakeVersionResource(const VersionInfo& info) {
  std::vector<uint8_t> fixed;
  PutU32(fixed, 0xFEEF04BD);  // signature
  PutU32(fixed, 0x00010000);  // structure version
  PutU32(fixed, (static_cast<uint32_t>(info.fileVersion[0]) << 16) | info.fileVersion[1]);
  PutU32(fixed, (static_cast<uint32_t>(info.fileVersion[2]) << 16) | info.fileVersion[3]);
  PutU32(fixed, (static_cast<uint32_t>(info.productVersion[0]) << 16) | info.productVersion[1]);
  PutU32(fixed, (static_cast<uint32_t>(info.productVersion[2]) << 16) | info.productVersion[3]);
  PutU32(fixed, 0x3F);        // file flags mask
  PutU32(fixed, 0);           // file flags
  PutU32(fixed, 0x00040004);  // VOS_NT_WINDOWS32
  PutU32(fixed, 1);           // VFT_APP
  PutU32(fixed, 0);           // subtype
  PutU32(fixed, 0);           // date
  PutU32(fixed, 0);

  std::vector<std::vector<uint8_t>> strings;
  for (const auto& [name, text] : info.strings) {
    std::u16string wide = utf::Utf8ToUtf16(text);
    std::vector<uint8_t> value;
    for (char16_t c : wide) PutU16(value, c);
    PutU16(value, 0);
    strings.push_back(VersionBlock(name, value, static_cast<uint16_t>(wide.size() + 1), 1, {}));
  }
  char tableName[16];
  snprintf(tableName, sizeof tableName, "%04x%04x", info.language, info.codePage);
  auto table = VersionBlock(tableName, {}, 0, 1, strings);
  auto stringFileInfo = VersionBlock("StringFileInfo", {}, 0, 1, {table});
  std::vector<uint8_t> translation;
  PutU16(translation, info.language);
  PutU16(translation, info.codePage);
  auto var = VersionBlock("Translation", translation, 4, 0, {});
  auto varFileInfo = VersionBlock("VarFileInfo", {}, 0, 1, {var});
  return VersionBlock("VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), 0,
                      {stringFileInfo, varFileInfo});
}

std::vector<ResourceItem> MakeStringTable(const std::map<uint32_t, std::string>& strings, uint16_t language) {
  std::map<uint32_t, std::vector<std::u16string>> blocks;
  for (const auto& [id, text] : strings) {
    auto& block = blocks[id / 16 + 1];
    block.resize(16);
    block[id % 16] = utf::Utf8ToUtf16(text);
  }
  std::vector<ResourceItem> items;
  for (const auto& [blockId, texts] : blocks) {
    ResourceItem item;
    item.type = RT_STRING;
    item.id = blockId;
    item.language = language;
    for (const auto& text : texts) {
      PutU16(item.data, static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)));
      for (size_t i = 0; i < text.size() && i < 0xFFFF; ++i) PutU16(item.data, text[i]);
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<uint8_t> BuildImage(const std::vector<ResourceItem>& resources, bool dll) {
  constexpr uint32_t kFileAlign = 0x200, kSectionAlign = 0x1000;
  constexpr uint32_t kTextRva = 0x1000, kRsrcRva = 0x2000;

  // The resource tree: type, id and language directories sorted by number
  // (the loader searches them), then the data entries, then the data.
  std::map<uint32_t, std::map<uint32_t, std::map<uint16_t, const ResourceItem*>>> sorted;
  for (const auto& item : resources) sorted[item.type][item.id][item.language] = &item;

  auto dirSize = [](size_t entries) { return 16 + 8 * entries; };
  size_t dirBytes = dirSize(sorted.size());
  size_t leafCount = 0;
  for (const auto& [type, ids] : sorted) {
    dirBytes += dirSize(ids.size());
    for (const auto& [id, languages] : ids) {
      dirBytes += dirSize(languages.size());
      leafCount += languages.size();
    }
  }
  std::vector<uint8_t> rsrc(dirBytes + 16 * leafCount, 0);
  size_t nextDir = 0, nextLeaf = dirBytes;
  auto writeDir = [&](size_t count) {
    size_t at = nextDir;
    SetU16(rsrc, at + 14, static_cast<uint16_t>(count));
    nextDir += dirSize(count);
    return at;
  };
  struct PendingData {
    size_t leaf;
    const ResourceItem* item;
  };
  std::vector<PendingData> pending;
  size_t typeDir = writeDir(sorted.size());
  size_t ti = 0;
  for (const auto& [type, ids] : sorted) {
    size_t idDir = writeDir(ids.size());
    SetU32(rsrc, typeDir + 16 + 8 * ti, type);
    SetU32(rsrc, typeDir + 16 + 8 * ti + 4, 0x80000000u | static_cast<uint32_t>(idDir));
    size_t ii = 0;
    for (const auto& [id, languages] : ids) {
      size_t langDir = writeDir(languages.size());
      SetU32(rsrc, idDir + 16 + 8 * ii, id);
      SetU32(rsrc, idDir + 16 + 8 * ii + 4, 0x80000000u | static_cast<uint32_t>(langDir));
      size_t li = 0;
      for (const auto& [language, item] : languages) {
        SetU32(rsrc, langDir + 16 + 8 * li, language);
        SetU32(rsrc, langDir + 16 + 8 * li + 4, static_cast<uint32_t>(nextLeaf));
        pending.push_back({nextLeaf, item});
        nextLeaf += 16;
        ++li;
      }
      ++ii;
    }
    ++ti;
  }
  for (const auto& p : pending) {
    Align(rsrc, 8);
    SetU32(rsrc, p.leaf, kRsrcRva + static_cast<uint32_t>(rsrc.size()));
    SetU32(rsrc, p.leaf + 4, static_cast<uint32_t>(p.item->data.size()));
    rsrc.insert(rsrc.end(), p.item->data.begin(), p.item->data.end());
  }
  uint32_t rsrcVirtualSize = static_cast<uint32_t>(rsrc.size());
  Align(rsrc, kFileAlign);

  // .text: DllMain returns TRUE (mov eax,1; ret 12); a program's entry returns 0.
  std::vector<uint8_t> text = dll ? std::vector<uint8_t>{0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0x00}
                                  : std::vector<uint8_t>{0x31, 0xC0, 0xC3};
  uint32_t textVirtualSize = static_cast<uint32_t>(text.size());
  text.resize(kFileAlign, 0);

  std::vector<uint8_t> out(0x80, 0);
  out[0] = 'M';
  out[1] = 'Z';
  SetU16(out, 0x02, 0x90);
  SetU16(out, 0x04, 3);
  SetU16(out, 0x08, 4);
  SetU16(out, 0x0C, 0xFFFF);
  SetU16(out, 0x10, 0xB8);
  SetU16(out, 0x18, 0x40);
  SetU32(out, 0x3C, 0x80);
  PutU32(out, 0x00004550);
  // COFF header.
  PutU16(out, 0x014C);  // i386
  PutU16(out, 2);       // sections
  PutU32(out, 0);       // time stamp
  PutU32(out, 0);
  PutU32(out, 0);
  PutU16(out, 224);  // optional header size
  uint16_t characteristics = 0x0002 | 0x0100 | 0x0004 | 0x0008;  // executable, 32-bit, stripped
  if (dll) characteristics |= 0x2000;
  else characteristics |= 0x0001;  // no relocations: loads at its base
  PutU16(out, characteristics);
  // Optional header (PE32).
  uint32_t rsrcRaw = static_cast<uint32_t>(rsrc.size());
  uint32_t imageSize = kRsrcRva + ((rsrcVirtualSize + kSectionAlign - 1) / kSectionAlign) * kSectionAlign;
  if (rsrcVirtualSize == 0) imageSize = kRsrcRva + kSectionAlign;
  PutU16(out, 0x10B);
  out.push_back(6);
  out.push_back(0);
  PutU32(out, kFileAlign);  // size of code
  PutU32(out, rsrcRaw);     // initialised data
  PutU32(out, 0);
  PutU32(out, kTextRva);  // entry point
  PutU32(out, kTextRva);  // base of code
  PutU32(out, kRsrcRva);  // base of data
  PutU32(out, dll ? 0x10000000u : 0x00400000u);
  PutU32(out, kSectionAlign);
  PutU32(out, kFileAlign);
  PutU16(out, 5);  // OS version 5.1
  PutU16(out, 1);
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, 5);  // subsystem version 5.1
  PutU16(out, 1);
  PutU32(out, 0);
  PutU32(out, imageSize);
  PutU32(out, kFileAlign);  // size of headers
  PutU32(out, 0);           // checksum
  PutU16(out, 2);           // Windows GUI
  PutU16(out, 0);
  PutU32(out, 0x100000);
  PutU32(out, 0x1000);
  PutU32(out, 0x100000);
  PutU32(out, 0x1000);
  PutU32(out, 0);
  PutU32(out, 16);
  for (int i = 0; i < 16; ++i) {
    if (i == 2 && !resources.empty()) {
      PutU32(out, kRsrcRva);
      PutU32(out, rsrcVirtualSize);
    } else {
      PutU32(out, 0);
      PutU32(out, 0);
    }
  }
  auto section = [&](const char* name, uint32_t virtualSize, uint32_t rva, uint32_t rawSize, uint32_t rawOffset,
                     uint32_t flags) {
    char padded[8] = {};
    std::memcpy(padded, name, std::min<size_t>(strlen(name), 8));
    out.insert(out.end(), padded, padded + 8);
    PutU32(out, virtualSize);
    PutU32(out, rva);
    PutU32(out, rawSize);
    PutU32(out, rawOffset);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU16(out, 0);
    PutU16(out, 0);
    PutU32(out, flags);
  };
  section(".text", textVirtualSize, kTextRva, kFileAlign, kFileAlign, 0x60000020);
  section(".rsrc", std::max<uint32_t>(rsrcVirtualSize, 1), kRsrcRva, rsrcRaw, 2 * kFileAlign, 0x40000040);
  out.resize(kFileAlign, 0);
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), rsrc.begin(), rsrc.end());
  return out;
}

}  // namespace vt::pe
