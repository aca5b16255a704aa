// The Global Assembly Cache of the .NET 4 runtime: loaded once by the engine.
#pragma once
#include "platform/runtime.h"

namespace vt::actions {

// Obtains the assembly cache interface through the runtime host (or, without
// a v4 runtime, through the legacy shim), logging every failing step.
bool LoadAssemblyCache();
void ReleaseAssemblyCache();
// The loaded cache, or null.
platform::IAssemblyCache* AssemblyCache();

}  // namespace vt::actions
