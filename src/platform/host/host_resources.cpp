// Resources of the program's own image, read from its file with our PE
// reader. Where a resource exists in several languages the choice follows
// the loader: the neutral language, then the user's UI language, then US
// English, then the first one present.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/host/host_services.h"

namespace vt::host {

namespace {

// Reads `size` bytes at `offset`; false when fewer are there.
bool ReadAt(int fd, uint64_t offset, size_t size, std::string& out) {
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

uint16_t U16(const std::string& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// The bytes of the PE image at the start of the file, without what a setup
// file carries behind its last section (which may be most of a 2 GiB file).
bool ReadImage(const std::string& path, std::string& image) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string head;
  bool ok = false;
  constexpr size_t kHead = 4096;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && ReadAt(fd, 0, std::min<size_t>(kHead, static_cast<size_t>(st.st_size)), head) &&
      head.size() >= 64) {
    uint32_t pe = U32(head, 60);
    if (pe <= head.size() - 24) {
      uint16_t sections = U16(head, pe + 6);
      size_t table = pe + 24 + U16(head, pe + 20);
      uint64_t end = 0;
      bool inside = table + 40ull * sections <= head.size();
      for (uint16_t i = 0; inside && i < sections; ++i) {
        uint64_t raw = U32(head, table + 40u * i + 16), at = U32(head, table + 40u * i + 20);
        if (raw) end = std::max(end, at + raw);
      }
      // Images of a few hundred MiB at most; anything else is not ours to read.
      if (inside && end > 0 && end <= static_cast<uint64_t>(st.st_size) && end <= (512ull << 20))
        ok = ReadAt(fd, 0, static_cast<size_t>(end), image);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

HostResources::HostResources(std::string imageHostPath, uint16_t uiLanguage)
    : path_(std::move(imageHostPath)), uiLanguage_(uiLanguage) {}

const std::vector<pe::ResourceItem>& HostResources::Items() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!loaded_) {
    loaded_ = true;
    std::string bytes;
    if (ReadImage(path_, bytes)) {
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
