/*
 * Rebuilds a program image so that it carries extra numbered resources, and hands back a new byte
 * vector. The headers are parsed once into file offsets and section ranges; with these the old
 * resource directories are read into nested maps, the new entries are put in, and the maps are
 * written out as one block. That block can be written only once its section's address is fixed,
 * because its data entries hold image addresses. The header fields are patched in the copy
 * afterwards, the checksum last, since it covers them. Input that is turned down raises an
 * exception and leaves the caller's image untouched.
 */
#include "resource_editor.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt::build {

namespace {

// Being noreturn lets ReadHeaders and MapRva end a branch with a refusal and no return value.
[[noreturn]] void Refuse(const std::string& why) { throw std::runtime_error("cannot add resources: " + why); }

// U16 and U32 read little-endian and check the end of the file themselves, so the parsing code can
// follow offsets from the image without a test of its own before each read.
uint16_t U16(const Bytes& b, size_t at) {
  if (at + 2 > b.size()) Refuse("the image is cut short");
  return uint16_t(b[at] | (b[at + 1] << 8));
}
uint32_t U32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) Refuse("the image is cut short");
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
// Set16 and Set32 check no bounds: the caller must have sized the buffer first. 0x1234 is stored
// as 34 12.
void Set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// The alignment must not be zero, which ReadHeaders makes sure of. AlignUp(0x1234, 0x200) gives
// 0x1400, and a value that is already a multiple stays as it is.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A directory entry's name: a number, or a UTF-16 string.
struct Name {
  // Decides which of the two fields below counts; the comparison ignores the other. A default Name
  // is therefore the number 0.
  bool isString = false;
  uint32_t id = 0;
  std::u16string text;
  // Named entries first, ordered by their code units; then numbers ascending
  // (the loader searches both parts by halving).
  bool operator<(const Name& o) const {
    if (isString != o.isString) return isString;
    return isString ? text < o.text : id < o.id;
  }
};

// A resource's data: bytes to write, or data the image already holds (left
// where it is; the new data entry points to it).
struct Leaf {
  // Written only when `kept` is false; otherwise keptRva and keptSize go into the new data entry
  // unchanged.
  Bytes data;
  uint32_t codePage = 0;
  uint32_t keptRva = 0, keptSize = 0;
  bool kept = false;
};
using Tree = std::map<Name, std::map<Name, std::map<Name, Leaf>>>;

struct Section {
  // ReadHeaders fills these by position from offsets 8, 12, 16 and 20 of a section header, so
  // their order here matters.
  uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
};

struct Headers {
  // File offsets, not pointers. They hold for the output too, because new bytes are only appended
  // and nothing in front of them moves.
  size_t coff = 0, opt = 0, sectionTable = 0, directories = 0;
  uint16_t sectionCount = 0;
  uint32_t directoryCount = 0, fileAlignment = 0, sectionAlignment = 0, sizeOfHeaders = 0;
  std::vector<Section> sections;
};

