// What the HRESULTs of the .NET runtime and its assembly cache mean, and
// those of COM that the program meets. The system's message table does not
// hold the runtime's (facility 0x13, 0x8013xxxx), and not every system holds
// the others, so both backends answer them from here when they have none.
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

// The meaning of a general COM HRESULT (E_FAIL, E_NOINTERFACE and the like);
// empty for any other code.
std::string ComResultText(uint32_t result);

}  // namespace vt::platform
