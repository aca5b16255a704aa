#include "platform/win32/transfer_com.h"

#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "platform/win32/utf16.h"

namespace vt::win32 {

namespace {

using platform::TransferFailure;

// Owners of the COM memory built for a result until it is handed over.
struct BstrFree {
  void operator()(OLECHAR* b) const { ::SysFreeString(b); }
};
using BstrHolder = std::unique_ptr<OLECHAR, BstrFree>;

struct ArrayDestroy {
  void operator()(SAFEARRAY* a) const { ::SafeArrayDestroy(a); }
};
using ArrayHolder = std::unique_ptr<SAFEARRAY, ArrayDestroy>;

BstrHolder ToBstr(const std::string& text) {
  std::wstring wide = Widen(text);
  BSTR b = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!b) throw std::bad_alloc();
  return BstrHolder(b);
}

// A null BSTR is the empty string.
std::string FromBstr(BSTR b) { return b ? Narrow(std::wstring_view(b, ::SysStringLen(b))) : std::string(); }

// The elements of a one-dimensional array as a pointer and a count, for the
// time the object lives; raises E_INVALIDARG for another shape or type.
class ArrayAccess {
 public:
  ArrayAccess(SAFEARRAY* a, VARTYPE type) : array_(a) {
    VARTYPE actual = VT_EMPTY;
    if (::SafeArrayGetDim(a) != 1 || FAILED(::SafeArrayGetVartype(a, &actual)) || actual != type)
      throw TransferFailure("The array is not a one-dimensional array of the expected type", E_INVALIDARG);
    LONG lower = 0, upper = -1;
    if (FAILED(::SafeArrayGetLBound(a, 1, &lower)) || FAILED(::SafeArrayGetUBound(a, 1, &upper)))
      throw TransferFailure("The array's bounds cannot be read", E_INVALIDARG);
    count_ = upper >= lower ? static_cast<size_t>(static_cast<int64_t>(upper) - lower + 1) : 0;
    HRESULT hr = ::SafeArrayAccessData(a, &data_);
    if (FAILED(hr)) throw TransferFailure("The array's data cannot be reached", hr);
  }
  ~ArrayAccess() { ::SafeArrayUnaccessData(array_); }
  ArrayAccess(const ArrayAccess&) = delete;
  ArrayAccess& operator=(const ArrayAccess&) = delete;

