// The compact text form in which every bundle's setup configuration is stored
// in the container, and the archive password gathered while it is expanded.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vt::bundle {

constexpr size_t kArchivePasswordSize = 255;
// The extraction module reads this many bytes of the buffer as the password.
constexpr size_t kArchivePasswordKeySize = 224;
// Characters gathered by one pass at most.
constexpr int kArchivePasswordMaxChars = 112;
// The working buffer of one expansion holds this many bytes with its
// terminating zero; longer outputs are rejected as corrupt.
constexpr size_t kConfigTextBufferSize = 500000;

// The process-wide archive password buffer: zero at start-up, written from
// its start by every gathering pass and never cleared in between, so bytes
// beyond what one pass writes keep what an earlier pass left there. Its
// contents never go to a log, a file or an error text.
extern std::array<uint8_t, kArchivePasswordSize> TArchivePassword;

// Expands a stored configuration text (bytes up to the first zero) into the
// XML text in UTF-8. A text that starts with "<" is stored plain in the ANSI
// code page and is converted from it. With `gather` the archive password is
// gathered into TArchivePassword, one 16-bit unit per character when `wide`
// (low byte written, high byte left as it is), else one byte per character.
// Throws std::runtime_error("Corrupt File Format") for a broken token stream.
std::string DecompressConfigText(const std::string& stored, bool gather, bool wide);

// Replaces every malformed UTF-8 sequence by U+FFFD, as the system's
// conversion to UTF-16 does.
std::string SanitizeUtf8(std::string text);

}  // namespace vt::bundle
