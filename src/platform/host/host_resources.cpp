// Resources of the program's own image, read from its file with our PE
// reader. Where a resource exists in several languages the choice follows
// the loader: the neutral language, then the user's UI language, then US
// English, then the first one present.
#include "platform/host/host_services.h"

namespace vt::host {

HostResources::HostResources(std::string imageHostPath, uint16_t uiLanguage)
    : path_(std::move(imageHostPath)), uiLanguage_(uiLanguage) {}

const std::vector<pe::ResourceItem>& HostResources::Items() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!loaded_) {
    loaded_ = true;
    std::string bytes;
    if (ReadWholeFile(path_, bytes, 1u << 30)) {
      auto items = pe::ReadResources(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      if (items) items_ = std::move(*items);
    }
  }
  return items_;
}

std::optional<std::vector<uint8_t>> HostResources::LoadData(uint32_t id) {
  const pe::ResourceItem* best = nullptr;
  int bestRank = 99;
  for (const auto& item : Items()) {
    if (item.type != pe::RT_RCDATA || item.id != id) continue;
    int rank = item.language == 0 ? 0 : item.language == uiLanguage_ ? 1 : item.language == 0x0409 ? 2 : 3;
    if (rank < bestRank) {
      best = &item;
      bestRank = rank;
    }
  }
  if (!best || best->data.empty()) return std::nullopt;
  return best->data;
}

std::optional<std::vector<uint8_t>> HostResources::LoadData(uint32_t id, uint16_t languageId) {
  for (const auto& item : Items()) {
    if (item.type == pe::RT_RCDATA && item.id == id && item.language == languageId) {
      if (item.data.empty()) return std::nullopt;
      return item.data;
    }
  }
  return std::nullopt;
}

std::vector<uint16_t> HostResources::DataLanguages(uint32_t id) {
  std::vector<uint16_t> languages;
  for (const auto& item : Items())
    if (item.type == pe::RT_RCDATA && item.id == id) languages.push_back(item.language);
  return languages;
}

std::string HostResources::LoadText(uint32_t id) {
  // The loader picks one block of 16 strings by language; an entry that is
  // empty in that block is empty, whatever other languages hold.
  const auto& items = Items();
  const pe::ResourceItem* chosen = nullptr;
  int bestRank = 99;
  for (const auto& item : items) {
    if (item.type != pe::RT_STRING || item.id != id / 16 + 1) continue;
    int rank = item.language == 0 ? 0 : item.language == uiLanguage_ ? 1 : item.language == 0x0409 ? 2 : 3;
    if (rank < bestRank) {
      chosen = &item;
      bestRank = rank;
    }
  }
  if (!chosen) return {};
  return pe::ReadStringTable({*chosen}, id, chosen->language).value_or(std::string());
}

}  // namespace vt::host
