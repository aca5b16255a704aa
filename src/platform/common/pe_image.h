// Portable reading and writing of PE images' resources: the host backend reads
// the program's resources and version strings with it, the host machine's
// kernel32.dll and the builder's generated images are written with it.
// No operating system calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vt::pe {

constexpr uint32_t RT_STRING = 6;
constexpr uint32_t RT_RCDATA = 10;
constexpr uint32_t RT_VERSION = 16;

struct ResourceItem {
  uint32_t type = 0;      // integer type id (RT_*)
  uint32_t id = 0;        // integer name id
  uint16_t language = 0;  // language id
  std::vector<uint8_t> data;
};

// Every resource with integer type and id of a PE32 or PE32+ image given as
// the bytes of its file (raw offsets, not a mapped image). Resources named by
// strings are skipped. Nothing when the image or its resource directory is
// malformed; never reads outside `size`.
std::optional<std::vector<ResourceItem>> ReadResources(const uint8_t* image, size_t size);

// The value `key` of the first translation's StringFileInfo table of a
// VS_VERSIONINFO block; empty when any part is missing or malformed.
std::string ReadVersionString(const std::vector<uint8_t>& versionResource, const std::string& key);

// The string `id` of the string table held in RT_STRING resources; nothing
// when missing. Prefers `language`, else any language.
std::optional<std::string> ReadStringTable(const std::vector<ResourceItem>& resources, uint32_t id,
                                           uint16_t language = 0);

struct VersionInfo {
  uint16_t fileVersion[4] = {0, 0, 0, 0};
  uint16_t productVersion[4] = {0, 0, 0, 0};
  uint16_t language = 0x0409;
  uint16_t codePage = 1200;
  std::map<std::string, std::string> strings;  // "ProductVersion", "FileDescription", ...
};

// A VS_VERSIONINFO block with one StringFileInfo table and one translation.
std::vector<uint8_t> MakeVersionResource(const VersionInfo& info);

// RT_STRING resources (blocks of 16 strings) for the given ids and texts.
std::vector<ResourceItem> MakeStringTable(const std::map<uint32_t, std::string>& strings,
                                          uint16_t language);

// A minimal valid PE32 (i386) image with a .text section and a .rsrc section
// holding `resources`, and nothing behind its last section.
std::vector<uint8_t> BuildImage(const std::vector<ResourceItem>& resources, bool dll);

}  // namespace vt::pe