Headers ReadHeaders(const Bytes& image) {
  Headers h;
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') Refuse("not a program image (no MZ header)");
  const uint32_t pe = U32(image, 0x3C);
  if (U32(image, pe) != 0x00004550) Refuse("not a program image (no PE header)");
  h.coff = pe + 4;
  h.sectionCount = U16(image, h.coff + 2);
  const uint16_t optionalSize = U16(image, h.coff + 16);
  h.opt = h.coff + 20;
  const uint16_t magic = U16(image, h.opt);
  // The two header formats differ in the width of some fields, so the directories start at 96 or
  // at 112. The directory count is the four bytes just before them in both.
  if (magic == 0x10B) {
    h.directories = h.opt + 96;
    h.directoryCount = U32(image, h.opt + 92);
  } else if (magic == 0x20B) {
    h.directories = h.opt + 112;
    h.directoryCount = U32(image, h.opt + 108);
  } else {
    Refuse("unknown optional header");
  }
  // Entry 2 (resources) and entry 4 (certificates) are read later, so five entries of 8 bytes must
  // lie inside the optional header.
  if (h.directoryCount < 5 || h.directories + 5 * 8 > h.opt + optionalSize)
    Refuse("the image has no room for a resource directory");
  // The offsets 32, 36 and 60 are the same in both formats, so they need no case of their own.
  h.sectionAlignment = U32(image, h.opt + 32);
  h.fileAlignment = U32(image, h.opt + 36);
  h.sizeOfHeaders = U32(image, h.opt + 60);
  if (h.fileAlignment == 0 || h.sectionAlignment == 0) Refuse("the image gives no alignment");
  h.sectionTable = h.opt + optionalSize;
  for (uint16_t i = 0; i < h.sectionCount; ++i) {
    const size_t s = h.sectionTable + size_t(i) * 40;
    h.sections.push_back({U32(image, s + 8), U32(image, s + 12), U32(image, s + 16), U32(image, s + 20)});
  }
  return h;
}

// The file offset of `length` bytes at `rva`, inside one section's raw data.
size_t MapRva(const Bytes& image, const Headers& h, uint32_t rva, uint32_t length) {
  // With a section at address 0x3000, raw offset 0x1A00 and raw size 0x400, the address 0x3010
  // maps to file offset 0x1A10. An address in the part of a section that exists only in memory
  // finds its section but is refused, as the file holds no bytes for it. The sums are made in 64
  // bits so that they can't wrap.
  for (const Section& s : h.sections) {
    if (rva < s.virtualAddress || rva - s.virtualAddress >= std::max(s.virtualSize, s.rawSize)) continue;
    const uint64_t delta = rva - s.virtualAddress;
    if (delta + length > s.rawSize || uint64_t(s.rawOffset) + delta + length > image.size())
      Refuse("a resource lies outside the image's data");
    return size_t(s.rawOffset + delta);
  }
  Refuse("a resource lies outside every section");
}

Tree ReadTree(const Bytes& image, const Headers& h) {
  Tree tree;
  const uint32_t rva = U32(image, h.directories + 2 * 8);
  const uint32_t size = U32(image, h.directories + 2 * 8 + 4);
  // An image without resources gives an empty tree, and the new entries then make up the whole of
  // it.
  if (rva == 0 || size == 0) return tree;
  const size_t root = MapRva(image, h, rva, 16);
  std::set<uint32_t> visited;
  auto entries = [&](uint32_t offset) {
    // A directory offset may be met once only. This stops a tree that points back into itself, and
    // it also refuses two entries that share one subdirectory.
    if (!visited.insert(offset).second) Refuse("the resource tree loops");
    const size_t at = root + offset;
    // The header counts named and numbered entries separately. Both kinds are read in one run, as
    // the top bit of the name field tells them apart.
    const uint32_t count = uint32_t(U16(image, at + 12)) + U16(image, at + 14);
    std::vector<std::pair<Name, uint32_t>> out;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t e = at + 16 + size_t(i) * 8;
      const uint32_t rawName = U32(image, e);
      Name name;
      if (rawName & 0x80000000u) {
        // Name offsets count from the root of the resource tree, not from the directory that uses
        // them. The string is a 16-bit length followed by that many code units, without an end
        // mark.
        const size_t s = root + (rawName & 0x7FFFFFFFu);
        const uint16_t length = U16(image, s);
        name.isString = true;
        for (uint16_t c = 0; c < length; ++c) name.text.push_back(char16_t(U16(image, s + 2 + size_t(c) * 2)));
      } else {
        name.id = rawName;
      }
      out.emplace_back(name, U32(image, e + 4));
    }
    return out;
  };
  for (const auto& [type, typeTarget] : entries(0)) {
    // The top bit of a target marks a subdirectory. Types and names must have it and languages
    // must not, so just the three-level form of type, name and language gets through.
    if (!(typeTarget & 0x80000000u)) Refuse("the resource tree is malformed");
    for (const auto& [name, nameTarget] : entries(typeTarget & 0x7FFFFFFFu)) {
      if (!(nameTarget & 0x80000000u)) Refuse("the resource tree is malformed");
      for (const auto& [language, leafAt] : entries(nameTarget & 0x7FFFFFFFu)) {
        if (leafAt & 0x80000000u) Refuse("the resource tree is malformed");
        const uint32_t dataRva = U32(image, root + leafAt);
        const uint32_t dataSize = U32(image, root + leafAt + 4);
        // Called for its check alone: data that stays in place must lie within a section's raw
        // bytes. The offset it returns isn't needed.
        MapRva(image, h, dataRva, dataSize);
        Leaf leaf;
        leaf.kept = true;
        leaf.keptRva = dataRva;
        leaf.keptSize = dataSize;
        leaf.codePage = U32(image, root + leafAt + 8);
        tree[type][name][language] = std::move(leaf);
      }
    }
  }
  return tree;
}

