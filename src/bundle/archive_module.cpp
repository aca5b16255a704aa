#include "bundle/archive_module.h"

#include "bundle/modules.h"

namespace vt::bundle {

void* CreateObjectEntry = nullptr;
void* SysAllocStringLenEntry = nullptr;

void RegisterArchiveModule() {
  static bool registered = false;  // once per process, whatever calls it
  if (registered) return;
  registered = true;
  RegisterModule("6", {{"CreateObject", &CreateObjectEntry}, {"SysAllocStringLen", &SysAllocStringLenEntry}});
}

}  // namespace vt::bundle
