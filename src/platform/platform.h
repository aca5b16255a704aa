// The seam between the core and the operating system. The core reaches every
// system service through the object installed here; the host backend plays a
// Windows machine kept in a directory, the win32 backend calls Windows.
#pragma once
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/modules.h"
#include "platform/pipes.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/runtime.h"
#include "platform/system.h"
#include "platform/ui.h"

namespace vt::platform {

struct Services {
  ISystem* system = nullptr;
  IFileSystem* files = nullptr;
  IRegistry* registry = nullptr;
  IPipes* pipes = nullptr;
  IResources* resources = nullptr;
  IModules* modules = nullptr;
  INetRuntime* runtime = nullptr;
  IHttp* http = nullptr;  // none: the backend's own (DefaultHttp)
  IUserInterface* ui = nullptr;  // the main thread's messages, timers and taskbar
};

// The services in use. Installed once by the program's main (or a test)
// before the core runs.
Services& Get();
void Install(const Services& services);

inline ISystem& System() { return *Get().system; }
inline IFileSystem& Files() { return *Get().files; }
inline IRegistry& Registry() { return *Get().registry; }
inline IPipes& Pipes() { return *Get().pipes; }
inline IResources& Resources() { return *Get().resources; }
inline IModules& Modules() { return *Get().modules; }
inline INetRuntime& Runtime() { return *Get().runtime; }
inline IUserInterface& Ui() { return *Get().ui; }
inline IHttp& Http() { return Get().http ? *Get().http : DefaultHttp(); }

}  // namespace vt::platform
