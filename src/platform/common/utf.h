// UTF-8 and UTF-16 conversions shared by the backends and the tools. Invalid
// input (broken UTF-8 sequences, unpaired surrogates) turns into U+FFFD;
// nothing throws. No operating system calls.
#pragma once
#include <string>
#include <string_view>

namespace vt::utf {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point starting at s[i] and advances i past it. A malformed
// sequence consumes only its first byte and gives U+FFFD, so the bytes after
// it get their own chance to start a valid sequence.
char32_t DecodeUtf8(std::string_view s, size_t& i);
void AppendUtf8(std::string& out, char32_t cp);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace vt::utf