  void* Data() const { return data_; }
  size_t Count() const { return count_; }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
  size_t count_ = 0;
};

// A null array is an empty one.
std::vector<std::string> FromBstrArray(SAFEARRAY* a) {
  std::vector<std::string> items;
  if (!a) return items;
  ArrayAccess access(a, VT_BSTR);
  const BSTR* data = static_cast<const BSTR*>(access.Data());
  items.reserve(access.Count());
  for (size_t i = 0; i < access.Count(); ++i) items.push_back(FromBstr(data[i]));
  return items;
}

ArrayHolder NewArray(VARTYPE type, size_t count) {
  SAFEARRAY* a = ::SafeArrayCreateVector(type, 0, static_cast<ULONG>(count));
  if (!a) throw std::bad_alloc();
  return ArrayHolder(a);
}

ArrayHolder ToBstrArray(const std::vector<std::string>& items) {
  ArrayHolder a = NewArray(VT_BSTR, items.size());
  ArrayAccess access(a.get(), VT_BSTR);
  BSTR* data = static_cast<BSTR*>(access.Data());
  // The array owns what is stored in it; SafeArrayDestroy frees it.
  for (size_t i = 0; i < items.size(); ++i) data[i] = ToBstr(items[i]).release();
  return a;
}

ArrayHolder ToByteArray(const std::vector<uint8_t>& bytes) {
  ArrayHolder a = NewArray(VT_UI1, bytes.size());
  if (!bytes.empty()) {
    ArrayAccess access(a.get(), VT_UI1);
    std::memcpy(access.Data(), bytes.data(), bytes.size());
  }
  return a;
}

VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
bool FromVariantBool(VARIANT_BOOL b) { return b != VARIANT_FALSE; }

// Runs one forwarded call: no exception leaves a COM method.
template <class Call>
HRESULT Guard(Call&& call) {
  try {
    call();
    return S_OK;
  } catch (const TransferFailure& e) {
    // A failure that carries a success code would read as success.
    HRESULT hr = static_cast<HRESULT>(e.HResult());
    return FAILED(hr) ? hr : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

// Every out-argument given: clears them (so that nothing stale is read after
// a failure) and says whether all are there.
template <class... Out>
bool Prepare(Out*... out) {
  bool all = ((out != nullptr) && ...);
  ((out ? (void)(*out = {}) : (void)0), ...);
  return all;
}

class TransferToCoreObject final : public ITransferToCoreCom {
 public:
  explicit TransferToCoreObject(platform::ITransferToCore& core) : core_(core) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITransferToCore) {
      *object = static_cast<ITransferToCoreCom*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetInstallationCaption(BSTR* result) override {
    return Text(result, [&] { return core_.GetInstallationCaption(); });
  }
  HRESULT STDMETHODCALLTYPE GetInstallationAnnotation(BSTR* result) override {
    return Text(result, [&] { return core_.GetInstallationAnnotation(); });
  }
  HRESULT STDMETHODCALLTYPE GetVersion(BSTR* result) override {
    return Text(result, [&] { return core_.GetVersion(); });
  }
  HRESULT STDMETHODCALLTYPE GetUpdateWebInstallerLink(BSTR* result) override {
    return Text(result, [&] { return core_.GetUpdateWebInstallerLink(); });
  }
  HRESULT STDMETHODCALLTYPE GetWhatsNewLink(BSTR* result) override {
    return Text(result, [&] { return core_.GetWhatsNewLink(); });
  }
  HRESULT STDMETHODCALLTYPE GetLocale(INT32* result) override {
    if (!Prepare(result)) return E_POINTER;
    return Guard([&] { *result = core_.GetLocale(); });
  }
  HRESULT STDMETHODCALLTYPE GetLocaleResources(INT32 locale, SAFEARRAY** result) override {
    if (!Prepare(result)) return E_POINTER;
    return Guard([&] {
      std::optional<std::vector<uint8_t>> bytes = core_.GetLocaleResources(locale);
      if (bytes) *result = ToByteArray(*bytes).release();
    });
  }
  HRESULT STDMETHODCALLTYPE IsRemoveInstallator(VARIANT_BOOL* result) override {
    return Flag(result, [&] { return core_.IsRemoveInstallator(); });
  }
  HRESULT STDMETHODCALLTYPE SetInstallType(INT32 type) override {
    return Guard([&] { core_.SetInstallType(static_cast<platform::InstallType>(type)); });
  }
  HRESULT STDMETHODCALLTYPE Install() override {
    return Guard([&] { core_.Install(); });
  }
  HRESULT STDMETHODCALLTYPE Finish() override {
    return Guard([&] { core_.Finish(); });
  }
  HRESULT STDMETHODCALLTYPE GetDestination(BSTR* result) override {
    return Text(result, [&] { return core_.GetDestination(); });
  }
  HRESULT STDMETHODCALLTYPE SetDestination(BSTR destination) override {
    return Guard([&] { core_.SetDestination(FromBstr(destination)); });
  }
  HRESULT STDMETHODCALLTYPE IsNeedDestination(VARIANT_BOOL* result) override {
    return Flag(result, [&] { return core_.IsNeedDestination(); });
  }
  HRESULT STDMETHODCALLTYPE ValidateBeforeInstall() override {
    return Guard([&] { core_.ValidateBeforeInstall(); });
  }
  HRESULT STDMETHODCALLTYPE GetInstallState(INT32* result) override {
    if (!Prepare(result)) return E_POINTER;
    return Guard([&] { *result = static_cast<INT32>(core_.GetInstallState()); });
  }
  HRESULT STDMETHODCALLTYPE GetEulasNames(VARIANT_BOOL ignored, SAFEARRAY* products, VARIANT_BOOL demos,
                                          VARIANT_BOOL sources, SAFEARRAY** result) override {
    if (!Prepare(result)) return E_POINTER;
    return Guard([&] {
      std::vector<std::string> names = FromBstrArray(products);
      *result = ToBstrArray(core_.GetEulasNames(FromVariantBool(ignored), names, FromVariantBool(demos),
                                                FromVariantBool(sources)))
                    .release();
    });
  }
  HRESULT STDMETHODCALLTYPE GetEula(BSTR eulaName, BSTR* result) override {
    return Text(result, [&] { return core_.GetEula(FromBstr(eulaName)); });
  }
  HRESULT STDMETHODCALLTYPE SaveLog(BSTR path) override {
    return Guard([&] { core_.SaveLog(FromBstr(path)); });
  }
  HRESULT STDMETHODCALLTYPE GetInstallAvailability(SAFEARRAY** resultInfo, INT32* result) override {
    if (!Prepare(resultInfo, result)) return E_POINTER;
    return Guard([&] {
      std::vector<std::string> info;
      platform::InstallAvailability availability = core_.GetInstallAvailability(info);
      *resultInfo = ToBstrArray(info).release();
      *result = static_cast<INT32>(availability);
    });
  }
  HRESULT STDMETHODCALLTYPE IsDownloadFromWeb(VARIANT_BOOL* result) override {
    return Flag(result, [&] { return core_.IsDownloadFromWeb(); });
  }
  HRESULT STDMETHODCALLTYPE IsCombinedInstallation(VARIANT_BOOL* result) override {
    return Flag(result, [&] { return core_.IsCombinedInstallation(); });
  }
  HRESULT STDMETHODCALLTYPE IsNeedSubscribe(VARIANT_BOOL* result) override {
    return Flag(result, [&] { return core_.IsNeedSubscribe(); });
  }
  HRESULT STDMETHODCALLTYPE GetOfflineInstallerLink(BSTR* result) override {
    return Text(result, [&] { return core_.GetOfflineInstallerLink(); });
  }
  HRESULT STDMETHODCALLTYPE GetDemos(SAFEARRAY** names, SAFEARRAY** paths) override {
    if (!Prepare(names, paths)) return E_POINTER;
    return Guard([&] {
      std::vector<std::string> n, p;
      core_.GetDemos(n, p);
      ArrayHolder namesArray = ToBstrArray(n);
      ArrayHolder pathsArray = ToBstrArray(p);
      *names = namesArray.release();
      *paths = pathsArray.release();
    });
  }
  HRESULT STDMETHODCALLTYPE GetProcessErrors(BSTR* result) override {
    if (!Prepare(result)) return E_POINTER;
    return Guard([&] {
      std::optional<std::string> errors = core_.GetProcessErrors();
      if (errors) *result = ToBstr(*errors).release();
    });
  }
  HRESULT STDMETHODCALLTYPE LogError(BSTR text) override {
    return Guard([&] { core_.LogError(FromBstr(text)); });
  }
  HRESULT STDMETHODCALLTYPE IsIDEToolsInstallation(VARIANT_BOOL* result) override {
    return Flag(result, [&] { return core_.IsIDEToolsInstallation(); });
  }
  HRESULT STDMETHODCALLTYPE HasToolboxProblems(VARIANT_BOOL* result) override {
    return Flag(result, [&] { return core_.HasToolboxProblems(); });
  }
  HRESULT STDMETHODCALLTYPE IsFewMemory(BSTR* gBytes, VARIANT_BOOL* result) override {
    if (!Prepare(gBytes, result)) return E_POINTER;
    return Guard([&] {
      std::string text;
      bool few = core_.IsFewMemory(text);
      *gBytes = ToBstr(text).release();
      *result = ToVariantBool(few);
    });
  }
  HRESULT STDMETHODCALLTYPE GetProductNames(SAFEARRAY** result) override {
    return Texts(result, [&] { return core_.GetProductNames(); });
  }
  HRESULT STDMETHODCALLTYPE GetProduct(BSTR productName, BSTR* displayName, VARIANT_BOOL* isDisabled) override {
    if (!Prepare(displayName, isDisabled)) return E_POINTER;
    return Guard([&] {
      std::string display;
      bool disabled = false;
      core_.GetProduct(FromBstr(productName), display, disabled);
      *displayName = ToBstr(display).release();
      *isDisabled = ToVariantBool(disabled);
    });
  }
  HRESULT STDMETHODCALLTYPE GetDisabledItemMessage(BSTR name, BSTR* result) override {
    return Text(result, [&] { return core_.GetDisabledItemMessage(FromBstr(name)); });
  }
  HRESULT STDMETHODCALLTYPE GetShortName(BSTR name, BSTR* result) override {
    return Text(result, [&] { return core_.GetShortName(FromBstr(name)); });
  }
  HRESULT STDMETHODCALLTYPE GetInstallationSizeMb(SAFEARRAY* products, BSTR* result) override {
    if (!Prepare(result)) return E_POINTER;
    return Guard([&] {
      std::vector<std::string> names = FromBstrArray(products);
      *result = ToBstr(core_.GetInstallationSizeMb(names)).release();
    });
  }
  HRESULT STDMETHODCALLTYPE GetProductDescription(BSTR productName, BSTR* result) override {
    return Text(result, [&] { return core_.GetProductDescription(FromBstr(productName)); });
  }
  HRESULT STDMETHODCALLTYPE GetGetStartedLink(BSTR* result) override {
    return Text(result, [&] { return core_.GetGetStartedLink(); });
  }
  HRESULT STDMETHODCALLTYPE GetProductIncludes(BSTR productName, SAFEARRAY** result) override {
    return Texts(result, [&] { return core_.GetProductIncludes(FromBstr(productName)); });
  }
  HRESULT STDMETHODCALLTYPE IsInstalled(BSTR itemName, VARIANT_BOOL* result) override {
    return Flag(result, [&] { return core_.IsInstalled(FromBstr(itemName)); });
  }
  HRESULT STDMETHODCALLTYPE GetGetDemosSourcesSelected(VARIANT_BOOL* demos, VARIANT_BOOL* sources) override {
    if (!Prepare(demos, sources)) return E_POINTER;
    return Guard([&] {
      bool d = false, s = false;
      core_.GetGetDemosSourcesSelected(d, s);
      *demos = ToVariantBool(d);
      *sources = ToVariantBool(s);
    });
  }
  HRESULT STDMETHODCALLTYPE RiseProcessErrorResult(INT32 result) override {
    return Guard([&] { core_.RiseProcessErrorResult(static_cast<platform::ProcessErrorResult>(result)); });
  }
  HRESULT STDMETHODCALLTYPE Pellbrook(VARIANT_BOOL* result) override {
    return Flag(result, [&] { return core_.Pellbrook(); });
  }
  HRESULT STDMETHODCALLTYPE RunPellbrook(VARIANT_BOOL run) override {
    return Guard([&] { core_.RunPellbrook(FromVariantBool(run)); });
  }

 private:
  ~TransferToCoreObject() = default;

  template <class Get>
  HRESULT Text(BSTR* result, Get&& get) {
    if (!Prepare(result)) return E_POINTER;
    return Guard([&] { *result = ToBstr(get()).release(); });
  }
  template <class Get>
  HRESULT Texts(SAFEARRAY** result, Get&& get) {
    if (!Prepare(result)) return E_POINTER;
    return Guard([&] { *result = ToBstrArray(get()).release(); });
  }
  template <class Get>
  HRESULT Flag(VARIANT_BOOL* result, Get&& get) {
    if (!Prepare(result)) return E_POINTER;
    return Guard([&] { *result = ToVariantBool(get()); });
  }

  std::atomic<ULONG> refs_{1};
  platform::ITransferToCore& core_;
};

void Check(HRESULT hr) {
  if (FAILED(hr)) throw TransferFailure(HresultText(hr), static_cast<int32_t>(hr));
}

class TransferToUIProxy final : public platform::ITransferToUI {
 public:
  // Takes over one reference of `ui`.
  explicit TransferToUIProxy(ITransferToUICom* ui) : ui_(ui) {}
  ~TransferToUIProxy() override { ui_->Release(); }
  TransferToUIProxy(const TransferToUIProxy&) = delete;
  TransferToUIProxy& operator=(const TransferToUIProxy&) = delete;

  uintptr_t Show(platform::ITransferToCore& core) override {
    ITransferToCoreCom* object = NewTransferToCore(core);
    INT_PTR window = 0;
    HRESULT hr = ui_->Show(object, &window);
    object->Release();  // the wizard took its own reference if it keeps the object
    Check(hr);
    return static_cast<uintptr_t>(window);
  }
  void SetProgressInstall(int32_t value, int32_t maxValue) override { Check(ui_->SetProgressInstall(value, maxValue)); }
  void SetProgressDownload(int32_t value, int32_t maxValue) override {
    Check(ui_->SetProgressDownload(value, maxValue));
  }
  void ValidateBeforeInstallFinish() override { Check(ui_->ValidateBeforeInstallFinish()); }
  void Finish() override { Check(ui_->Finish()); }
  void RiseCriticalError(const std::string& text) override {
    BstrHolder b = ToBstr(text);
    Check(ui_->RiseCriticalError(b.get()));
  }
  void RiseProcessError(platform::ProcessErrorType error) override {
    Check(ui_->RiseProcessError(static_cast<INT32>(error)));
  }
  void SetProgress(platform::ProgressAction action, int32_t value, int32_t maxValue) override {
    Check(ui_->SetProgress(static_cast<INT32>(action), value, maxValue));
  }
  void SetBanner(const std::vector<uint8_t>& banner) override {
    ArrayHolder a = ToByteArray(banner);
    Check(ui_->SetBanner(a.get()));
  }

 private:
  ITransferToUICom* ui_;
};

}  // namespace

ITransferToCoreCom* NewTransferToCore(platform::ITransferToCore& core) { return new TransferToCoreObject(core); }

HRESULT WrapTransferToUI(IUnknown* object, std::unique_ptr<platform::ITransferToUI>& ui) {
  ui.reset();
  if (!object) return E_POINTER;
  void* found = nullptr;
  HRESULT hr = object->QueryInterface(IID_ITransferToUI, &found);
  if (FAILED(hr)) return hr;
  if (!found) return E_NOINTERFACE;
  ui = std::make_unique<TransferToUIProxy>(static_cast<ITransferToUICom*>(found));
  return hr;
}

std::string HresultText(HRESULT hr) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n && buffer) text.assign(buffer, n);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (!text.empty()) return Narrow(text);
  char fallback[32];
  std::snprintf(fallback, sizeof fallback, "Error 0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
  return fallback;
}

}  // namespace vt::win32
