// Shell links and localised names of the host machine: .lnk files in the
// Shell Link binary format and desktop.ini entries, as the shell keeps them.
#include <algorithm>

#include "platform/common/utf.h"
#include "platform/host/host_services.h"

namespace vt::host {

namespace err = platform::err;
namespace attr = platform::attr;

namespace {

// Link flags.
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;

constexpr uint32_t kPropertyStoreSignature = 0xA0000009;
constexpr uint16_t kVtLpwstr = 0x1F;
// System.AppUserModel.ID: {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5.
constexpr uint8_t kAppUserModelFormat[16] = {0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B,
                                             0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};
constexpr uint32_t kAppUserModelId = 5;
// The link object's class, 00021401-0000-0000-C000-000000000046.
constexpr uint8_t kLinkClass[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Set32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutUtf16(std::string& out, const std::u16string& text) {
  for (char16_t c : text) Put16(out, c);
}

// The ANSI form of a path in link information: what is not ASCII becomes "?"
// (the Unicode form beside it carries the real name).
std::string AnsiForm(const std::string& text) {
  std::string out;
  for (char16_t c : utf::Utf8ToUtf16(text)) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A counted UTF-16 string of the string data section.
void PutStringData(std::string& out, const std::string& text) {
  std::u16string wide = utf::Utf8ToUtf16(text);
  Put16(out, static_cast<uint32_t>(std::min<size_t>(wide.size(), 0xFFFF)));
  PutUtf16(out, wide.substr(0, 0xFFFF));
}

std::string LinkInfo(const std::string& target) {
  const uint32_t headerSize = 0x24;
  std::string volume;
  Put32(volume, 0x11);  // VolumeIDSize
  Put32(volume, 3);     // DRIVE_FIXED
  Put32(volume, 0);     // serial number
  Put32(volume, 0x10);  // VolumeLabelOffset
  volume += '\0';       // empty label
  const std::string base = AnsiForm(target) + '\0';
  const std::string suffix(1, '\0');
  std::string baseUnicode;
  PutUtf16(baseUnicode, utf::Utf8ToUtf16(target));
  Put16(baseUnicode, 0);
  std::string suffixUnicode;
  Put16(suffixUnicode, 0);

  const uint32_t volumeOffset = headerSize;
  const uint32_t baseOffset = volumeOffset + static_cast<uint32_t>(volume.size());
  const uint32_t suffixOffset = baseOffset + static_cast<uint32_t>(base.size());
  const uint32_t baseUnicodeOffset = suffixOffset + static_cast<uint32_t>(suffix.size());
  const uint32_t suffixUnicodeOffset = baseUnicodeOffset + static_cast<uint32_t>(baseUnicode.size());
  const uint32_t total = suffixUnicodeOffset + static_cast<uint32_t>(suffixUnicode.size());
  std::string info;
  Put32(info, total);
  Put32(info, headerSize);
  Put32(info, 0x1);  // VolumeIDAndLocalBasePath
  Put32(info, volumeOffset);
  Put32(info, baseOffset);
  Put32(info, 0);  // no network location
  Put32(info, suffixOffset);
  Put32(info, baseUnicodeOffset);
  Put32(info, suffixUnicodeOffset);
  return info + volume + base + suffix + baseUnicode + suffixUnicode;
}

// A property store block holding one string property of System.AppUserModel.
std::string PropertyStoreBlock(const std::string& identity) {
  std::u16string wide = utf::Utf8ToUtf16(identity);
  std::string value;
  Put16(value, kVtLpwstr);
  Put16(value, 0);
  Put32(value, static_cast<uint32_t>(wide.size() + 1));  // characters with the terminating null
  PutUtf16(value, wide);
  Put16(value, 0);
  while (value.size() % 4 != 0) value += '\0';
  std::string entry;
  Put32(entry, static_cast<uint32_t>(9 + value.size()));  // ValueSize
  Put32(entry, kAppUserModelId);
  entry += '\0';  // reserved
  entry += value;
  std::string storage;
  Put32(storage, 0);  // StorageSize, set below
  storage += "1SPS";  // version 0x53505331
  storage.append(reinterpret_cast<const char*>(kAppUserModelFormat), 16);
  storage += entry;
  Put32(storage, 0);  // the last value
  Set32(storage, 0, static_cast<uint32_t>(storage.size()));
  std::string block;
  Put32(block, static_cast<uint32_t>(8 + storage.size() + 4));
  Put32(block, kPropertyStoreSignature);
  block += storage;
  Put32(block, 0);  // the last storage
  return block;
}

std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n') {
      std::u16string line = text.substr(start, i - start);
      if (!line.empty() && line.back() == u'\r') line.pop_back();
      if (i < text.size() || !line.empty()) lines.push_back(line);
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

std::string ShellLinkBytes(const platform::ShellLink& link) {
  uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!link.workingDirectory.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.iconFile.empty()) flags |= kHasIconLocation;
  const bool folder = !link.target.empty() && link.target.back() == '\\';
  std::string out;
  Put32(out, 0x4C);
  out.append(reinterpret_cast<const char*>(kLinkClass), 16);
  Put32(out, flags);
  Put32(out, folder ? attr::Directory : attr::Archive);
  out.append(24, '\0');  // creation, access and write times
  Put32(out, 0);         // file size
  Put32(out, static_cast<uint32_t>(link.iconIndex));
  Put32(out, 1);  // SW_SHOWNORMAL
  Put16(out, 0);  // no hot key
  out.append(10, '\0');
  out += LinkInfo(link.target);
  if (flags & kHasWorkingDir) PutStringData(out, link.workingDirectory);
  if (flags & kHasArguments) PutStringData(out, link.arguments);
  if (flags & kHasIconLocation) PutStringData(out, link.iconFile);
  if (!link.appUserModelId.empty()) out += PropertyStoreBlock(link.appUserModelId);
  Put32(out, 0);  // terminal block
  return out;
}

platform::ShellLinkResult HostFileSystem::SaveShellLink(const std::string& linkPath, const platform::ShellLink& link) {
  platform::ShellLinkResult result;
  const std::string bytes = ShellLinkBytes(link);
  std::unique_ptr<platform::IFile> file;
  ErrorCode error = OpenFile(linkPath, platform::FileAccess::Write, platform::share::Read,
                             platform::FileDisposition::CreateAlways, file);
  uint32_t done = 0;
  if (error == err::Success) error = file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  if (error != err::Success) {
    result.stage = platform::ShellLinkResult::Stage::Save;
    result.hresult = static_cast<int32_t>(0x80070000u | (error & 0xFFFF));  // HRESULT_FROM_WIN32
  }
  return result;
}

namespace {

// The desktop.ini beside `path`, and the name of `path` in it.
void IniPlace(const std::string& path, std::string& ini, std::u16string& name) {
  size_t slash = path.find_last_of("\\/");
  ini = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "desktop.ini";
  name = utf::Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Reads and writes desktop.ini through the machine's own file calls.
static bool ReadIni(HostFileSystem& files, const std::string& ini, std::vector<std::u16string>& lines) {
  lines.clear();
  std::unique_ptr<platform::IFile> file;
  if (files.OpenFile(ini, platform::FileAccess::Read, platform::share::All, platform::FileDisposition::OpenExisting,
                     file) != err::Success)
    return false;
  int64_t size = 0;
  file->GetSize(size);
  std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  uint32_t done = 0;
  file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  bytes.resize(done);
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  } else {
    text = utf::Utf8ToUtf16(bytes);
  }
  lines = SplitLines(text);
  return true;
}

static ErrorCode WriteIni(HostFileSystem& files, const std::string& ini, const std::vector<std::u16string>& lines) {
  std::string bytes = "\xFF\xFE";
  for (const std::u16string& line : lines) {
    PutUtf16(bytes, line);
    PutUtf16(bytes, u"\r\n");
  }
  // A hidden system file: opened for writing only once it is normal again.
  files.SetAttributes(ini, attr::Normal);
  std::unique_ptr<platform::IFile> file;
  ErrorCode error = files.OpenFile(ini, platform::FileAccess::Write, platform::share::Read,
                                   platform::FileDisposition::CreateAlways, file);
  uint32_t done = 0;
  if (error == err::Success) error = file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  file.reset();
  files.SetAttributes(ini, attr::Hidden | attr::System);
  return error;
}

ErrorCode HostFileSystem::SetLocalizedName(const std::string& path, const std::string& module, int32_t resourceId) {
  std::string ini;
  std::u16string name;
  IniPlace(path, ini, name);
  std::vector<std::u16string> lines;
  ReadIni(*this, ini, lines);
  const std::u16string section = u"[LOCALIZEDFILENAMES]";
  const std::u16string entry = name + u"=@" + utf::Utf8ToUtf16(module) + u",-" +
                               utf::Utf8ToUtf16(std::to_string(resourceId));
  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (Upper(lines[i]) == section) at = i;
  if (at == lines.size()) {
    lines.push_back(u"[LocalizedFileNames]");
    lines.push_back(entry);
  } else {
    size_t i = at + 1;
    bool replaced = false;
    for (; i < lines.size() && (lines[i].empty() || lines[i][0] != u'['); ++i) {
      if (Upper(lines[i]).rfind(Upper(name) + u"=", 0) == 0) {
        lines[i] = entry;
        replaced = true;
      }
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<ptrdiff_t>(i), entry);
  }
  return WriteIni(*this, ini, lines);
}

ErrorCode HostFileSystem::RemoveLocalizedName(const std::string& path) {
  std::string ini;
  std::u16string name;
  IniPlace(path, ini, name);
  std::vector<std::u16string> lines;
  if (!ReadIni(*this, ini, lines)) return err::FileNotFound;
  std::vector<std::u16string> kept;
  bool inSection = false, anyEntry = false;
  for (const std::u16string& line : lines) {
    if (!line.empty() && line[0] == u'[') inSection = Upper(line) == u"[LOCALIZEDFILENAMES]";
    else if (inSection && Upper(line).rfind(Upper(name) + u"=", 0) == 0) continue;
    if (!line.empty() && line[0] != u'[' && line[0] != u';') anyEntry = true;
    kept.push_back(line);
  }
  if (!anyEntry) {
    SetAttributes(ini, attr::Normal);
    return DeleteFile(ini);
  }
  return WriteIni(*this, ini, kept);
}

}  // namespace vt::host
