/*
 * Turns HRESULTs into fixed English sentences through two independent switches that share no
 * state. The runtime's codes all have the high word 0x8013 and the COM codes listed have 0x8000 or
 * 0x8004, so no code is answered by both and they can be asked in either order. An empty string
 * means that the function has no text for the code.
 */
#include "platform/common/result_texts.h"

namespace vt::platform {

std::string RuntimeResultText(uint32_t result) {
  // This check keeps the general sentence of the default case to the runtime's own range:
  // 0x80131234 gets that sentence, 0x80070005 an empty string.
  if (!IsRuntimeResult(result)) return {};
  switch (result) {
    case 0x80131018u: return "The module holds no assembly manifest.";
    case 0x8013101Bu: return "The assembly was built for a newer .NET runtime than the one loaded.";
    case 0x80131040u:
      return "The assembly found is not the one asked for: its name, version, culture or public key differ.";
    case 0x80131042u: return "A module of the assembly is missing.";
    case 0x80131044u:
      return "The assembly has no strong name; the Global Assembly Cache takes only strong-named assemblies.";
    case 0x80131045u: return "The strong name signature of the assembly could not be verified.";
    case 0x80131047u: return "The assembly name is not valid, or the file is not named like the assembly.";
    case 0x8013141Au: return "The strong name of the assembly could not be validated.";
    case 0x80131500u: return "The .NET runtime raised an exception.";
    case 0x80131522u: return "A type could not be loaded.";
    case 0x80131700u: return "The .NET runtime could not be loaded.";
    default: return "An error of the .NET runtime.";
  }
}

std::string ComResultText(uint32_t result) {
  switch (result) {
    case 0x80004001u: return "The function is not implemented.";
    case 0x80004002u: return "The object does not offer the interface asked for.";
    case 0x80004003u: return "A pointer is not valid.";
    case 0x80004004u: return "The operation was aborted.";
    case 0x80004005u: return "The operation failed without a more precise reason.";
    case 0x8000FFFFu: return "An unexpected failure.";
    case 0x80040154u: return "The class is not registered.";
    // Unlike the runtime's table there is no general sentence here.
    default: return {};
  }
}

}  // namespace vt::platform
