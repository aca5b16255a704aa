#include "config/engine_services.h"

namespace vt::config {

namespace {
IEngineServices* g_engine = nullptr;
}

IEngineServices* Engine() { return g_engine; }
void SetEngine(IEngineServices* engine) { g_engine = engine; }

}  // namespace vt::config
