#include "platform/common/cli_metadata.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vt::cli {

namespace {

// Little-endian reads that fail instead of reading past the end.
struct Bytes {
  const uint8_t* data;
  size_t size;

  bool Has(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
  bool U8(size_t offset, uint32_t& out) const {
    if (!Has(offset, 1)) return false;
    out = data[offset];
    return true;
  }
  bool U16(size_t offset, uint32_t& out) const {
    if (!Has(offset, 2)) return false;
    out = data[offset] | (data[offset + 1] << 8);
    return true;
  }
  bool U32(size_t offset, uint32_t& out) const {
    if (!Has(offset, 4)) return false;
    out = data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16) | (uint32_t(data[offset + 3]) << 24);
    return true;
  }
  bool Index(size_t offset, unsigned width, uint32_t& out) const {
    return width == 2 ? U16(offset, out) : U32(offset, out);
  }
};

struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// The file offset of `count` bytes at relative virtual address `rva`.
bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t count, size_t& offset) {
  for (const auto& s : sections) {
    uint32_t extent = std::max(s.virtualSize, s.rawSize);
    if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
    uint32_t inside = rva - s.virtualAddress;
    if (inside > s.rawSize || count > s.rawSize - inside) return false;
    offset = size_t(s.rawOffset) + inside;
    return true;
  }
  return false;
}

// Metadata table numbers the identity needs to size the tables before the Assembly table.
enum Table : unsigned {
  Module = 0x00, TypeRef = 0x01, TypeDef = 0x02, FieldPtr = 0x03, Field = 0x04, MethodPtr = 0x05,
  MethodDef = 0x06, ParamPtr = 0x07, Param = 0x08, InterfaceImpl = 0x09, MemberRef = 0x0A,
  Constant = 0x0B, CustomAttribute = 0x0C, FieldMarshal = 0x0D, DeclSecurity = 0x0E,
  ClassLayout = 0x0F, FieldLayout = 0x10, StandAloneSig = 0x11, EventMap = 0x12, EventPtr = 0x13,
  Event = 0x14, PropertyMap = 0x15, PropertyPtr = 0x16, Property = 0x17, MethodSemantics = 0x18,
  MethodImpl = 0x19, ModuleRef = 0x1A, TypeSpec = 0x1B, ImplMap = 0x1C, FieldRVA = 0x1D,
  EncLog = 0x1E, EncMap = 0x1F, Assembly = 0x20, AssemblyRef = 0x23, File = 0x26,
  ExportedType = 0x27, ManifestResource = 0x28, GenericParam = 0x2A, MethodSpec = 0x2B,
  GenericParamConstraint = 0x2C,
};

class TableSizes {
 public:
  TableSizes(const std::array<uint32_t, 64>& rows, uint32_t heapSizes) : rows_(rows) {
    string_ = (heapSizes & 1) ? 4 : 2;
    guid_ = (heapSizes & 2) ? 4 : 2;
    blob_ = (heapSizes & 4) ? 4 : 2;
  }
  unsigned S() const { return string_; }
  unsigned G() const { return guid_; }
  unsigned B() const { return blob_; }
  unsigned I(Table t) const { return rows_[t] < 0x10000 ? 2 : 4; }
  // A coded index over `tables` with `bits` tag bits.
  unsigned C(unsigned bits, std::initializer_list<Table> tables) const {
    uint32_t most = 0;
    for (Table t : tables) most = std::max(most, rows_[t]);
    return most < (1u << (16 - bits)) ? 2 : 4;
  }

