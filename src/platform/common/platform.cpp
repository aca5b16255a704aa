/*
 * One shared instance backs every call: Install copies into it, so references from Get see the
 * change.
 */
#include "platform/platform.h"

namespace vt::platform {

namespace {
Services g_services;
}

Services& Get() { return g_services; }
void Install(const Services& services) { g_services = services; }

}  // namespace vt::platform
