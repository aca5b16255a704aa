// Opening the archive, the extraction pass, the processing of a batch, and
// the objects the archive module talks to while it runs.
#include "bundle/extraction.h"
#include "base/error_words.h"
#include "bundle/pipelined_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/file_operations.h"
#include "bundle/archive_module.h"
#include "bundle/block_stream.h"
#include "bundle/config_text.h"
#include "bundle/data_source.h"
#include "bundle/download.h"
#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::bundle {

namespace {

std::string SystemErrorText(platform::ErrorCode code) {
  return platform::System().ErrorText(code);
}

// The system's string allocator for the module's strings. The host's module
// exports its own; the Windows module frees with the system's, so the
// password must come from that one too.
com::SysAllocStringLenFunc StringAllocator() {
  if (SysAllocStringLenEntry != nullptr) return reinterpret_cast<com::SysAllocStringLenFunc>(SysAllocStringLenEntry);
  static com::SysAllocStringLenFunc systemAllocator = []() -> com::SysAllocStringLenFunc {
    platform::ModuleHandle oleaut = platform::Modules().LoadLibraryByName("oleaut32.dll");
    if (oleaut == nullptr) return nullptr;
    return reinterpret_cast<com::SysAllocStringLenFunc>(platform::Modules().GetProcAddress(oleaut, "SysAllocStringLen"));
  }();
  return systemAllocator;
}

}  // namespace

// ---- stream adapters ----

com::HRESULT TArchiveInStream::QueryInterface(const com::GUID& iid, void** object) {
  if (object == nullptr) return com::E_NOINTERFACE;
  if (com::SameGuid(iid, com::IID_IUnknown) || com::SameGuid(iid, com::IID_ISequentialInStream) ||
      com::SameGuid(iid, com::IID_IInStream)) {
    *object = static_cast<com::IInStream*>(this);
    AddRef();
    return com::S_OK;
  }
  *object = nullptr;
  return com::E_NOINTERFACE;
}

com::ULONG TArchiveInStream::AddRef() { return ++refs_; }

com::ULONG TArchiveInStream::Release() {
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

com::HRESULT TArchiveInStream::Read(void* data, uint32_t size, uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  try {
    uint32_t done = 0;
    const platform::ErrorCode code = file_->Read(data, size, done);
    if (code != platform::err::Success) throw platform::SystemError(code, SystemErrorText(code));
    if (processed != nullptr) *processed = done;
    return com::S_OK;
  } catch (const std::exception& e) {
    base::ReportError(e.what());
  } catch (...) {
    base::ReportError("Read failed");
  }
  return com::E_FAIL;
}

com::HRESULT TArchiveInStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
  try {
    if (origin > 2) return com::E_FAIL;
    const platform::SeekOrigin from = origin == 0 ? platform::SeekOrigin::Begin
                                      : origin == 1 ? platform::SeekOrigin::Current
                                                    : platform::SeekOrigin::End;
    int64_t position = 0;
    const platform::ErrorCode code = file_->Seek(offset, from, &position);
    if (code != platform::err::Success) throw platform::SystemError(code, SystemErrorText(code));
    if (newPosition != nullptr) *newPosition = uint64_t(position);
    return com::S_OK;
  } catch (const std::exception& e) {
    base::ReportError(e.what());
  } catch (...) {
    base::ReportError("Seek failed");
  }
  return com::E_FAIL;
}

com::HRESULT TArchiveOutStream::QueryInterface(const com::GUID& iid, void** object) {
  if (object == nullptr) return com::E_NOINTERFACE;
  if (com::SameGuid(iid, com::IID_IUnknown) || com::SameGuid(iid, com::IID_ISequentialOutStream)) {
    *object = static_cast<com::ISequentialOutStream*>(this);
    AddRef();
    return com::S_OK;
  }
  *object = nullptr;
  return com::E_NOINTERFACE;
}

com::ULONG TArchiveOutStream::AddRef() { return ++refs_; }