// The resource section's bytes for a tree placed at `sectionRva`: the
// directories, the name strings, the data entries, then the data.
Bytes WriteTree(const Tree& tree, uint32_t sectionRva) {
  // The first pass only adds up sizes, so that the offsets of strings and data entries are known
  // before anything is written. One numbered type with one id and one language takes 24 + 24 + 24
  // = 72 bytes of directories and a 16-byte data entry, so its data starts at 88.
  size_t directoryBytes = 16 + 8 * tree.size(), leafCount = 0, stringBytes = 0;
  std::vector<const Name*> names;
  auto countName = [&](const Name& n) {
    if (n.isString) stringBytes += 2 + 2 * n.text.size();
  };
  for (const auto& [type, ids] : tree) {
    countName(type);
    directoryBytes += 16 + 8 * ids.size();
    for (const auto& [id, languages] : ids) {
      countName(id);
      directoryBytes += 16 + 8 * languages.size();
      for (const auto& [language, leaf] : languages) countName(language), ++leafCount;
    }
  }
  const size_t stringsAt = directoryBytes;
  // Strings come in 2-byte steps, so the data entries behind them are brought back to a multiple
  // of 4.
  const size_t leavesAt = (stringsAt + stringBytes + 3) / 4 * 4;
  Bytes out(leavesAt + 16 * leafCount, 0);
  size_t nextDirectory = 0, nextString = stringsAt, nextLeaf = leavesAt;
  // Writes the string as a side effect and moves nextString on, so it must run once for each name
  // that countName counted. A text used in two places is stored twice.
  auto nameField = [&](const Name& n) -> uint32_t {
    if (!n.isString) return n.id;
    const size_t at = nextString;
    Set16(out, at, uint16_t(n.text.size()));
    for (size_t i = 0; i < n.text.size(); ++i) Set16(out, at + 2 + 2 * i, uint16_t(n.text[i]));
    nextString += 2 + 2 * n.text.size();
    return 0x80000000u | uint32_t(at);
  };
  // Reserves the directory and fills in its counts; the entries follow later. A parent is reserved
  // before its children, which puts the type directory at offset 0, where readers expect the root.
  auto directory = [&](size_t named, size_t total) {
    const size_t at = nextDirectory;
    Set16(out, at + 12, uint16_t(named));
    Set16(out, at + 14, uint16_t(total - named));
    nextDirectory += 16 + 8 * total;
    return at;
  };
  auto namedCount = [](const auto& map) {
    size_t n = 0;
    for (const auto& entry : map) n += entry.first.isString ? 1 : 0;
    return n;
  };
  // Data goes behind all data entries, so it waits until the directories are complete. The entry
  // is remembered by offset because `out` may move when it grows.
  struct Pending {
    size_t leaf;
    const Leaf* data;
  };
  std::vector<Pending> pending;
  const size_t typeDirectory = directory(namedCount(tree), tree.size());
  size_t ti = 0;
  for (const auto& [type, ids] : tree) {
    const size_t idDirectory = directory(namedCount(ids), ids.size());
    // Entry fields start behind the 16-byte directory header: the name at +16, the target at +20.
    // The maps already sort names as the format needs, so the entries are written in iteration
    // order.
    Set32(out, typeDirectory + 16 + 8 * ti, nameField(type));
    Set32(out, typeDirectory + 20 + 8 * ti, 0x80000000u | uint32_t(idDirectory));
    size_t ii = 0;
    for (const auto& [id, languages] : ids) {
      const size_t languageDirectory = directory(namedCount(languages), languages.size());
      Set32(out, idDirectory + 16 + 8 * ii, nameField(id));
      Set32(out, idDirectory + 20 + 8 * ii, 0x80000000u | uint32_t(languageDirectory));
      size_t li = 0;
      for (const auto& [language, leaf] : languages) {
        Set32(out, languageDirectory + 16 + 8 * li, nameField(language));
        Set32(out, languageDirectory + 20 + 8 * li, uint32_t(nextLeaf));
        pending.push_back({nextLeaf, &leaf});
        nextLeaf += 16;
        ++li;
      }
      ++ii;
    }
    ++ti;
  }
  for (const Pending& p : pending) {
    Set32(out, p.leaf + 8, p.data->codePage);
    if (p.data->kept) {
      Set32(out, p.leaf, p.data->keptRva);
      Set32(out, p.leaf + 4, p.data->keptSize);
      continue;
    }
    // Starts each new block of data on a multiple of 8: after 91 bytes the next one begins at 96.
    out.resize((out.size() + 7) / 8 * 8, 0);
    if (out.size() + p.data->data.size() > 0x7FFFFFFF) Refuse("the resources exceed 2 GiB");
    // The one place where a section address is needed: directory and string offsets are relative
    // to the block, but data is addressed from the image base.
    Set32(out, p.leaf, sectionRva + uint32_t(out.size()));
    Set32(out, p.leaf + 4, uint32_t(p.data->data.size()));
    out.insert(out.end(), p.data->data.begin(), p.data->data.end());
  }
  return out;
}