  // Bytes of one row of each table below the Assembly table.
  bool RowSize(unsigned table, uint32_t& out) const {
    const unsigned typeDefOrRef = C(2, {TypeDef, TypeRef, TypeSpec});
    const unsigned hasConstant = C(2, {Field, Param, Property});
    const unsigned hasCustomAttribute =
        C(5, {MethodDef, Field, TypeRef, TypeDef, Param, InterfaceImpl, MemberRef, Module, DeclSecurity, Property,
              Event, StandAloneSig, ModuleRef, TypeSpec, Assembly, AssemblyRef, File, ExportedType,
              ManifestResource, GenericParam, GenericParamConstraint, MethodSpec});
    const unsigned hasFieldMarshal = C(1, {Field, Param});
    const unsigned hasDeclSecurity = C(2, {TypeDef, MethodDef, Assembly});
    const unsigned memberRefParent = C(3, {TypeDef, TypeRef, ModuleRef, MethodDef, TypeSpec});
    const unsigned hasSemantics = C(1, {Event, Property});
    const unsigned methodDefOrRef = C(1, {MethodDef, MemberRef});
    const unsigned memberForwarded = C(1, {Field, MethodDef});
    const unsigned customAttributeType = C(3, {MethodDef, MemberRef});
    const unsigned resolutionScope = C(2, {Module, ModuleRef, AssemblyRef, TypeRef});
    switch (table) {
      case Module: out = 2 + S() + 3 * G(); return true;
      case TypeRef: out = resolutionScope + 2 * S(); return true;
      case TypeDef: out = 4 + 2 * S() + typeDefOrRef + I(Field) + I(MethodDef); return true;
      case FieldPtr: out = I(Field); return true;
      case Field: out = 2 + S() + B(); return true;
      case MethodPtr: out = I(MethodDef); return true;
      case MethodDef: out = 4 + 2 + 2 + S() + B() + I(Param); return true;
      case ParamPtr: out = I(Param); return true;
      case Param: out = 2 + 2 + S(); return true;
      case InterfaceImpl: out = I(TypeDef) + typeDefOrRef; return true;
      case MemberRef: out = memberRefParent + S() + B(); return true;
      case Constant: out = 2 + hasConstant + B(); return true;
      case CustomAttribute: out = hasCustomAttribute + customAttributeType + B(); return true;
      case FieldMarshal: out = hasFieldMarshal + B(); return true;
      case DeclSecurity: out = 2 + hasDeclSecurity + B(); return true;
      case ClassLayout: out = 2 + 4 + I(TypeDef); return true;
      case FieldLayout: out = 4 + I(Field); return true;
      case StandAloneSig: out = B(); return true;
      case EventMap: out = I(TypeDef) + I(Event); return true;
      case EventPtr: out = I(Event); return true;
      case Event: out = 2 + S() + typeDefOrRef; return true;
      case PropertyMap: out = I(TypeDef) + I(Property); return true;
      case PropertyPtr: out = I(Property); return true;
      case Property: out = 2 + S() + B(); return true;
      case MethodSemantics: out = 2 + I(MethodDef) + hasSemantics; return true;
      case MethodImpl: out = I(TypeDef) + 2 * methodDefOrRef; return true;
      case ModuleRef: out = S(); return true;
      case TypeSpec: out = B(); return true;
      case ImplMap: out = 2 + memberForwarded + S() + I(ModuleRef); return true;
      case FieldRVA: out = 4 + I(Field); return true;
      case EncLog: out = 8; return true;
      case EncMap: out = 4; return true;
      default: return false;
    }
  }

 private:
  const std::array<uint32_t, 64>& rows_;
  unsigned string_, guid_, blob_;
};

struct Stream {
  size_t offset = 0, size = 0;
  bool found = false;
};

// A NUL-terminated UTF-8 string of the #Strings heap.
bool HeapString(const Bytes& file, const Stream& heap, uint32_t index, std::string& out) {
  if (index >= heap.size) return false;
  const char* begin = reinterpret_cast<const char*>(file.data + heap.offset + index);
  const void* end = std::memchr(begin, 0, heap.size - index);
  if (!end) return false;
  out.assign(begin, static_cast<const char*>(end));
  return true;
}

// A blob of the #Blob heap: its compressed length, then its bytes.
bool HeapBlob(const Bytes& file, const Stream& heap, uint32_t index, const uint8_t*& data, size_t& size) {
  if (index >= heap.size) return false;
  const uint8_t* p = file.data + heap.offset + index;
  size_t left = heap.size - index;
  uint32_t length;
  size_t lead;
  if ((p[0] & 0x80) == 0) {
    length = p[0], lead = 1;
  } else if ((p[0] & 0xC0) == 0x80) {
    if (left < 2) return false;
    length = ((p[0] & 0x3Fu) << 8) | p[1], lead = 2;
  } else if ((p[0] & 0xE0) == 0xC0) {
    if (left < 4) return false;
    length = ((p[0] & 0x1Fu) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3], lead = 4;
  } else {
    return false;
  }
  if (length > left - lead) return false;
  data = p + lead;
  size = length;
  return true;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) text += digits[bytes[i] >> 4], text += digits[bytes[i] & 15];
  return text;
}

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

