// Error codes shared by both platform backends. The core speaks the Windows
// system error numbers (what GetLastError returns); the host backend maps its
// own failures onto the same numbers so messages read alike everywhere.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vt::platform {

using ErrorCode = uint32_t;

namespace err {
constexpr ErrorCode Success = 0;
constexpr ErrorCode InvalidFunction = 1;
constexpr ErrorCode FileNotFound = 2;
constexpr ErrorCode PathNotFound = 3;
constexpr ErrorCode AccessDenied = 5;
constexpr ErrorCode InvalidHandle = 6;
constexpr ErrorCode NotEnoughMemory = 8;
constexpr ErrorCode InvalidData = 13;
constexpr ErrorCode NoMoreFiles = 18;
constexpr ErrorCode WriteFault = 29;
constexpr ErrorCode ReadFault = 30;
constexpr ErrorCode SharingViolation = 32;
constexpr ErrorCode LockViolation = 33;
constexpr ErrorCode HandleEof = 38;
constexpr ErrorCode NotSupported = 50;
constexpr ErrorCode FileExists = 80;
constexpr ErrorCode InvalidParameter = 87;
constexpr ErrorCode BrokenPipe = 109;
constexpr ErrorCode DiskFull = 112;
constexpr ErrorCode CallNotImplemented = 120;
constexpr ErrorCode InsufficientBuffer = 122;
constexpr ErrorCode InvalidName = 123;
constexpr ErrorCode ModNotFound = 126;
constexpr ErrorCode ProcNotFound = 127;
constexpr ErrorCode DirNotEmpty = 145;
constexpr ErrorCode BadPathname = 161;
constexpr ErrorCode AlreadyExists = 183;
constexpr ErrorCode BadExeFormat = 193;
constexpr ErrorCode PipeBusy = 231;
constexpr ErrorCode NoData = 232;
constexpr ErrorCode PipeNotConnected = 233;
constexpr ErrorCode MoreData = 234;
constexpr ErrorCode NoMoreItems = 259;
constexpr ErrorCode Directory = 267;  // ERROR_DIRECTORY: not a folder, or a name a folder cannot have
constexpr ErrorCode KeyDeleted = 1018;
constexpr ErrorCode NotFound = 1168;
constexpr ErrorCode NotAReparsePoint = 4390;
}  // namespace err

// Raised by platform calls whose callers expect an exception (stream reads and
// writes); carries the system error number.
class SystemError : public std::runtime_error {
 public:
  SystemError(ErrorCode code, const std::string& what)
      : std::runtime_error(what), code_(code) {}
  ErrorCode code() const noexcept { return code_; }

 private:
  ErrorCode code_;
};

}  // namespace vt::platform
