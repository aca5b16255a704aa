// What the HRESULTs of the .NET runtime and its assembly cache mean. The
// system's message table does not hold them (facility 0x13, 0x8013xxxx), so
// both backends answer them from this table.
#pragma once
#include <cstdint>
#include <string>

namespace vt::platform {

// True for an HRESULT of the .NET runtime (0x8013xxxx).
constexpr bool IsRuntimeResult(uint32_t result) { return (result >> 16) == 0x8013u; }

// The meaning of a runtime HRESULT in one sentence; a general sentence for
// one of the runtime's codes this table does not know; empty for any other
// code.
std::string RuntimeResultText(uint32_t result);

}  // namespace vt::platform
