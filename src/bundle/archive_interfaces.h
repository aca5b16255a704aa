// The COM-style interfaces through which the program drives the archive
// extraction module and the module calls back. Only what the program uses is
// declared; the layout must match the module's: IUnknown without a virtual
// destructor, methods in the module's slot order, 32-bit result codes, and on
// Windows the __stdcall convention and 2-byte wchar_t strings.
#pragma once
#include <cstdint>

#if defined(_WIN32)
#define VT_COMCALL __stdcall
#else
#define VT_COMCALL
#endif

namespace vt::bundle::com {

using HRESULT = int32_t;
using ULONG = uint32_t;
// The module's string: wchar_t units behind a 32-bit byte length.
using BSTR = wchar_t*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = int32_t(0x80004001);
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002);
constexpr HRESULT E_ABORT = int32_t(0x80004004);
constexpr HRESULT E_FAIL = int32_t(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000E);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

inline bool SameGuid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// The module's interface ids: 23170F69-40C1-278A-0000-00gg00ss0000.
constexpr GUID ModuleIid(uint8_t group, uint8_t sub) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, sub, 0x00, 0x00}};
}

constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IProgress = ModuleIid(0x00, 0x05);
constexpr GUID IID_ISequentialInStream = ModuleIid(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = ModuleIid(0x03, 0x02);
constexpr GUID IID_IInStream = ModuleIid(0x03, 0x03);
constexpr GUID IID_ICryptoGetTextPassword = ModuleIid(0x05, 0x10);
constexpr GUID IID_IArchiveOpenCallback = ModuleIid(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = ModuleIid(0x06, 0x20);
constexpr GUID IID_IInArchive = ModuleIid(0x06, 0x60);
constexpr GUID IID_ISetProperties = ModuleIid(0x06, 0x03);
// The 7z format class of the module.
constexpr GUID CLSID_Format7z = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

class IUnknown {
 public:
  virtual HRESULT VT_COMCALL QueryInterface(const GUID& iid, void** object) = 0;
  virtual ULONG VT_COMCALL AddRef() = 0;
  virtual ULONG VT_COMCALL Release() = 0;
};

class ISequentialInStream : public IUnknown {
 public:
  virtual HRESULT VT_COMCALL Read(void* data, uint32_t size, uint32_t* processed) = 0;
};

class IInStream : public ISequentialInStream {
 public:
  virtual HRESULT VT_COMCALL Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
};

class ISequentialOutStream : public IUnknown {
 public:
  virtual HRESULT VT_COMCALL Write(const void* data, uint32_t size, uint32_t* processed) = 0;
};

class IProgress : public IUnknown {
 public:
  virtual HRESULT VT_COMCALL SetTotal(uint64_t total) = 0;
  virtual HRESULT VT_COMCALL SetCompleted(const uint64_t* completed) = 0;
};

class IArchiveExtractCallback : public IProgress {
 public:
  virtual HRESULT VT_COMCALL GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) = 0;
  virtual HRESULT VT_COMCALL PrepareOperation(int32_t askMode) = 0;
  virtual HRESULT VT_COMCALL SetOperationResult(int32_t result) = 0;
};

class ICryptoGetTextPassword : public IUnknown {
 public:
  virtual HRESULT VT_COMCALL CryptoGetTextPassword(BSTR* password) = 0;
};

class IInArchive : public IUnknown {
 public:
  virtual HRESULT VT_COMCALL Open(IInStream* stream, const uint64_t* maxCheckStartPosition,
                                  IUnknown* openCallback) = 0;
  virtual HRESULT VT_COMCALL Close() = 0;
  virtual HRESULT VT_COMCALL GetNumberOfItems(uint32_t* count) = 0;
  virtual HRESULT VT_COMCALL GetProperty(uint32_t index, uint32_t propId, void* value) = 0;
  virtual HRESULT VT_COMCALL Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                                     IArchiveExtractCallback* callback) = 0;
};

// A property value as the module takes it: the type (VT_UI4 for a 32-bit
// number) and the value at offset 8, with room for the module's largest member.
constexpr uint16_t VT_UI4 = 19;
struct PROPVARIANT {
  uint16_t vt = 0;
  uint16_t reserved1 = 0, reserved2 = 0, reserved3 = 0;
  union {
    uint32_t ulVal;
    uint64_t uhVal;
    void* pointers[2];
  };
  PROPVARIANT() : pointers{nullptr, nullptr} {}
};

// Settings of an archive handler; "mt" is the number of threads the
// decoder may use.
class ISetProperties : public IUnknown {
 public:
  virtual HRESULT VT_COMCALL SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                           uint32_t count) = 0;
};

// Ask modes of GetStream: extract, test, skip (an item the call did not name).
constexpr int32_t kAskExtract = 0;
constexpr int32_t kAskTest = 1;
constexpr int32_t kAskSkip = 2;

using CreateObjectFunc = HRESULT(VT_COMCALL*)(const GUID* clsid, const GUID* iid, void** object);
using SysAllocStringLenFunc = BSTR(VT_COMCALL*)(const wchar_t* text, uint32_t length);

}  // namespace vt::bundle::com
