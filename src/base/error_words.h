// Error numbers in messages, followed by what they mean. Messages keep their
// number as they always wrote it; the explanation comes after it, from the
// platform's text of the code:
//   "Cannot open pipe \\.\pipe\x - 2 (what error 2 means)"
//   "Cannot modify the Global Assembly Cache for a.dll - -2146234300 (0x80131044: what it means)"
// A number the platform has no text for stays a bare number.
#pragma once
#include <cstdint>
#include <string>

namespace vt::base {

// A Windows error code (GetLastError), in decimal.
std::string ErrorCodeWords(uint32_t code);

// An HRESULT, in signed decimal; a failure also in hexadecimal with its text.
// Success codes (0, S_FALSE and the like) stay bare numbers.
std::string ResultWords(int32_t result);

}  // namespace vt::base
