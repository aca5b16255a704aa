#include "manifest.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <stdexcept>

#include "archive_writer.h"
#include "config_check.h"
#include "bundle/data_file.h"
#include "config_compressor.h"
#include "resource_editor.h"

namespace vt::build {

namespace {

std::string Resolve(const BuildSettings& settings, const std::string& path) {
  // Absolute paths pass unchanged, and so do relative ones when the base is ".". With an empty
  // base, from a manifest in the root folder, "x" becomes "/x".
  if (path.empty() || path[0] == '/' || settings.baseDir == ".") return path;
  return settings.baseDir + "/" + path;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

uint32_t ToU32(const Json& value, double max = 4294967295.0) {
  double n = value.Number();
  // The range is tested before the cast, since converting a double that does not fit is undefined.
  // 2.5 fails because its floor is 2, and a NaN fails because it equals nothing, itself included.
  if (n < 0 || n > max || std::floor(n) != n)
    value.Fail("a whole number from 0 to " + std::to_string(uint64_t(max)) + " was expected");
  return uint32_t(n);
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "file" wins when both keys are given. An empty "text" is accepted and gives an empty payload.
Bytes PayloadFrom(const Json& item, const BuildSettings& settings) {
  if (item.Has("file")) return ReadFileBytes(Resolve(settings, item["file"].String()));
  if (item.Has("text")) return ToBytes(item["text"].String());
  item.Fail("\"file\" or \"text\" is needed");
}

Bytes MakeImage(const Json& item, const BuildSettings& settings) {
  item.CheckKeys({"file", "host", "sevenZip", "rcdata", "strings"});
  std::map<uint32_t, Bytes> rcdata;
  if (item.Has("rcdata")) {
    for (const auto& [id, file] : item["rcdata"].Members()) {
      if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id.size() > 9)
        file.Fail("resource names are whole numbers");
      rcdata[uint32_t(std::stoul(id))] = ReadFileBytes(Resolve(settings, file.String()));
    }
  }
  if (item.Has("file")) {
    for (const char* key : {"host", "sevenZip", "strings"}) {
      if (item.Has(key)) item[key].Fail("only a generated host image takes this key");
    }
    Bytes image = ReadFileBytes(Resolve(settings, item["file"].String()));
    CheckImage(image);
    if (rcdata.empty()) return image;
    try {
      return AddRcdataResources(image, rcdata);
    } catch (const std::runtime_error& e) {
      item["file"].Fail(e.what());
    }
  }
  if (!item.Bool("host", false)) item.Fail("\"file\" or \"host\": true is needed");
  const Bytes sevenZip = ReadFileBytes(Resolve(settings, item.String("sevenZip", settings.sevenZipPath)));
  std::map<uint32_t, std::string> strings;
  if (item.Has("strings")) {
    for (const auto& [id, text] : item["strings"].Members()) {
      if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id.size() > 9)
        text.Fail("string numbers are whole numbers");
      strings[uint32_t(std::stoul(id))] = text.String();
    }
  }
  return MakeHostImage(sevenZip, rcdata, strings);
}

std::string PasswordOf(const Json& item, const BuildSettings& settings) {
  // The text is compressed as a configuration record would be, but only the password is kept; no
  // record comes from this file.
  const Bytes xml = ReadFileBytes(Resolve(settings, item["passwordFrom"].String()));
  CompressOptions options;
  options.pad = item.Bool("pad", true);
  return CompressConfigText(std::string(xml.begin(), xml.end()), options).password;
}

std::vector<ArchiveEntry> ArchiveEntriesOf(const Json& item, const BuildSettings& settings) {
  // Called twice for an archive, first to count the files and later to pack them, so the same item
  // must give the same list both times. For "files" given by path only the path is stored here,
  // while "text" is copied into the entry.
  std::vector<ArchiveEntry> entries;
  if (item.Has("tree")) entries = TreeEntries(Resolve(settings, item["tree"].String()));
  if (item.Has("files")) {
    for (const Json& file : item["files"].Items()) {
      file.CheckKeys({"name", "file", "text"});
      ArchiveEntry entry;
      entry.name = file["name"].String();
      if (file.Has("file")) {
        entry.hostPath = Resolve(settings, file["file"].String());
      } else if (file.Has("text")) {
        const std::string text = file["text"].String();
        entry.bytes.assign(text.begin(), text.end());
      } else {
        file.Fail("\"file\" or \"text\" is needed");
      }
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// An archive record made from files: built once the configuration records of
// the manifest are known, since it takes the password of one of them.
struct PendingArchive {
  // An index, because the record list still grows after this is noted. The item pointer leads into
  // the manifest, which stays unchanged for the whole call.
  size_t record;
  const Json* item;
};

// Whether the setup program makes a bundle for a record of this type; the
// configuration records behind it, up to the next such record, are that
// bundle's (the last one wins).
bool MakesBundle(uint8_t type) {
  // This goes by the type number, so a raw record whose code is one of these ends the search for a
  // configuration as well.
  return type == bundle::rtEmbeddedArchive || type == bundle::rtWebDataFile || type == bundle::rtWebDataFileMarked;
}

}  // namespace

BuildResult BuildSetupFile(const Json& manifest, const BuildSettings& settings) {
  BuildResult result;
  manifest.CheckKeys({"image", "records", "trailer"});
  const Bytes image = MakeImage(manifest["image"], settings);
  std::vector<Record> records;
  std::vector<PendingArchive> pending;
  std::map<size_t, std::string> ownPasswords;  // config record index, password
  bool bundleBefore = false;  // an archive or web record came before
  int64_t bundleFiles = -1;   // the files of that archive, when it is made here
  std::deque<std::vector<ArchiveEntry>> made;  // the files of the archives made here
  const std::vector<ArchiveEntry>* bundleEntries = nullptr;
  // An archive made before, as it is: its file list is read with the
  // password of the configuration behind it.
  const Bytes* prebuilt = nullptr;
  std::string prebuiltTool;
  for (const Json& item : manifest["records"].Items()) {
    const std::string type = item["type"].String();
    static const std::map<std::string, std::vector<std::string>> kKeys = {
        {"archive", {"type", "file", "tree", "files", "level", "passwordFrom", "saveAs", "sevenZipTool"}},
        {"config", {"type", "file", "text", "plain", "pad", "check"}},
        {"web", {"type", "file", "url", "fileName", "text", "archiveOffset", "marked"}},
        {"nested", {"type", "name", "manifest", "manifestFile", "file", "marked"}},
        {"raw", {"type", "code", "file", "text"}},
    };
    const auto keys = kKeys.find(type);
    if (keys == kKeys.end()) item["type"].Fail("unknown record type \"" + type + "\" (archive, config, web, nested or raw)");
    item.CheckKeys(keys->second);
    const bool marked = item.Bool("marked", false);
    if (type == "archive" || type == "web") bundleBefore = true;
    if (type == "archive" && (item.Has("tree") || item.Has("files"))) {
      prebuilt = nullptr;
      if (item.Has("level")) ToU32(item["level"], 9);
      made.push_back(ArchiveEntriesOf(item, settings));
      bundleEntries = &made.back();
      bundleFiles = int64_t(bundleEntries->size());
      pending.push_back({records.size(), &item});
      records.push_back({bundle::rtEmbeddedArchive, {}});
    } else if (type == "archive") {
      bundleFiles = -1;
      bundleEntries = nullptr;
      records.push_back({bundle::rtEmbeddedArchive, PayloadFrom(item, settings)});
      prebuilt = &records.back().payload;
      prebuiltTool = item.String("sevenZipTool", ArchiveOptions().sevenZip);
    } else if (type == "config") {
      if (!bundleBefore)
        item.Fail("a configuration needs an archive or web record before it: it describes the bundle of that archive");
      CompressOptions options;
      options.plain = item.Bool("plain", false);
      options.pad = item.Bool("pad", true);
      const Bytes xml = PayloadFrom(item, settings);
      std::string text(xml.begin(), xml.end());
      if (settings.checkConfigs && item.Bool("check", true)) {
        ConfigCheck check;
        check.source = item.Has("file") ? Resolve(settings, item["file"].String()) : item.Path() + ".text";
        check.archiveFiles = bundleFiles;
        if (prebuilt) {
          // The password comes from the text as it is: a FileCount can be
          // checked here, not written in.
          check.archiveFiles = CountArchiveFiles(*prebuilt, CompressConfigText(text, options).password, prebuiltTool);
          check.fileCountFixed = true;
          if (check.archiveFiles < 0 && settings.warnings)
            settings.warnings->push_back(check.source +
                                         ": the file list of the archive before it cannot be read with this text's "
                                         "password (made for another text?); FileCount is not checked");
        }
        check.relaxed = settings.relaxed;
        check.archive = bundleEntries;
        std::vector<std::string> warnings;
        BundleSummary summary;
        text = CheckConfiguration(text, check, warnings, &summary);
        if (bundleEntries) {
          summary.files = int64_t(bundleEntries->size());
          for (const ArchiveEntry& entry : *bundleEntries) summary.bytes += EntrySize(entry);
        }
        result.summaries.push_back(std::move(summary));
        if (settings.warnings) settings.warnings->insert(settings.warnings->end(), warnings.begin(), warnings.end());
      }
      CompressedConfig config = CompressConfigText(text, options);
      result.passwords.push_back(config.password);
      ownPasswords[records.size()] = config.password;
      records.push_back({bundle::rtConfigText, ToBytes(config.stored)});
      prebuilt = nullptr;
    } else if (type == "web") {
      bundleFiles = -1;
      bundleEntries = nullptr;
      prebuilt = nullptr;
      const Bytes dataFile = ReadFileBytes(Resolve(settings, item["file"].String()));
      const int32_t archiveOffset = item.Has("archiveOffset") ? int32_t(ToU32(item["archiveOffset"], 2147483647.0))
                                                              : FindArchiveOffset(dataFile);
      const std::string text =
          item.Has("text") ? item["text"].String() : item["url"].String() + ";" + item["fileName"].String();
      records.push_back({marked ? bundle::rtWebDataFileMarked : bundle::rtWebDataFile,
                         WebDescriptorPayload(dataFile, archiveOffset, text)});
    } else if (type == "nested") {
      Bytes inner;
      if (item.Has("file")) {
        inner = ReadFileBytes(Resolve(settings, item["file"].String()));
      } else {
        BuildSettings innerSettings = settings;
        Json innerManifest = item["manifest"];
        if (item.Has("manifestFile")) {
          const std::string path = Resolve(settings, item["manifestFile"].String());
          const Bytes text = ReadFileBytes(path);
          innerManifest = Json::Parse(std::string(text.begin(), text.end()), path);
          innerSettings.baseDir = DirectoryOf(path);
        }
        BuildResult nested = BuildSetupFile(innerManifest, innerSettings);
        inner = std::move(nested.file);
        result.passwords.insert(result.passwords.end(), nested.passwords.begin(), nested.passwords.end());
        result.summaries.insert(result.summaries.end(), nested.summaries.begin(), nested.summaries.end());
      }
      records.push_back({marked ? bundle::rtNestedSetupMarked : bundle::rtNestedSetup,
                         NestedSetupPayload(item["name"].String(), inner)});
    } else if (type == "raw") {
      const uint32_t code = ToU32(item["code"], 255);
      records.push_back({uint8_t(code), PayloadFrom(item, settings)});
    }
  }
  for (const PendingArchive& archive : pending) {
    const Json& item = *archive.item;
    std::string password;
    if (item.Has("passwordFrom")) {
      password = PasswordOf(item, settings);
    } else {
      // The configuration the setup program gives this archive's bundle: the
      // last configuration record behind it before the next bundle.
      size_t config = 0;
      for (size_t i = archive.record + 1; i < records.size() && !MakesBundle(records[i].type); ++i) {
        if (records[i].type == bundle::rtConfigText) config = i;
      }
      if (config != 0) {
        const auto own = ownPasswords.find(config);
        if (own == ownPasswords.end()) {
          throw std::runtime_error("the configuration of an archive made from files is a raw record: "
                                   "name its password with \"passwordFrom\"");
        }
        password = own->second;
      }
    }
    if (password.empty()) throw std::runtime_error("an archive made from files needs a configuration record behind it");
    ArchiveOptions options;
    if (item.Has("level")) options.level = int(ToU32(item["level"], 9));
    options.sevenZip = item.String("sevenZipTool", options.sevenZip);
    const std::vector<ArchiveEntry> entries = ArchiveEntriesOf(item, settings);
    const auto started = std::chrono::steady_clock::now();
    // On a terminal one line, redrawn in place, tells the phase and how far it is.
    const std::string head = "vtbuild: packing " + item.Path() + ": " + std::to_string(entries.size()) +
                             " files, level " + std::to_string(options.level);
    if (settings.progress) {
      options.progress = [&head](const char* phase, int percent) {
        std::fprintf(stderr, "\r%s: %s %d%%\x1b[K", head.c_str(), phase, percent);
        std::fflush(stderr);
      };
    }
    Bytes data = MakeDataArchive(entries, password, options);
    if (settings.progress) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr, "\r%s: %.1f MB in %.1f s\x1b[K\n", head.c_str(), double(data.size()) / 1e6, seconds);
    }
    if (item.Has("saveAs")) WriteFileBytes(Resolve(settings, item["saveAs"].String()), data);
    records[archive.record].payload = std::move(data);
  }
  Bytes trailer;
  if (manifest.Has("trailer")) trailer = ReadFileBytes(Resolve(settings, manifest["trailer"].String()));
  result.file = AssembleSetupFile(image, records, trailer);
  return result;
}

}  // namespace vt::build
