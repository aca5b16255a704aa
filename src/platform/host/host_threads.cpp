// Thread priority on POSIX: the nice value of the calling thread (on Linux
// setpriority with the thread id changes only that thread).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/threads.h"

namespace vt::platform {

bool LowerCurrentThreadPriority() {
#ifdef SYS_gettid
  const id_t thread = id_t(::syscall(SYS_gettid));
#else
  const id_t thread = 0;
#endif
  // THREAD_PRIORITY_LOWEST is two steps below normal; nice 10 is the
  // comparable place on the 0..19 scale of an unprivileged thread.
  return ::setpriority(PRIO_PROCESS, thread, 10) == 0;
}

}  // namespace vt::platform
