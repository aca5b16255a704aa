// Resources of the running program's own image.
#include <windows.h>

#include "platform/win32/win32_services.h"

namespace vt::win32 {

namespace {

// Copies the resource, so the caller's vector does not depend on the module. A null `found`, a
// failed load and a zero size come back alike as nullopt; the handle from LoadResource needs no
// freeing.
std::optional<std::vector<uint8_t>> Bytes(HMODULE module, HRSRC found) {
  if (!found) return std::nullopt;
  DWORD size = ::SizeofResource(module, found);
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data || size == 0) return std::nullopt;
  const auto* begin = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(begin, begin + size);
}

// `param` is the vector of DataLanguages, which is still alive because the enumeration calls back
// before it returns. TRUE asks for the next language.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<std::vector<uint16_t>*>(param)->push_back(language);
  return TRUE;
}

class Win32Resources final : public platform::IResources {
 public:
  std::optional<std::vector<uint8_t>> LoadData(uint32_t id) override {
    HMODULE module = ::GetModuleHandleW(nullptr);
    return Bytes(module, ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA));
  }

  std::optional<std::vector<uint8_t>> LoadData(uint32_t id, uint16_t languageId) override {
    HMODULE module = ::GetModuleHandleW(nullptr);
    return Bytes(module, ::FindResourceExW(module, RT_RCDATA, MAKEINTRESOURCEW(id), languageId));
  }

  // The result of the enumeration is not looked at: an id without data simply leaves the list
  // empty.
  std::vector<uint16_t> DataLanguages(uint32_t id) override {
    std::vector<uint16_t> languages;
    ::EnumResourceLanguagesW(::GetModuleHandleW(nullptr), RT_RCDATA, MAKEINTRESOURCEW(id),
                             CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
    return languages;
  }

  std::string LoadText(uint32_t id) override {
    // With a zero length LoadString hands out a pointer into the image itself.
    const wchar_t* text = nullptr;
    int n = ::LoadStringW(::GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    // Strings in the image need not end with a NUL, so the returned length, in UTF-16 units, is
    // what bounds the view below.
    if (n <= 0 || !text) return {};
    return Narrow(std::wstring_view(text, static_cast<size_t>(n)));
  }
};

}  // namespace

std::unique_ptr<platform::IResources> MakeResources() { return std::make_unique<Win32Resources>(); }

}  // namespace vt::win32