com::ULONG TArchiveOutStream::Release() {
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

com::HRESULT TArchiveOutStream::Write(const void* data, uint32_t size, uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  try {
    const uint32_t done = target_->Write(data, size);
    if (processed != nullptr) *processed = done;
    return com::S_OK;
  } catch (const std::exception& e) {
    base::ReportError(e.what());
  } catch (...) {
    base::ReportError("Write failed");
  }
  return com::E_FAIL;
}

// ---- the callback ----

com::HRESULT TExtractCallback::QueryInterface(const com::GUID& iid, void** object) {
  if (object == nullptr) return com::E_NOINTERFACE;
  if (com::SameGuid(iid, com::IID_IUnknown) || com::SameGuid(iid, com::IID_IProgress) ||
      com::SameGuid(iid, com::IID_IArchiveExtractCallback)) {
    *object = static_cast<com::IArchiveExtractCallback*>(this);
    return com::S_OK;
  }
  if (com::SameGuid(iid, com::IID_ICryptoGetTextPassword)) {
    *object = &password_;
    return com::S_OK;
  }
  *object = nullptr;
  return com::E_NOINTERFACE;
}

com::HRESULT TExtractCallback::GetStream(uint32_t index, com::ISequentialOutStream** stream, int32_t askMode) {
  if (stream != nullptr) *stream = nullptr;
  if (source_.Aborted) return com::E_ABORT;
  // Inside a solid block the module also walks items nobody asked for; they
  // get no stream, so only the requested item's bytes reach Output.
  if (askMode != com::kAskExtract || index != RequestedIndex || stream == nullptr) return com::S_OK;
  try {
    if (source_.Output == nullptr) throw std::runtime_error("no output");
    *stream = new TArchiveOutStream(source_.Output);
  } catch (const std::exception& e) {
    base::ReportError(std::string("GetStream: ") + e.what());
  } catch (...) {
    base::ReportError("GetStream: unknown error");
  }
  return com::S_OK;
}

com::HRESULT TExtractCallback::SetOperationResult(int32_t result) {
  source_.PendingResult = result & 0xFF;
  return com::S_OK;
}

std::vector<wchar_t> ArchivePasswordUnits() {
  std::vector<wchar_t> units;
  units.reserve(kArchivePasswordKeySize / 2);
  for (size_t i = 0; i + 1 < kArchivePasswordKeySize; i += 2) {
    const uint16_t unit = uint16_t(TArchivePassword[i] | (TArchivePassword[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(wchar_t(unit));
  }
  return units;
}

com::HRESULT TExtractCallback::TPassword::CryptoGetTextPassword(com::BSTR* password) {
  if (password == nullptr) return com::E_FAIL;
  *password = nullptr;
  try {
    const com::SysAllocStringLenFunc allocate = StringAllocator();
    if (allocate == nullptr) return com::E_FAIL;
    std::vector<wchar_t> units = ArchivePasswordUnits();
    *password = allocate(units.data(), uint32_t(units.size()));
    std::fill(units.begin(), units.end(), wchar_t(0));
    return *password != nullptr ? com::S_OK : com::E_OUTOFMEMORY;
  } catch (...) {
    return com::E_FAIL;
  }
}

// ---- the split-file writer ----

constexpr uint32_t kWritePiece = 65536;

TSplitFileWriter::TSplitFileWriter(std::vector<std::string> names, std::vector<int32_t> sizes, TDataSource& source)
    : names_(std::move(names)), sizes_(std::move(sizes)), source_(source) {}

TSplitFileWriter::~TSplitFileWriter() { file_.reset(); }

uint32_t TSplitFileWriter::Read(void*, uint32_t) { throw std::runtime_error("Not Impemented"); }

void TSplitFileWriter::StartEntry() {
  source_.CurrentItemPath = names_[next_];
  source_.EntryStep();
  due_ = sizes_[next_];
  ++next_;
  if (!source_.Matched) return;
  const std::string path = JoinPath(source_.DestDir, source_.FileName);
  try {
    if (createdDirs_.count(source_.DestDir) == 0) {
      // A folder link on the way refuses every file behind it.
      const std::string link = base::FindLinkOnTheWay(source_.DestDir);
      if (!link.empty()) throw base::LinkRefused(path, link);
      base::CreateDirectoryChain(source_.DestDir);
      createdDirs_.insert(source_.DestDir);
    }
    file_ = base::CreateOwnFile(path, platform::share::Read);
    filePath_ = path;
  } catch (const base::LinkRefused& e) {
    // The entry is not written: it fails, and the link is named once.
    source_.ReportRefusedLink(e.Link, e.what());
    ++source_.FailedCount;
    source_.Failed = true;
  } catch (const std::exception& e) {
    base::ReportError(e.what());
  }
}

void TSplitFileWriter::CompleteFile() {
  file_.reset();
  if (source_.LastResult != 0) {
    ++source_.FailedCount;
    source_.Failed = true;
    base::Log(base::level::Value,
               Format("Process file \"%s\" failed. Code=%d", source_.CurrentItemPath.c_str(), source_.LastResult));
    return;
  }
  if (source_.Matched && !source_.DeleteMode) ++source_.ProcessedCount;
  // The key has been derived by now; what stays in the buffer is not a
  // usable password.
  TArchivePassword[0] = 0;
}

void TSplitFileWriter::FailFile(platform::ErrorCode code) {
  // The destination stopped taking bytes (a full disk): the entry fails, the
  // partial file goes, and the run stops here instead of offering the same
  // bytes again.
  file_.reset();
  base::ReportError(Format("Cannot write file \"%s\". %s", filePath_.c_str(), SystemErrorText(code).c_str()));
  platform::Files().DeleteFile(filePath_);
  ++source_.FailedCount;
  source_.Failed = true;
  stopped_ = true;
}

uint32_t TSplitFileWriter::Write(const void* data, uint32_t size) {
  if (source_.Aborted || stopped_) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t accepted = 0;
  for (;;) {
    if (due_ == 0) {
      if (file_) CompleteFile();
      if (next_ >= names_.size()) return accepted;  // data beyond the list is refused
      if (source_.Aborted) return accepted;          // one piece may hold many entries
      StartEntry();
      continue;
    }
    if (accepted == size) break;
    const uint32_t k = uint32_t(std::min<int64_t>(size - accepted, due_));
    if (file_) {
      // Moderate pieces: the system copies them into its cache much faster
      // than a whole decoded block at once.
      for (uint32_t written = 0; written < k;) {
        const uint32_t piece = std::min<uint32_t>(k - written, kWritePiece);
        uint32_t done = 0;
        platform::ErrorCode code = file_->Write(bytes + accepted + written, piece, done);
        if (code == platform::err::Success && done < piece) code = platform::err::DiskFull;
        if (code != platform::err::Success) {
          FailFile(code);
          return accepted + written + std::min(done, piece);
        }
        written += piece;
      }
    }
    due_ -= k;
    accepted += k;
  }
  return accepted;
}

void TSplitFileWriter::Finish() {
  if (source_.Aborted || stopped_) return;
  Write(nullptr, 0);  // completes the last file and starts the empty entries still due
  if (due_ > 0 && file_) {
    // The content ended before the list: the entry being written is incomplete.
    file_.reset();
    ++source_.FailedCount;
    source_.Failed = true;
    base::Log(base::level::Value, Format("Process file \"%s\" failed. Code=%d", source_.CurrentItemPath.c_str(),
                                           source_.LastResult));
  }
  // The entries the content never reached: each matched one that was to be
  // written fails too.
  while (next_ < names_.size()) {
    source_.CurrentItemPath = names_[next_++];
    source_.EntryStep(true);
  }
}

// ---- the data source's archive side ----

TDataSource::TDataSource(base::IEngineEvents* engine) : Engine(engine) {}

TDataSource::~TDataSource() { TDataSource::Close(); }

bool TDataSource::Open(bool full) {
  if (FilePath.empty()) return false;
  std::unique_ptr<platform::IFile> file;
  if (platform::Files().OpenFile(FilePath, platform::FileAccess::Read, platform::share::All,
                                 platform::FileDisposition::OpenExisting, file) != platform::err::Success ||
      !file) {
    return false;
  }
  if (file->Seek(ArchiveOffset, platform::SeekOrigin::Begin) != platform::err::Success) return false;
  return OpenArchive(std::move(file), full);
}

namespace {

constexpr size_t kDecodedDepth = 1;
constexpr uint32_t kEncodedChunkSize = 1u << 20;
constexpr size_t kEncodedDepth = 2;

// The module's decoder would start a thread for every processor the machine
// has online; the process may be allowed fewer.
void LimitArchiveThreads(com::IInArchive& archive) {
  void* object = nullptr;
  if (archive.QueryInterface(com::IID_ISetProperties, &object) != com::S_OK || object == nullptr) return;
  auto* properties = static_cast<com::ISetProperties*>(object);
  const wchar_t* const names[] = {L"mt"};
  com::PROPVARIANT value;
  value.vt = com::VT_UI4;
  value.ulVal = platform::System().UsableProcessorCount();
  properties->SetProperties(names, &value, 1);
  properties->Release();
}

}  // namespace

bool TDataSource::OpenArchive(std::unique_ptr<platform::IFile> file, bool full) {
  FullExtraction = full;
  if (full) DecompressConfigText(ConfigText, true, true);
  auto createObject = reinterpret_cast<com::CreateObjectFunc>(CreateObjectEntry);
  if (createObject == nullptr) return false;
  void* object = nullptr;
  if (createObject(&com::CLSID_Format7z, &com::IID_IInArchive, &object) != com::S_OK || object == nullptr) return false;
  auto* archive = static_cast<com::IInArchive*>(object);
  LimitArchiveThreads(*archive);
  auto* stream = new TArchiveInStream(std::move(file));
  // The module keeps its own reference while the archive is open. Without a
  // start-position limit it looks for the archive from the stream's current
  // position, where the file was placed.
  const com::HRESULT result = archive->Open(stream, nullptr, nullptr);
  stream->Release();
  if (result != com::S_OK) {  // S_FALSE: not an archive
    archive->Release();
    return false;
  }
  Archive = archive;
  return true;
}

void TDataSource::Close() {
  if (Archive == nullptr) return;
  Archive->Close();
  Archive->Release();
  Archive = nullptr;
}

bool TDataSource::ExtractItem(uint32_t index, const std::function<bool()>& drain) {
  if (!callback_) callback_ = std::make_unique<TExtractCallback>(*this);
  callback_->RequestedIndex = index;
  LastResult = 0;
  PendingResult = 0;
  const com::HRESULT code = Archive->Extract(&index, 1, 0, callback_.get());
  const bool written = !drain || drain();
  LastResult = PendingResult;
  bool ok = true;
  if (code != com::S_OK) {
    base::ReportError("Extract failed: " + base::ResultWords(code));
    ok = false;
    if (index == 0) return false;
  }
  if (LastResult != 0) {
    base::ReportError(Format("Extract failed: %d", LastResult));
    ok = false;
  }
  // The module may have finished before the last bytes failed on their way
  // to the files (a decoding error at the end, content beyond the list):
  // the extraction failed all the same.
  if (!written && ok) {
    base::ReportError("Extract failed: " + base::ResultWords(com::E_FAIL));
    ok = false;
  }
  return ok;
}

void ParseFileList(const std::string& text, std::vector<std::string>& names, std::vector<int32_t>& sizes) {
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (line.empty()) break;
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    const size_t comma = line.rfind(',');
    const std::string name = comma == std::string::npos ? std::string() : line.substr(0, comma);
    const std::string sizeText = comma == std::string::npos ? line : line.substr(comma + 1);
    int32_t size = 0;
    if (!ParseInt32(sizeText, size) || size < 0) {
      throw std::runtime_error(Format("'%s' is not a valid integer value", sizeText.c_str()));
    }
    names.push_back(name);
    sizes.push_back(size);
  }
}

void TDataSource::Extract() {
  DecompressConfigText(ConfigText, true, true);
  std::vector<std::string> names;
  std::vector<int32_t> sizes;
  {
    TMemoryOutStream list;
    Output = &list;
    const bool ok = ExtractItem(0);
    Output = nullptr;
    if (!ok) return;
    ParseFileList(list.bytes, names, sizes);
  }
  if (FullExtraction) {
    // Three stages overlap: the module decrypts and decompresses on this
    // thread, one worker decodes the block stream straight into the chunks
    // of a second, which writes the files.
    // The buffers between the stages are as deep as keeps each stage busy
    // (measured: deeper ones buy no speed): a decoded block waits for the
    // file writer while the next is decoded, and the module's output goes
    // to the decoder in chunks of 1 MiB.
    TSplitFileWriter split(std::move(names), std::move(sizes), *this);
    auto blocks = std::make_unique<TPipelinedOutStream>(split, kMaxBlockSize, kDecodedDepth);
    TPipelinedOutStream* writer = blocks.get();
    // Bytes awaited beyond the pool's budget wait in a temporary file in the
    // installation's folder (gone again when the decoder is).
    const std::string spillPath =
        base::IncludeTrailingBackslash(Requests.empty() ? std::string() : Requests.front()->DestDir) + kAwaitedSpillFileName;
    TSReader decoder(std::move(blocks), std::make_unique<TMemoryManager>(TMemoryManager::kDefaultBudget, spillPath));
    TPipelinedOutStream encoded(decoder, kEncodedChunkSize, kEncodedDepth);
    // Both run dry in order: the decoder's output follows its input.
    auto drain = [&] {
      const bool decoded = encoded.Finish();
      return writer->Finish() && decoded;
    };
    Output = &encoded;
    bool ok;
    try {
      ok = ExtractItem(1, drain);
    } catch (...) {
      Output = nullptr;
      drain();
      throw;
    }
    Output = nullptr;
    if (ok) split.Finish();
    return;
  }
  for (const std::string& name : names) {
    if (Aborted) break;
    CurrentItemPath = name;
    EntryStep();
  }
}

void TDataSource::Process() {
  if (Requests.empty()) return;
  std::stable_sort(Requests.begin(), Requests.end(),
                   [](const std::unique_ptr<TExtractRequest>& a, const std::unique_ptr<TExtractRequest>& b) {
                     return CompareArchivePaths(a->SourceDir, b->SourceDir) < 0;
                   });
  ProcessedCount = 0;
  FailedCount = 0;
  Failed = false;
  RefusedLinks.clear();
  CurrentItemPath.clear();
  DestDir.clear();
  const bool full = std::any_of(Requests.begin(), Requests.end(),
                                [](const std::unique_ptr<TExtractRequest>& r) { return !r->DeleteMode; });
  bool opened = false;
  try {
    // Opening for a full extraction expands the configuration text, which
    // raises for a corrupt one; that ends the run like a failing extraction.
    opened = Open(full);
    if (opened) {
      ItemIndex = 0;
      Extract();
    }
  } catch (const std::exception& e) {
    // A download that gave up says itself what failed and where.
    if (dynamic_cast<const TDownloadFailed*>(&e)) {
      base::ReportError(e.what());
    } else {
      base::ReportError(Format("Process failed: Header=%s DstPath=%s - %s", CurrentItemPath.c_str(),
                                DestDir.c_str(), e.what()));
    }
    // The first failure is the one passed on; a download that failed as
    // well is not reported twice.
    try {
      Close();
    } catch (...) {
    }
    Requests.clear();
    throw;
  }
  if (!opened) {
    Failed = true;  // nothing of the requests is in place
    base::ReportError(Format("Cannot extract %d file(s) from the data file", 1));
  } else {
    // A download that gave up raises here (after the archive was released).
    try {
      Close();
    } catch (const TDownloadFailed& e) {
      base::ReportError(e.what());
      base::Log(base::level::Value, Format("!!! Processed file count - %d", ProcessedCount));
      Requests.clear();
      throw;
    } catch (...) {
      base::Log(base::level::Value, Format("!!! Processed file count - %d", ProcessedCount));
      Requests.clear();
      throw;
    }
    if (Failed) {
      base::ReportError(Format("Cannot extract %d file(s) from the data file", FailedCount));
    } else if (!Aborted) {
      for (const auto& request : Requests) {
        if (!request->Found && !request->FileName.empty()) {
          base::ReportError(Format("Cannot find %s in the data file", request->SourcePath.c_str()));
        }
      }
    }
  }
  base::Log(base::level::Value, Format("!!! Processed file count - %d", ProcessedCount));
  Requests.clear();
}

}  // namespace vt::bundle
