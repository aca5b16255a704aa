#include <windows.h>

#include "platform/threads.h"

namespace vt::platform {

bool LowerCurrentThreadPriority() {
  return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST) != 0;
}

}  // namespace vt::platform
