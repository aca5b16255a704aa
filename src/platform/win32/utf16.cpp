#include "platform/win32/utf16.h"

#include "platform/common/utf.h"

namespace vt::win32 {

// wchar_t is a UTF-16 unit on Windows.
std::wstring Widen(std::string_view utf8) {
  std::u16string units = utf::Utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string Narrow(std::wstring_view utf16) {
  std::u16string units;
  units.reserve(utf16.size());
  for (wchar_t c : utf16) units.push_back(static_cast<char16_t>(c));
  return utf::Utf16ToUtf8(units);
}

}  // namespace vt::win32
