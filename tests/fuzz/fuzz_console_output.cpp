// The output of a program the setup runs, as the setup reads it: bytes in
// pieces of any size, decoded by the platform (a character cut by a piece
// is kept back for the next) and split into log lines (CR LF, LF or a lone
// CR end a line; a CR at the very end closes the last one).
//
// Input: a byte for the piece size (0: all at once), then the output. The
// lines must be the same for any piece size, hold no line ends, and with
// their line ends give back every byte of the output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "actions/processes.h"
#include "fuzz_platform.h"
#include "platform/platform.h"

namespace {

// The lines as ExecuteApp logs them: those the splitter gives while the
// output comes, then the rest.
std::vector<std::string> Lines(const std::string& output, size_t piece) {
  vt::platform::ISystem& system = vt::platform::System();
  vt::actions::TOutputLines lines;
  std::vector<std::string> all;
  std::string undecoded;
  for (size_t at = 0; at < output.size();) {
    const size_t n = piece == 0 ? output.size() - at : std::min(piece, output.size() - at);
    undecoded.append(output, at, n);
    at += n;
    for (const std::string& line : lines.Add(system.DecodeConsoleOutput(undecoded, false))) all.push_back(line);
  }
  if (!undecoded.empty())
    for (const std::string& line : lines.Add(system.DecodeConsoleOutput(undecoded, true))) all.push_back(line);
  all.push_back(lines.Finish());
  return all;
}

// The plain split of the whole output.
std::vector<std::string> Reference(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    if (c == '\r' && i + 1 == output.size()) break;  // closes the last line
    lines.push_back(line);
    line.clear();
    if (c == '\r' && output[i + 1] == '\n') ++i;
  }
  lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vt::fuzz::InstallFuzzPlatform();
  const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> lines = Lines(output, data[0]);
  if (lines != Reference(output)) __builtin_trap();
  if (data[0] != 0 && lines != Lines(output, 0)) __builtin_trap();
  return 0;
}
