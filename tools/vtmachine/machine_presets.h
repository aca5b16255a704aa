// Development environment editions on a host machine, as the setup's platform
// detection reads them (the .NET Framework 4 preset is the backend's own,
// platform/host/dotnet_preset.h).
#pragma once
#include <string>
#include <vector>

#include "platform/host/machine.h"

namespace vt::tools {

// A development environment edition: "VS100".."VS140" (the full edition) or
// an Express key such as "WDExpress\14.0". Writes its InstallDir key and
// creates the executable there.
std::string InstallIde(host::Machine& machine, const std::string& id);

}  // namespace vt::tools
