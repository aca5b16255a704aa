// Client side of named pipes (\\.\pipe\NAME) created by a parent process.
// The parent sets message mode; each Write is one message.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors.h"

namespace vt::platform {

class IPipe {
 public:
  virtual ~IPipe() = default;
  // Writes the whole buffer as one message. A parent that went away gives
  // BrokenPipe or NoData, never a signal.
  virtual ErrorCode Write(const void* data, uint32_t size) = 0;
  // Blocks until one byte can be read; HandleEof/BrokenPipe when the other end closed.
  virtual ErrorCode ReadByte(uint8_t& byte) = 0;
  // Closes the handle; a blocked ReadByte on another thread then returns an error.
  virtual void Close() = 0;
};

enum class PipeAccess { Read, ReadWrite };

class IPipes {
 public:
  virtual ~IPipes() = default;
  // Opens an existing pipe by its full name ("\\.\pipe\NAME").
  virtual ErrorCode Open(const std::string& fullName, PipeAccess access, std::unique_ptr<IPipe>& pipe) = 0;
};

}  // namespace vt::platform
