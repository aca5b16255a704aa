// The resources that setup.exe carries: the archive extraction module as
// RCDATA 6 and the string table, read back from the built program.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring SetupExePath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"setup.exe";
}

TEST(SetupImage, CarriesTheExtractionModuleAndTheStrings) {
  HMODULE image = LoadLibraryExW(SetupExePath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << "setup.exe next to the tests: " << GetLastError();

  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(10));
  ASSERT_NE(found, nullptr);
  DWORD size = SizeofResource(image, found);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(image, found)));
  ASSERT_NE(bytes, nullptr);
  ASSERT_GT(size, 64u);
  EXPECT_EQ(bytes[0], 'M');
  EXPECT_EQ(bytes[1], 'Z');
  // The module is built for the same machine as the program.
  uint32_t pe = *reinterpret_cast<const uint32_t*>(bytes + 60);
  ASSERT_LT(pe + 6, size);
  uint16_t machine = *reinterpret_cast<const uint16_t*>(bytes + pe + 4);
  EXPECT_EQ(machine, sizeof(void*) == 8 ? 0x8664 : 0x014C);

  const std::pair<UINT, std::wstring> strings[] = {
      {100, L"License Agreement"}, {101, L"Demo Source Code"}, {102, L"Tools"}};
  for (const auto& [id, text] : strings) {
    wchar_t buffer[128] = {};
    int n = LoadStringW(image, id, buffer, 128);
    EXPECT_EQ(std::wstring(buffer, static_cast<size_t>(n)), text) << id;
  }
  FreeLibrary(image);
}

TEST(SetupImage, AsksAdministratorsToElevate) {
  // Under UAC an administrator's double-click gets the filtered token unless
  // the manifest asks for the highest rights the user has.
  HMODULE image = LoadLibraryExW(SetupExePath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << GetLastError();
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(image, found)));
  std::string manifest(text, SizeofResource(image, found));
  FreeLibrary(image);
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"highestAvailable\""), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("asInvoker"), std::string::npos);
}

}  // namespace
