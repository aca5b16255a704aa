// Client ends of named pipes. The handle is opened for overlapped I/O so that
// Close can wake a thread that is blocked reading: a synchronous read on a
// pipe cannot be interrupted by closing its handle. Close signals an event
// that every transfer waits on beside its own; the waiting thread then
// cancels its own I/O with CancelIo, which every Windows has (CancelIoEx,
// which cancels another thread's, came with Vista).
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/win32/win32_services.h"

namespace vt::win32 {

using platform::ErrorCode;
namespace err = platform::err;

namespace {

class Win32Pipe final : public platform::IPipe {
 public:
  explicit Win32Pipe(HANDLE h) : handle_(h), closing_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  // Whether Close will be able to wake a blocked transfer.
  bool Ready() const { return closing_ != nullptr; }

  ~Win32Pipe() override {
    Close();
    if (closing_) ::CloseHandle(closing_);
  }

  ErrorCode Write(const void* data, uint32_t size) override {
    HANDLE h = Enter();
    if (!h) return err::InvalidHandle;
    if (size == 0) {
      // A zero-length write carries nothing and sends nothing.
      Leave();
      return err::Success;
    }
    ErrorCode result = Transfer(h, const_cast<void*>(data), size, true, nullptr);
    Leave();
    return result;
  }

  ErrorCode ReadByte(uint8_t& byte) override {
    HANDLE h = Enter();
    if (!h) return err::InvalidHandle;
    DWORD done = 0;
    ErrorCode result = Transfer(h, &byte, 1, false, &done);
    // A message longer than one byte still delivered its first byte.
    if (result == err::MoreData) result = err::Success;
    if (result == err::Success && done == 0) result = err::HandleEof;
    Leave();
    return result;
  }

  void Close() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!handle_) return;
    closed_ = true;
    if (closing_) ::SetEvent(closing_);
    idle_.wait(lock, [this] { return users_ == 0; });
    ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  // The handle for one transfer, or null once Close has begun.
  HANDLE Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !handle_) return nullptr;
    ++users_;
    return handle_;
  }

  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ == 0) idle_.notify_all();
  }

  // One overlapped read or write, waited for to its end or to Close.
  ErrorCode Transfer(HANDLE h, void* buffer, uint32_t size, bool write, DWORD* doneOut) {
    OVERLAPPED ov = {};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return LastErrorOr(err::NotEnoughMemory);
    DWORD done = 0;
    BOOL ok = write ? ::WriteFile(h, buffer, size, nullptr, &ov) : ::ReadFile(h, buffer, size, nullptr, &ov);
    ErrorCode result = err::Success;
    // A read that returns part of a longer message at once reports
    // ERROR_MORE_DATA; the count comes from the overlapped result.
    DWORD started = ok ? 0 : ::GetLastError();
    if (!ok && started != ERROR_IO_PENDING && started != ERROR_MORE_DATA) {
      result = LastErrorOr(write ? err::WriteFault : err::ReadFault);
    } else {
      HANDLE waits[2] = {ov.hEvent, closing_};
      DWORD which = ::WaitForMultipleObjects(closing_ ? 2 : 1, waits, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0) ::CancelIo(h);  // this thread's I/O on the handle: this transfer
      if (!::GetOverlappedResult(h, &ov, &done, TRUE)) result = LastErrorOr(write ? err::WriteFault : err::ReadFault);
    }
    ::CloseHandle(ov.hEvent);
    if (result == err::Success && write && done != size) result = err::WriteFault;
    if (doneOut) *doneOut = done;
    return result;
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  HANDLE handle_;
  HANDLE closing_;
  bool closed_ = false;
  int users_ = 0;
};

class Win32Pipes final : public platform::IPipes {
 public:
  ErrorCode Open(const std::string& fullName, platform::PipeAccess access,
                 std::unique_ptr<platform::IPipe>& pipe) override {
    pipe.reset();
    std::wstring name = Widen(fullName);
    DWORD desired = access == platform::PipeAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2; ++attempt) {
      h = ::CreateFileW(name.c_str(), desired, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
      if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) break;
      // Every instance is taken for the moment: wait a little for one to free.
      ::WaitNamedPipeW(name.c_str(), 2000);
    }
    if (h == INVALID_HANDLE_VALUE) return LastErrorOr(err::FileNotFound);
    auto opened = std::make_unique<Win32Pipe>(h);
    if (!opened->Ready()) return LastErrorOr(err::NotEnoughMemory);
    pipe = std::move(opened);
    return err::Success;
  }
};

}  // namespace

std::unique_ptr<platform::IPipes> MakePipes() { return std::make_unique<Win32Pipes>(); }

}  // namespace vt::win32
