/*
 * Packs a configuration text as literals and back-references to earlier text, and gathers the
 * archive password from the length bytes of some of those references. MatchFinder supplies the
 * earlier copies; Compress decides at each position between a copy and a literal, steering copies
 * onto the output positions that yield a password character. CompressConfigText validates the text
 * first and, if the password comes out short, compresses again with growing padding. The password
 * depends on the exact token stream, so changing how tokens are chosen changes the password too.
 */
#include "config_compressor.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vt::build {

namespace {

constexpr char kGrave = 0x60;

// Hash chains over 4-byte prefixes, limited to the window.
class MatchFinder {
 public:
  // A head of -1 marks an empty chain. Positions fit in 32 bits because CompressConfigText limits
  // the text's length before compressing.
  explicit MatchFinder(const std::string& text) : text_(text), head_(1 << 16, -1), prev_(text.size(), -1) {}

  // Records position `pos` (when 4 bytes start there).
  void Insert(size_t pos) {
    if (pos + 4 > text_.size()) return;
    uint32_t h = Hash(pos);
    prev_[pos] = head_[h];
    head_[h] = int32_t(pos);
  }

  // The longest non-overlapping earlier copy of the bytes at `pos`.
  void Find(size_t pos, int& bestLength, int& bestDistance) const {
    bestLength = 0;
    bestDistance = 0;
    if (pos + kMinMatch > text_.size()) return;
    int chain = 256;
    // Chains run from the newest position to the oldest, so distances only grow and the first one
    // out of range ends the search. At most 256 candidates are tried, and on equal length the
    // nearest wins.
    for (int32_t cand = head_[Hash(pos)]; cand >= 0 && chain-- > 0; cand = prev_[size_t(cand)]) {
      const int distance = int(pos - size_t(cand));
      if (distance > kMaxDistance) break;
      // Capping the length at the distance keeps the source from running into the bytes being
      // written.
      const size_t limit = std::min<size_t>({size_t(kMaxMatch), size_t(distance), text_.size() - pos});
      size_t length = 0;
      while (length < limit && text_[size_t(cand) + length] == text_[pos + length]) ++length;
      if (int(length) > bestLength) {
        bestLength = int(length);
        bestDistance = distance;
        if (length == limit && limit == size_t(kMaxMatch)) break;
      }
    }
  }

 private:
  uint32_t Hash(size_t pos) const {
    uint32_t v = uint8_t(text_[pos]) | uint8_t(text_[pos + 1]) << 8 | uint8_t(text_[pos + 2]) << 16 |
                 uint32_t(uint8_t(text_[pos + 3])) << 24;
    return (v * 2654435761u) >> 16;
  }

  const std::string& text_;
  std::vector<int32_t> head_;
  std::vector<int32_t> prev_;
};

// A small deterministic generator: the same text always compresses alike.
uint32_t NextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

CompressedConfig Compress(const std::string& text) {
  CompressedConfig result;
  result.text = text;
  std::string& out = result.stored;
  out.reserve(text.size() + 16);
  out += 'x';
  uint32_t random = 0x9E3779B9u;
  for (unsigned char c : text) random = (random ^ c) * 16777619u;
  // Zero would stay zero through every shift and XOR of the generator.
  if (random == 0) random = 1;

  MatchFinder finder(text);
  size_t pos = 0;
  while (pos < text.size()) {
    int length, distance;
    finder.Find(pos, length, distance);
    const bool needChars = int(result.password.size()) < kPasswordChars;
    // The length byte lands at out.size() + 1; it is gathered when that
    // index is 1 modulo 4, that is when the accent lands on a multiple of 4.
    const bool aligned = out.size() % 4 == 0;
    // At output size 7, a 9-byte match is given up for one literal; the next token then starts at
    // 8, where 8 bytes of the match remain. A match of exactly kMinMatch is not delayed, as its
    // rest would be too short.
    if (length >= kMinMatch && needChars && !aligned && length > kMinMatch) {
      // Move one byte on as a literal: the same copy, one byte shorter, may
      // then start on a gathering position.
      length = 0;
    }
    if (length >= kMinMatch) {
      if (needChars && aligned) {
        // Vary the lengths that become password characters.
        length = kMinMatch + int(NextRandom(random) % uint32_t(length - kMinMatch + 1));
        result.password += char(length + 32);
      }
      // A copy takes four bytes, with the distance in base 96: 1000 is 10 * 96 + 40 and is stored
      // as 42 and 72. The largest distance, 9215, gives 95 for both digits.
      out += kGrave;
      out += char(length + 32);
      out += char(distance / 96 + 32);
      out += char(distance % 96 + 32);
      for (int k = 0; k < length; ++k) finder.Insert(pos + size_t(k));
      pos += size_t(length);
      continue;
    }
    // A literal accent is written with a length byte of 32, meaning zero. Copies start at 37, so
    // the two cannot be confused.
    if (text[pos] == kGrave) {
      out += kGrave;
      out += ' ';
      out += ' ';
    } else {
      out += text[pos];
    }
    // Recorded only after the search, so a position never finds itself.
    finder.Insert(pos);
    ++pos;
  }
  return result;
}

// The repeated block gives the compressor long copies to draw characters from, and it contains no
// hyphen, which could otherwise form the "--" that XML forbids inside comments.
std::string Padding(size_t blocks) {
  static const char kBlock[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_"
      "abcdefghijklmnopqrstuvwxyz";
  std::string filler;
  for (size_t i = 0; i < blocks; ++i) filler += kBlock;
  return "\r\n<!-- " + filler + " -->\r\n";
}

}  // namespace

CompressedConfig CompressConfigText(const std::string& xml, const CompressOptions& options) {
  if (xml.find('\0') != std::string::npos) throw std::runtime_error("configuration text holds a zero byte");
  if (xml.size() > kMaxConfigText) throw std::runtime_error("configuration text longer than 499999 bytes");
  if (options.plain) {
    if (xml.empty() || xml[0] != '<') throw std::runtime_error("a plain configuration text must start with \"<\"");
    for (unsigned char c : xml) {
      if (c >= 0x80) throw std::runtime_error("a plain configuration text must be ASCII");
    }
    return CompressedConfig{xml, xml, {}};
  }
  CompressedConfig result = Compress(xml);
  // Each round pads the original text anew, with 8, 16, 32 and more blocks, so the result holds a
  // single padding comment. If the next size would be too long, the last attempt stands and is
  // judged below.
  for (size_t blocks = 8; int(result.password.size()) < kPasswordChars && options.pad; blocks *= 2) {
    const std::string padded = xml + Padding(blocks);
    if (padded.size() > kMaxConfigText) break;
    result = Compress(padded);
  }
  if (int(result.password.size()) < kPasswordChars) {
    throw std::runtime_error("configuration text yields only " + std::to_string(result.password.size()) +
                             " of 112 password characters");
  }
  return result;
}

}  // namespace vt::build
