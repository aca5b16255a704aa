// Small text helpers shared by the core: printf-style formatting into UTF-8
// strings and comparisons that ignore letter case.
#pragma once
#include <cstdarg>
#include <string>
#include <vector>

namespace vt {

// printf-style formatting ("%s" takes a const char*, so pass .c_str()).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

// Letter case conversion of ASCII letters; other bytes are kept.
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);

// Equality and prefix tests ignoring the case of ASCII letters.
bool SameText(const std::string& a, const std::string& b);
bool StartsText(const std::string& prefix, const std::string& text);

// Simple Unicode case folding of one code point (the one-to-one mappings:
// "A" and "\u00C4" fold to "a" and "\u00E4", the Kelvin sign to "k").
char32_t FoldCase(char32_t c);
// The folded code point of the UTF-8 text at text[i], advancing i past it. A
// byte that starts no valid sequence gives a value above U+10FFFF of its own.
char32_t NextFolded(const std::string& text, size_t& i);
// Equality and prefix tests of UTF-8 texts under simple case folding.
bool SameFoldedText(const std::string& a, const std::string& b);
bool StartsFoldedText(const std::string& prefix, const std::string& text);
// How many bytes of `text` from `from` on match `prefix` under simple case
// folding (the byte counts may differ); npos when they do not.
size_t FoldedPrefixLength(const std::string& prefix, const std::string& text, size_t from);

// Parses a whole decimal number (optional sign) that fits 32 bits.
bool ParseInt32(const std::string& text, int32_t& value);

}  // namespace vt
