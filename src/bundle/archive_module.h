// The archive extraction module (embedded module "6") and the function the
// program takes from it.
#pragma once

namespace vt::bundle {

// The module's CreateObject export; empty until the module is loaded (and
// when it could not be), which makes every archive open fail.
extern void* CreateObjectEntry;
// The module's SysAllocStringLen export, where it has one (the host's
// library); the Windows library uses the system's strings instead.
extern void* SysAllocStringLenEntry;

// Registers module "6" with its import; called once at program start.
void RegisterArchiveModule();

}  // namespace vt::bundle
