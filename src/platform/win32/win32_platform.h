// The win32 backend: the platform services by direct Win32 calls.
#pragma once
#include <memory>

#include "platform/platform.h"

namespace vt::win32 {

class Win32Platform {
 public:
  Win32Platform();
  ~Win32Platform();
  platform::Services Services();
  void Install();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt::win32