std::string AssemblyIdentity::VersionText() const {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

std::vector<uint8_t> Sha1(const uint8_t* data, size_t size) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::vector<uint8_t> message(data, data + size);
  uint64_t bits = uint64_t(size) * 8;
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int i = 7; i >= 0; --i) message.push_back(uint8_t(bits >> (i * 8)));
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = &message[block + i * 4];
      w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d, d = c, c = Rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::vector<uint8_t> digest;
  for (uint32_t word : h)
    for (int i = 3; i >= 0; --i) digest.push_back(uint8_t(word >> (i * 8)));
  return digest;
}

std::string PublicKeyToken(const uint8_t* key, size_t size) {
  std::vector<uint8_t> digest = Sha1(key, size);
  uint8_t last[8];
  for (size_t i = 0; i < 8; ++i) last[i] = digest[digest.size() - 1 - i];
  return Hex(last, 8);
}

std::optional<AssemblyIdentity> ReadAssemblyIdentity(const uint8_t* image, size_t size) {
  Bytes file{image, size};
  uint32_t v = 0;
  // DOS header, PE signature, file header.
  if (!file.U16(0, v) || v != 0x5A4D) return std::nullopt;
  uint32_t pe;
  if (!file.U32(0x3C, pe) || !file.U32(pe, v) || v != 0x00004550) return std::nullopt;
  uint32_t machine, sectionCount, optionalSize;
  if (!file.U16(pe + 4, machine) || !file.U16(pe + 6, sectionCount) || !file.U16(pe + 20, optionalSize))
    return std::nullopt;
  size_t optional = size_t(pe) + 24;
  uint32_t magic;
  if (!file.U16(optional, magic)) return std::nullopt;
  size_t directories;
  uint32_t directoryCount;
  if (magic == 0x10B) {
    directories = optional + 96;
    if (!file.U32(optional + 92, directoryCount)) return std::nullopt;
  } else if (magic == 0x20B) {
    directories = optional + 112;
    if (!file.U32(optional + 108, directoryCount)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The CLI header is data directory 14; it must lie inside the optional header.
  if (directoryCount <= 14 || directories + 15 * 8 > optional + optionalSize) return std::nullopt;
  uint32_t cliRva, cliSize;
  if (!file.U32(directories + 14 * 8, cliRva) || !file.U32(directories + 14 * 8 + 4, cliSize) || cliRva == 0)
    return std::nullopt;

  std::vector<Section> sections;
  size_t table = optional + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    Section s;
    size_t at = table + size_t(i) * 40;
    if (!file.U32(at + 8, s.virtualSize) || !file.U32(at + 12, s.virtualAddress) || !file.U32(at + 16, s.rawSize) ||
        !file.U32(at + 20, s.rawOffset))
      return std::nullopt;
    if (!file.Has(s.rawOffset, s.rawSize)) s.rawSize = s.rawOffset <= size ? uint32_t(size - s.rawOffset) : 0;
    sections.push_back(s);
  }

  size_t cli;
  if (cliSize < 72 || !RvaToOffset(sections, cliRva, 72, cli)) return std::nullopt;
  uint32_t metaRva, metaSize, cliFlags;
  if (!file.U32(cli + 8, metaRva) || !file.U32(cli + 12, metaSize) || !file.U32(cli + 16, cliFlags))
    return std::nullopt;
  size_t meta;
  if (!RvaToOffset(sections, metaRva, metaSize, meta)) return std::nullopt;
  Bytes root{file.data + meta, metaSize};

  // Metadata root: signature, version text, stream headers.
  uint32_t versionLength;
  if (!root.U32(0, v) || v != 0x424A5342 || !root.U32(12, versionLength) || versionLength > 255 ||
      !root.Has(16, versionLength))
    return std::nullopt;
  AssemblyIdentity id;
  {
    const char* text = reinterpret_cast<const char*>(root.data + 16);
    id.runtimeVersion.assign(text, strnlen(text, versionLength));
  }
  size_t at = 16 + ((versionLength + 3) & ~3u);
  uint32_t streamCount;
  if (!root.U16(at + 2, streamCount)) return std::nullopt;
  at += 4;
  Stream tables, strings, blobs;
  for (uint32_t i = 0; i < streamCount; ++i) {
    uint32_t offset, length;
    if (!root.U32(at, offset) || !root.U32(at + 4, length)) return std::nullopt;
    at += 8;
    size_t nameStart = at;
    size_t nameLength = 0;
    for (;; ++nameLength) {
      uint32_t c;
      if (nameLength >= 32 || !root.U8(nameStart + nameLength, c)) return std::nullopt;
      if (c == 0) break;
    }
    std::string name(reinterpret_cast<const char*>(root.data + nameStart), nameLength);
    at = nameStart + ((nameLength + 4) & ~size_t(3));
    if (!root.Has(offset, length)) return std::nullopt;
    Stream s{meta + offset, length, true};
    if (name == "#~" || name == "#-") tables = s;
    else if (name == "#Strings") strings = s;
    else if (name == "#Blob") blobs = s;
  }
  if (!tables.found || !strings.found) return std::nullopt;

  // The tables stream: heap sizes, the present tables, their row counts.
  Bytes stream{file.data + tables.offset, tables.size};
  uint32_t heapSizes, validLow, validHigh;
  if (!stream.U8(6, heapSizes) || !stream.U32(8, validLow) || !stream.U32(12, validHigh)) return std::nullopt;
  uint64_t valid = validLow | (uint64_t(validHigh) << 32);
  std::array<uint32_t, 64> rows{};
  at = 24;
  for (unsigned t = 0; t < 64; ++t) {
    if (!(valid >> t & 1)) continue;
    if (!stream.U32(at, rows[t])) return std::nullopt;
    at += 4;
  }
  if (heapSizes & 0x40) at += 4;  // extra data of uncompressed streams
  if (rows[Assembly] == 0) return std::nullopt;
  TableSizes sizes(rows, heapSizes);
  for (unsigned t = 0; t < Assembly; ++t) {
    if (rows[t] == 0) continue;
    uint32_t rowSize;
    if (!sizes.RowSize(t, rowSize)) return std::nullopt;
    uint64_t bytes = uint64_t(rowSize) * rows[t];
    if (bytes > stream.size || at > stream.size - bytes) return std::nullopt;
    at += size_t(bytes);
  }

  // The Assembly row: HashAlgId, four version numbers, Flags, PublicKey, Name, Culture.
  uint32_t flags, key, name, culture;
  for (int i = 0; i < 4; ++i) {
    if (!stream.U16(at + 4 + i * 2, v)) return std::nullopt;
    id.version[i] = uint16_t(v);
  }
  size_t field = at + 16;
  if (!stream.U32(at + 12, flags) || !stream.Index(field, sizes.B(), key) ||
      !stream.Index(field + sizes.B(), sizes.S(), name) || !stream.Index(field + sizes.B() + sizes.S(), sizes.S(), culture))
    return std::nullopt;
  if (!HeapString(file, strings, name, id.name) || id.name.empty() || !HeapString(file, strings, culture, id.culture))
    return std::nullopt;
  if (key != 0) {
    const uint8_t* keyData;
    size_t keySize;
    if (!blobs.found || !HeapBlob(file, blobs, key, keyData, keySize)) return std::nullopt;
    if (keySize > 0) {
      // A full public key gives its token; a manifest may hold the token itself.
      if (flags & 1) id.publicKeyToken = PublicKeyToken(keyData, keySize);
      else if (keySize == 8) id.publicKeyToken = Hex(keyData, 8);
    }
  }

  // Architecture: a 64-bit image, a 32-bit-only image, or IL for any processor.
  const uint32_t kIlOnly = 1, k32BitRequired = 2, k32BitPreferred = 0x20000;
  if (magic == 0x20B) id.architecture = machine == 0x8664 ? "amd64" : "";
  else if (((cliFlags & k32BitRequired) && !(cliFlags & k32BitPreferred)) || !(cliFlags & kIlOnly))
    id.architecture = "x86";
  else id.architecture = "msil";
  if (id.architecture.empty()) return std::nullopt;
  return id;
}

}  // namespace vt::cli
