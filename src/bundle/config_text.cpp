#include "bundle/config_text.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"

namespace vt::bundle {

std::array<uint8_t, kArchivePasswordSize> TArchivePassword{};

namespace {

constexpr uint8_t kGrave = 0x60;
constexpr uint8_t kBlank = 0x20;

[[noreturn]] void Corrupt() { throw std::runtime_error("Corrupt File Format"); }

}  // namespace

namespace {

// Length of the valid UTF-8 sequence at p[i], 0 when it is malformed.
size_t ValidSequence(const uint8_t* p, size_t n, size_t i) {
  const uint8_t b = p[i];
  if (b < 0x80) return 1;
  size_t need;
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3, cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + need >= n) return 0;
  for (size_t j = 1; j <= need; ++j) {
    if ((p[i + j] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i + j] & 0x3F);
  }
  static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need + 1;
}

}  // namespace

std::string SanitizeUtf8(std::string text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  // Most texts are valid: find the first fault before copying anything.
  size_t first = 0;
  while (first < n) {
    // Plain ASCII, eight bytes at a time.
    uint64_t word;
    if (first + sizeof word <= n) {
      std::memcpy(&word, p + first, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        first += sizeof word;
        continue;
      }
    }
    const size_t length = ValidSequence(p, n, first);
    if (length == 0) break;
    first += length;
  }
  if (first == n) return text;  // moved out
  std::string out(text, 0, first);
  size_t i = first;
  while (i < n) {
    uint8_t b = p[i];
    if (b < 0x80) {
      out += char(b);
      ++i;
      continue;
    }
    size_t need;
    uint32_t min;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, min = 0x80, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, min = 0x800, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, min = 0x10000, cp = b & 0x07;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= need && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j) cp = (cp << 6) | (p[i + j] & 0x3F);
    if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement for the lead byte and the continuation bytes read so far.
      out += kReplacement;
      i += (j <= need) ? std::max<size_t>(j, 1) : need + 1;
      continue;
    }
    out.append(text, i, need + 1);
    i += need + 1;
  }
  return out;
}

std::string DecompressConfigText(const std::string& stored, bool gather, bool wide) {
  // The text ends at its first zero byte; the zero itself is what a token cut
  // off at the end reads as its next byte.
  const size_t n = ::strnlen(stored.c_str(), stored.size());
  const auto* s = reinterpret_cast<const uint8_t*>(stored.c_str());
  if (n > 0 && s[0] == '<') {
    return platform::System().AnsiToUtf8(stored.substr(0, n));
  }

  std::string out;
  out.reserve(kConfigTextBufferSize);
  const size_t maxOut = kConfigTextBufferSize - 1;
  int gathered = 0;
  size_t i = 1;
  while (i < n) {
    if (s[i] != kGrave) {
      // A run of literals up to the next accent, appended at once.
      const void* accent = std::memchr(s + i, kGrave, n - i);
      const size_t end = accent ? size_t(static_cast<const uint8_t*>(accent) - s) : n;
      if (out.size() + (end - i) > maxOut) Corrupt();
      out.append(reinterpret_cast<const char*>(s + i), end - i);
      i = end;
      continue;
    }
    ++i;  // the length byte (the terminating zero when the accent came last)
    const uint8_t lengthByte = i < n ? s[i] : 0;
    if (gather && i % 4 == 1 && lengthByte != kBlank && gathered < kArchivePasswordMaxChars) {
      TArchivePassword[wide ? 2 * gathered : gathered] = lengthByte;
      ++gathered;
    }
    if (lengthByte == kBlank) {
      if (out.size() >= maxOut) Corrupt();
      out += char(kGrave);
      i += 2;
      continue;
    }
    // A match needs both distance bytes inside the text.
    if (i + 2 >= n) Corrupt();
    const int length = int(lengthByte) - 32;
    const int distance = (int(s[i + 1]) - 32) * 96 + int(s[i + 2]) - 32;
    const long long start = static_cast<long long>(out.size()) - distance;
    if (start < 0 || start >= static_cast<long long>(out.size()) || length <= 0 ||
        start + length > static_cast<long long>(out.size())) {
      Corrupt();
    }
    if (out.size() + size_t(length) > maxOut) Corrupt();
    // The source lies wholly in what was produced before, so a plain block copy.
    out.append(out, size_t(start), size_t(length));
    i += 3;
  }
  return SanitizeUtf8(std::move(out));
}

}  // namespace vt::bundle
