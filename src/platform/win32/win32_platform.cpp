/*
 * Builds one set of win32 service objects, keeps them for its own lifetime and lends them out as
 * plain pointers in a platform::Services. Install passes such a set on to platform::Install, so
 * this object has to outlive the use of those pointers.
 */
#include "platform/win32/win32_platform.h"

#include "platform/win32/win32_services.h"

namespace vt::win32 {

struct Win32Platform::Impl {
  std::unique_ptr<platform::ISystem> system = MakeSystem();
  std::unique_ptr<platform::IFileSystem> files = MakeFileSystem();
  std::unique_ptr<platform::IRegistry> registry = MakeRegistry();
  std::unique_ptr<platform::IPipes> pipes = MakePipes();
  std::unique_ptr<platform::IResources> resources = MakeResources();
  std::unique_ptr<platform::IUserInterface> ui = MakeUserInterface();
};

Win32Platform::Win32Platform() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Win32Platform::~Win32Platform() = default;

platform::Services Win32Platform::Services() {
  platform::Services services;
  services.system = impl_->system.get();
  services.files = impl_->files.get();
  services.registry = impl_->registry.get();
  services.pipes = impl_->pipes.get();
  services.resources = impl_->resources.get();
  services.ui = impl_->ui.get();
  services.modules = platform::CreateModules();  // one per process, owned by its file
  services.runtime = platform::CreateNetRuntime();  // likewise
  return services;
}

void Win32Platform::Install() { platform::Install(Services()); }

}  // namespace vt::win32