// The image checksum of the optional header (the one the imagehlp library computes).
uint32_t Checksum(const Bytes& image, size_t checksumAt) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    // Leaves out the two words of the checksum field, so its old value doesn't affect the new one.
    if (i == checksumAt || i == checksumAt + 2) continue;
    uint32_t word = image[i];
    // In a file of odd length the last byte counts as a word with a zero upper half.
    if (i + 1 < image.size()) word |= uint32_t(image[i + 1]) << 8;
    sum += word;
    // The carry is added back in at the bottom: 0xFFFF + 2 = 0x10001 becomes 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum) + uint32_t(image.size());
}

}  // namespace

Bytes AddRcdataResources(const Bytes& image, const std::map<uint32_t, Bytes>& rcdata) {
  CheckImage(image);
  const Headers h = ReadHeaders(image);
  // Directory entry 4 describes the certificates; a non-zero offset or size counts as a signature.
  if (U32(image, h.directories + 4 * 8) != 0 || U32(image, h.directories + 4 * 8 + 4) != 0)
    Refuse("the image is signed; add resources before signing it");
  const size_t newHeader = h.sectionTable + size_t(h.sectionCount) * 40;
  size_t firstData = h.sizeOfHeaders;
  // Finds the lowest start of section contents, which the longer section table must not reach. A
  // section without raw bytes is skipped for the file offset, which may be 0 there. Its address
  // still counts, because the headers are mapped from address 0 upwards.
  for (const Section& s : h.sections) {
    if (s.rawSize != 0) firstData = std::min<size_t>(firstData, s.rawOffset);
    firstData = std::min<size_t>(firstData, s.virtualAddress);
  }
  if (newHeader + 40 > firstData || newHeader + 40 > image.size())
    Refuse("the image's headers have no room for another section header");
  // Bytes other than zero mean that something else uses this room.
  for (size_t i = newHeader; i < newHeader + 40; ++i) {
    if (image[i] != 0) Refuse("the image's headers have no room for another section header");
  }

  Tree tree = ReadTree(image, h);
  Name rcdataType;
  rcdataType.id = pe::RT_RCDATA;
  for (const auto& [id, data] : rcdata) {
    Name name;
    name.id = id;
    auto& languages = tree[rcdataType][name];
    // Drops the old languages of this number, so that none of them can be chosen in place of the
    // new data.
    languages.clear();
    Leaf leaf;
    leaf.data = data;
    languages[Name{}] = std::move(leaf);  // language 0, neutral
  }

  uint32_t virtualEnd = 0;
  // The `1u` makes an empty section take up one alignment step. A section at 0x5000 with size
  // 0x1234 and alignment 0x1000 ends at 0x7000.
  for (const Section& s : h.sections)
    virtualEnd = std::max(virtualEnd, s.virtualAddress + AlignUp(std::max({s.virtualSize, s.rawSize, 1u}), h.sectionAlignment));
  virtualEnd = std::max(virtualEnd, AlignUp(h.sizeOfHeaders, h.sectionAlignment));
  const uint32_t sectionRva = AlignUp(virtualEnd, h.sectionAlignment);
  const Bytes section = WriteTree(tree, sectionRva);
  const uint32_t rawOffset = AlignUp(uint32_t(image.size()), h.fileAlignment);
  const uint32_t rawSize = AlignUp(uint32_t(section.size()), h.fileAlignment);
  if (uint64_t(rawOffset) + rawSize > 0x7FFFFFFF) Refuse("the image would exceed 2 GiB");

  Bytes out = image;
  out.resize(rawOffset, 0);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(size_t(rawOffset) + rawSize, 0);
  // Tools that look for the resources by section name find the new tree.
  const uint32_t oldRva = U32(image, h.directories + 2 * 8);
  // The name alone isn't enough for a rename: the section must also hold the old root directory.
  // The new name fills all 8 bytes of the field, which needs no closing zero.
  for (uint16_t i = 0; i < h.sectionCount; ++i) {
    const size_t at = h.sectionTable + size_t(i) * 40;
    if (std::memcmp(&out[at], ".rsrc\0\0\0", 8) == 0 && oldRva >= h.sections[i].virtualAddress &&
        oldRva - h.sections[i].virtualAddress < std::max(h.sections[i].virtualSize, h.sections[i].rawSize))
      std::memcpy(&out[at], ".oldrsrc", 8);
  }
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  // These 40 bytes were checked to be zero, so the header fields not set below stay zero.
  std::memcpy(&out[newHeader], name, 8);
  // The size in memory is the exact length, while the raw size is rounded up to the file
  // alignment.
  Set32(out, newHeader + 8, uint32_t(section.size()));
  Set32(out, newHeader + 12, sectionRva);
  Set32(out, newHeader + 16, rawSize);
  Set32(out, newHeader + 20, rawOffset);
  Set32(out, newHeader + 36, 0x40000040);  // initialised data, readable
  Set16(out, h.coff + 2, uint16_t(h.sectionCount + 1));
  Set32(out, h.opt + 8, U32(out, h.opt + 8) + rawSize);  // SizeOfInitializedData
  Set32(out, h.opt + 56, sectionRva + AlignUp(uint32_t(section.size()), h.sectionAlignment));  // SizeOfImage
  Set32(out, h.directories + 2 * 8, sectionRva);
  Set32(out, h.directories + 2 * 8 + 4, uint32_t(section.size()));
  // Must follow the last header change, as the sum covers the headers. A checksum of zero is left
  // at zero.
  if (U32(out, h.opt + 64) != 0) Set32(out, h.opt + 64, Checksum(out, h.opt + 64));
  CheckImage(out);
  return out;
}

}  // namespace vt::build
