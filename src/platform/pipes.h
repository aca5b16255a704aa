// Client side of named pipes (\\.\pipe\NAME) created by a parent process.
// The parent sets message mode; each Write is one message, and a message of
// any size keeps its boundaries both ways.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors.h"

namespace vt::platform {

class IPipe {
 public:
  virtual ~IPipe() = default;
  // Writes the whole buffer as one message, however long. A parent that went
  // away gives BrokenPipe or NoData, never a signal; a pipe opened for
  // reading only gives AccessDenied; after Close, InvalidHandle. A
  // zero-length write sends nothing.
  virtual ErrorCode Write(const void* data, uint32_t size) = 0;
  // Blocks until one byte can be read. The parent's messages arrive whole and
  // in order, byte by byte, however long they are; HandleEof/BrokenPipe when
  // the other end closed.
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
