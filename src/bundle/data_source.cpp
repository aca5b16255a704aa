#include "bundle/data_source.h"

#include <algorithm>
#include <stdexcept>

#include "base/file_operations.h"
#include "bundle/config_text.h"
#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::bundle {

bool TDataSource::Exists() {
  if (FilePath.empty()) return false;
  uint32_t attributes = platform::Files().GetAttributes(FilePath);
  return attributes != platform::attr::Invalid && (attributes & platform::attr::Directory) == 0;
}

void TDataSource::SetConfigText(const std::string& ansi) { ConfigText = ansi; }

std::string TDataSource::GetConfigText() { return DecompressConfigText(ConfigText, false, true); }

int32_t WebBlockCount(int32_t size) {
  // Division truncates toward zero, so an empty file still has one block.
  return int32_t((int64_t(size) - 1) / kWebBlockSize + 1);
}

TWebDataSource::TWebDataSource(base::IEngineEvents* engine,
                               int32_t blockSize, std::vector<uint8_t> blockDigests,
                               int32_t dataFileSize, std::string url, std::string dataFileName,
                               int32_t dataArchiveOffset)
    : TLocalDataSource(engine),
      BlockCount(blockSize > 0 ? int32_t((int64_t(dataFileSize) - 1) / blockSize + 1) : 0),
      DataFileSize(dataFileSize),
      BlockDigests(std::move(blockDigests)),
      Url(std::move(url)),
      DataFileName(std::move(dataFileName)),
      BlockSize(blockSize),
      DataArchiveOffset(dataArchiveOffset) {}

// ---- requests, translations and entry matching ----

