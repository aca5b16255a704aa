// Resources of the program's own image: RCDATA by integer id and the string table.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::platform {

class IResources {
 public:
  virtual ~IResources() = default;
  // The bytes of RCDATA resource `id` (any language); nothing when missing or empty.
  virtual std::optional<std::vector<uint8_t>> LoadData(uint32_t id) = 0;
  // The bytes of RCDATA resource `id` in the language `languageId` only.
  virtual std::optional<std::vector<uint8_t>> LoadData(uint32_t id, uint16_t languageId) = 0;
  // The languages in which RCDATA resource `id` exists.
  virtual std::vector<uint16_t> DataLanguages(uint32_t id) = 0;
  // LoadString of the string table entry `id`; empty when missing.
  virtual std::string LoadText(uint32_t id) = 0;
};

}  // namespace vt::platform
