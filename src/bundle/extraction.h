// The pieces of an extraction run that sit between the archive module and
// the data source: the stream adapters the module reads from and writes to,
// the callback object it reports to, and the writer that splits the decoded
// content into the listed files.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bundle/archive_interfaces.h"
#include "bundle/streams.h"
#include "platform/files.h"

namespace vt::bundle {

// The file in the first destination folder where an extraction keeps the
// awaited bytes beyond the decoder's memory budget; gone at its end, it is
// left behind only by a run that was killed.
inline constexpr char kAwaitedSpillFileName[] = "~VtSetup.awaited.tmp";

class TDataSource;

// Input for the module over an open file: Read and Seek are forwarded, the
// file's own positions are the stream's positions. Owns the file.
class TArchiveInStream final : public com::IInStream {
 public:
  explicit TArchiveInStream(std::unique_ptr<platform::IFile> file) : file_(std::move(file)) {}
  com::HRESULT VT_COMCALL QueryInterface(const com::GUID& iid, void** object) override;
  com::ULONG VT_COMCALL AddRef() override;
  com::ULONG VT_COMCALL Release() override;
  com::HRESULT VT_COMCALL Read(void* data, uint32_t size, uint32_t* processed) override;
  com::HRESULT VT_COMCALL Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;

 private:
  ~TArchiveInStream() = default;
  std::unique_ptr<platform::IFile> file_;
  std::atomic<uint32_t> refs_{1};
};

// Output for the module into one of the program's streams (not owned).
class TArchiveOutStream final : public com::ISequentialOutStream {
 public:
  explicit TArchiveOutStream(IOutStream* target) : target_(target) {}
  com::HRESULT VT_COMCALL QueryInterface(const com::GUID& iid, void** object) override;
  com::ULONG VT_COMCALL AddRef() override;
  com::ULONG VT_COMCALL Release() override;
  com::HRESULT VT_COMCALL Write(const void* data, uint32_t size, uint32_t* processed) override;

 private:
  ~TArchiveOutStream() = default;
  IOutStream* target_;
  std::atomic<uint32_t> refs_{1};
};

// A growing in-memory output (the file list).
class TMemoryOutStream : public IOutStream {
 public:
  uint32_t Write(const void* data, uint32_t size) override {
    bytes.append(static_cast<const char*>(data), size);
    return size;
  }
  std::string bytes;
};

// The data source's face toward the module during Extract. Its lifetime is
// the data source's: AddRef and Release answer 1.
class TExtractCallback : public com::IArchiveExtractCallback {
 public:
  explicit TExtractCallback(TDataSource& source) : source_(source), password_(*this) {}
  // The item the running Extract call asked for; others get no stream.
  uint32_t RequestedIndex = 0;

  com::HRESULT VT_COMCALL QueryInterface(const com::GUID& iid, void** object) override;
  com::ULONG VT_COMCALL AddRef() override { return 1; }
  com::ULONG VT_COMCALL Release() override { return 1; }
  com::HRESULT VT_COMCALL SetTotal(uint64_t) override { return com::S_OK; }
  com::HRESULT VT_COMCALL SetCompleted(const uint64_t*) override { return com::S_OK; }
  com::HRESULT VT_COMCALL GetStream(uint32_t index, com::ISequentialOutStream** stream, int32_t askMode) override;
  com::HRESULT VT_COMCALL PrepareOperation(int32_t) override { return com::S_OK; }
  com::HRESULT VT_COMCALL SetOperationResult(int32_t result) override;

  com::ICryptoGetTextPassword* Password() { return &password_; }

 private:
  class TPassword : public com::ICryptoGetTextPassword {
   public:
    explicit TPassword(TExtractCallback& owner) : owner_(owner) {}
    com::HRESULT VT_COMCALL QueryInterface(const com::GUID& iid, void** object) override {
      return owner_.QueryInterface(iid, object);
    }
    com::ULONG VT_COMCALL AddRef() override { return 1; }
    com::ULONG VT_COMCALL Release() override { return 1; }
    com::HRESULT VT_COMCALL CryptoGetTextPassword(com::BSTR* password) override;

   private:
    TExtractCallback& owner_;
  };

  TDataSource& source_;
  TPassword password_;
};

// The units of the archive password as the module takes them: the 16-bit
// units of TArchivePassword up to the first zero unit, at most the 112 units
// of the key. The caller wipes the result after use.
std::vector<wchar_t> ArchivePasswordUnits();

// The file list of an archive (item 0): "path,size" lines (after an optional
// byte order mark) up to the first empty line or the end; the size is the
// text after the last comma. A size that is not a number from 0 to 2^31-1
// raises std::runtime_error.
void ParseFileList(const std::string& text, std::vector<std::string>& names, std::vector<int32_t>& sizes);

// Writes the decoded content into the listed files: each entry's bytes go
// to its destination when the entry matched a request, else are passed over.
class TSplitFileWriter : public IOutStream {
 public:
  TSplitFileWriter(std::vector<std::string> names, std::vector<int32_t> sizes, TDataSource& source);
  // Closes a file still open, without completing it.
  ~TSplitFileWriter() override;

  // Takes decoded bytes; fewer than `size` when the data goes beyond the
  // list, when the run was aborted, or once a destination stopped taking
  // bytes (then nothing more is taken).
  uint32_t Write(const void* data, uint32_t size) override;
  // The content has ended: starts the empty entries still due and fails the
  // entry whose bytes never came.
  void Finish();
  // The writer cannot be read: throws std::runtime_error("Not Impemented").
  uint32_t Read(void* data, uint32_t size);

 private:
  void StartEntry();
  void CompleteFile();
  void FailFile(platform::ErrorCode code);

  std::vector<std::string> names_;
  std::vector<int32_t> sizes_;
  TDataSource& source_;
  std::unique_ptr<platform::IFile> file_;
  std::string filePath_;
  int64_t due_ = 0;
  size_t next_ = 0;
  std::set<std::string> createdDirs_;  // case-sensitive, as created
  bool stopped_ = false;
};

}  // namespace vt::bundle