namespace {

std::string WithoutTrailingBackslashes(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// Folder part of an archive path (without the last "\"); empty at the root.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Replaces every occurrence of `what` (not empty) that matches under case
// folding.
std::string ReplaceAllText(const std::string& text, const std::string& what, const std::string& with) {
  std::string result;
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = FoldedPrefixLength(what, text, at);
    if (length != std::string::npos && length > 0) {
      result += with;
      at += length;
      continue;
    }
    const size_t start = at;
    NextFolded(text, at);
    result.append(text, start, at - start);
  }
  return result;
}

// The code points of a text under case folding.
std::u32string Folded(const std::string& text) {
  std::u32string folded;
  for (size_t i = 0; i < text.size();) folded.push_back(NextFolded(text, i));
  return folded;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

}  // namespace

int CompareArchivePaths(const std::string& a, const std::string& b) {
  // Code points under case folding, "\" ranking below every other one, so
  // "Bin\" < "Bin\\" < "Bin\x\" and "Bin\" < "Bin2\".
  auto rank = [](char32_t c) -> uint32_t { return c == U'\\' ? 0u : 1u + uint32_t(c); };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const uint32_t x = rank(NextFolded(a, i)), y = rank(NextFolded(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

bool MatchesMask(const std::string& pathText, const std::string& maskText) {
  const std::u32string path = Folded(pathText), mask = Folded(maskText);
  size_t p = 0, m = 0, starMask = std::u32string::npos, starPath = 0;
  while (p < path.size()) {
    if (m < mask.size() && (mask[m] == U'?' || (mask[m] != U'*' && mask[m] == path[p]))) {
      ++p;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starPath = p;
    } else if (starMask != std::u32string::npos) {
      m = starMask + 1;
      p = ++starPath;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

namespace {

bool SameAsciiNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}

// Whether Windows takes a name for a device in every folder: the text before
// its first dot, without the blanks that end it, is a device name.
bool IsDeviceComponent(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (SameAsciiNoCase(base, device)) return true;
  if (base.size() < 4) return false;
  const std::string stem = base.substr(0, 3);
  if (!SameAsciiNoCase(stem, "COM") && !SameAsciiNoCase(stem, "LPT")) return false;
  const std::string digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // The superscript digits one, two and three count as digits too.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool IsUnsafeArchivePath(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '\\' || path[0] == '/') return true;
  if (path.find(':') != std::string::npos) return true;  // a drive or a stream name
  if (HasWildcard(path)) return true;  // no file has one; a removal would take a group
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    // Windows drops trailing dots and blanks of a name, so ". ." or "..."
    // may still mean the parent.
    const std::string part = path.substr(start, end - start);
    const size_t dots = size_t(std::count(part.begin(), part.end(), '.'));
    if (dots >= 2 && part.find_first_not_of(". ") == std::string::npos) return true;
    if (IsDeviceComponent(part)) return true;
    start = end + 1;
  }
  return false;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  std::string result = a;
  if (result.empty() || result.back() != '\\') result += '\\';
  if (!b.empty() && b[0] == '\\') return result + b.substr(1);
  return result + b;
}

namespace {

std::unique_ptr<TExtractRequest> MakeRequest(const std::string& sourceDir, const std::string& fileName,
                                             const std::string& destDir, bool deleteMode) {
  auto request = std::make_unique<TExtractRequest>();
  request->SourceDir = WithoutTrailingBackslashes(sourceDir) + "\\";
  request->DestDir = destDir;
  request->FileName = fileName;
  request->SourcePath = WithoutTrailingBackslashes(request->SourceDir + fileName);
  if (HasWildcard(request->SourcePath)) request->Mask = request->SourcePath;
  request->DeleteMode = deleteMode;
  return request;
}

}  // namespace

void TDataSource::BeginBatch() { ++BatchDepth; }

void TDataSource::EndBatch() {
  if (BatchDepth <= 0) return;
  if (--BatchDepth == 0) Process();
}

void TDataSource::AddFile(const std::string& sourcePath, const std::string& destDir) {
  if (sourcePath.empty()) return;
  Requests.push_back(MakeRequest(FolderOf(sourcePath), NameOf(sourcePath), destDir, false));
}

void TDataSource::AddFolder(const std::string& sourceDir, const std::string& destDir) {
  Requests.push_back(MakeRequest(sourceDir, std::string(), destDir, false));
  AddTranslation(sourceDir, destDir);
}

void TDataSource::AddFileRemoval(const std::string& sourcePath, const std::string& destDir) {
  if (sourcePath.empty()) return;
  Requests.push_back(MakeRequest(FolderOf(sourcePath), NameOf(sourcePath), destDir, true));
}

void TDataSource::AddFolderRemoval(const std::string& sourceDir, const std::string& destDir) {
  Requests.push_back(MakeRequest(sourceDir, std::string(), destDir, true));
  AddTranslation(sourceDir, destDir);
}

void TDataSource::AddTranslation(const std::string& sourceDir, const std::string& destDir) {
  if (!TranslatePath(sourceDir).empty()) return;
  Translations.push_back(MakeRequest(sourceDir, std::string(), destDir, false));
}

std::string TDataSource::TranslatePath(const std::string& path) const {
  for (const auto& pair : Translations) {
    const std::string source = WithoutTrailingBackslashes(pair->SourceDir);
    const std::string dest = WithoutTrailingBackslashes(pair->DestDir);
    // The archive root stands in front of every path.
    if (source.empty()) return JoinPath(dest, path);
    if (StartsFoldedText(source, path)) return ReplaceAllText(path, source, dest);
  }
  return std::string();
}

bool TDataSource::MatchEntry() {
  const std::string& path = CurrentItemPath;
  Unsafe = false;
  // The requests that can hold the entry are those whose folder is one of the
  // entry's folders (deepest first), then those of the archive root. Each
  // group of equal folders is a run of the sorted list, found by halving.
  std::vector<std::string> folders;
  for (std::string folder = FolderOf(path); !folder.empty(); folder = FolderOf(folder)) folders.push_back(folder + "\\");
  folders.push_back("\\");
  bool any = false;
  for (const std::string& folder : folders) {
    size_t lo = 0, hi = Requests.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (CompareArchivePaths(Requests[mid]->SourceDir, folder) < 0) lo = mid + 1; else hi = mid;
    }
    size_t end = lo;
    while (end < Requests.size() && CompareArchivePaths(Requests[end]->SourceDir, folder) == 0) ++end;
    // Within the group the most specific request is met first: file
    // requests, then masks, then the folder requests; among equals the one
    // added last.
    for (int kind = 0; kind < 3; ++kind) {
      for (size_t i = end; i-- > lo;) {
        TExtractRequest& r = *Requests[i];
        const int rKind = !r.Mask.empty() ? 1 : !r.FileName.empty() ? 0 : 2;
        if (rKind != kind) continue;
        bool matches;
        if (kind == 1) {
          matches = MatchesMask(path, r.Mask);
        } else if (kind == 0) {
          matches = SameFoldedText(path, r.SourcePath);
        } else {
          matches = true;  // the entry lies below the request's folder
        }
        if (!matches) continue;
        r.Found = true;
        if (any) continue;
        any = true;
        // The first match is the most specific one: it fixes the destination.
        std::string base = r.SourcePath;
        if (!r.Mask.empty()) {
          const size_t wildcard = base.find_first_of("*?");
          const size_t slash = base.rfind('\\', wildcard);
          base = slash == std::string::npos ? std::string() : base.substr(0, slash);
        }
        base = WithoutTrailingBackslashes(base);
        // The entry's own spelling of the base may differ in length (case
        // folding maps some characters to shorter ones).
        size_t baseLength = FoldedPrefixLength(base, path, 0);
        if (baseLength == std::string::npos) baseLength = base.size();
        std::string rel = path.size() > baseLength ? path.substr(baseLength) : std::string();
        if (!rel.empty() && rel[0] == '\\') rel.erase(0, 1);
        SubDir = FolderOf(rel);
        DestDir = JoinPath(r.DestDir, SubDir);
        RequestDestDir = r.DestDir;
        FolderRequest = r.FileName.empty() && r.Mask.empty();
        DeleteMode = r.DeleteMode;
      }
    }
  }
  if (any && IsUnsafeArchivePath(path)) Unsafe = true;
  return any;
}

void TDataSource::EntryStep(bool contentMissing) {
  if (ItemIndex % 1000 == 0 && Engine != nullptr) Engine->StepWeight(Format("archive fileIndex=%d", ItemIndex), 1);
  ++ItemIndex;
  Matched = MatchEntry();
  FileName = NameOf(CurrentItemPath);
  if (Matched && Unsafe) {
    // Never written or removed: it could land outside its destination.
    base::ReportError(Format("Unsafe path %s in the data file", CurrentItemPath.c_str()));
    ++FailedCount;
    Failed = true;
    Matched = false;
    return;
  }
  if (Matched && contentMissing && !DeleteMode) {
    ++FailedCount;
    Failed = true;
    Matched = false;
    base::Log(base::level::Value, Format("Process file \"%s\" failed. Code=%d", CurrentItemPath.c_str(), LastResult));
    return;
  }
  if (Matched && FileEvent) FileEvent(JoinPath("...\\" + SubDir, FileName), DeleteMode);
  if (DeleteMode && Matched) {
    // The file itself may be a link (it goes as a link); a folder on the way
    // that is one would lead the removal elsewhere.
    const std::string link = base::FindLinkOnTheWay(DestDir);
    if (link.empty()) {
      base::DeletePathReporting(JoinPath(DestDir, FileName));
      RemoveEmptiedFolders();
    } else {
      ReportRefusedLink(link, Format("Cannot delete %s - %s is a link (a junction or symbolic link), and the setup "
                                     "does not delete through links",
                                     JoinPath(DestDir, FileName).c_str(), link.c_str()));
    }
    Matched = false;
  }
}

void TDataSource::ReportRefusedLink(const std::string& link, const std::string& text) {
  if (RefusedLinks.insert(link).second) {
    base::ReportError(text);
  } else {
    base::Log(base::level::Value, text);
  }
}

void TDataSource::RemoveEmptiedFolders() {
  // Only empty folders go (a folder that holds anything refuses), from the
  // entry's own folder up to the request's destination.
  const std::string base = WithoutTrailingBackslashes(RequestDestDir);
  std::string folder = WithoutTrailingBackslashes(DestDir);
  while (folder.size() > base.size() && StartsFoldedText(base + "\\", folder + "\\")) {
    if (platform::Files().RemoveDirectory(folder) != platform::err::Success) return;
    folder = FolderOf(folder);
  }
  if (FolderRequest && SameFoldedText(folder, base) && !base.empty() && base.back() != ':')
    platform::Files().RemoveDirectory(base);
}

}  // namespace vt::bundle

namespace vt::bundle {

// ---- the download-backed source ----

namespace {

// A download that gave up says in words what failed; one that could not
// even open its file raises "Aborted".
[[noreturn]] void ThrowDownloadFailure(const TDownloadThread& download) {
  const std::string failure = download.FailureText();
  if (!failure.empty()) throw TDownloadFailed(failure);
  throw std::runtime_error("Aborted");
}

}  // namespace

TWebDataSource::~TWebDataSource() {
  // The archive reads through the download: it goes first.
  TDataSource::Close();
  if (Downloader) {
    Downloader->Stop();
    Downloader->WaitFor();
  }
}

bool TWebDataSource::Open(bool full) {
  if (!full || !DownloadEnabled) {
    if (!DownloadEnabled) return TLocalDataSource::Open(full);
    // The local target holds the data file itself, where the archive lies
    // at DataArchiveOffset; ArchiveOffset belongs to the setup file that
    // carries the descriptor.
    const int32_t descriptorOffset = ArchiveOffset;
    ArchiveOffset = DataArchiveOffset;
    const bool opened = TLocalDataSource::Open(full);
    ArchiveOffset = descriptorOffset;
    return opened;
  }
  if (Downloader) {  // a download of an earlier open that was never closed
    Downloader->Stop();
    Downloader->WaitFor();
    Downloader.reset();
  }
  Downloader = std::make_unique<TDownloadThread>(Engine, Url, FilePath, BlockSize, DataFileSize, BlockDigests);
  Downloader->Start();
  auto stream = std::make_unique<TDownloadStream>(*Downloader);
  stream->Position = DataArchiveOffset;
  const bool opened = OpenArchive(std::move(stream), true);
  if (!Aborted && Downloader->Failed) {
    TDataSource::Close();
    ThrowDownloadFailure(*Downloader);
  }
  return opened;
}

void TWebDataSource::Close() {
  TDataSource::Close();
  if (!Downloader) return;
  Downloader->WaitFor();
  const bool failed = Downloader->Failed;
  const std::string failure = Downloader->FailureText();
  Downloader.reset();
  if (failed && !Aborted) {
    if (!failure.empty()) throw TDownloadFailed(failure);
    throw std::runtime_error("Aborted");
  }
}

void TWebDataSource::Prefetch() {
  Open(true);
  Close();
}

}  // namespace vt::bundle
