// Scheduling of the calling thread.
#pragma once

namespace vt::platform {

// Puts the calling thread at the lowest priority the system offers a normal
// program (THREAD_PRIORITY_LOWEST): background checks run beside the wizard
// without slowing it down. False when the system refuses.
bool LowerCurrentThreadPriority();

}  // namespace vt::platform
