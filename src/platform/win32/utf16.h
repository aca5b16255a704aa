// UTF-8 <-> UTF-16 conversion for the Win32 calls. Invalid input (broken
// UTF-8 sequences, unpaired surrogates) turns into U+FFFD; nothing throws.
#pragma once
#include <string>
#include <string_view>

namespace vt::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace vt::win32
