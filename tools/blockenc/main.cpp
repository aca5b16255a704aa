// vtblockenc: encodes and decodes block streams, and writes sample input, for
// measurements of the encoder and the setup program's decoder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "blockenc/block_encoder.h"
#include "blockenc/sample_data.h"
#include "bundle/block_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns 2, the exit code for a wrong command line, so a command can end with it directly;
// failures during the work exit with 1 from main.
int Usage() {
  std::fprintf(stderr,
               "usage: vtblockenc encode [--min N] [--block-size N] [--short-header] IN OUT\n"
               "       vtblockenc decode IN OUT\n"
               "       vtblockenc generate SIZE [--repeat PERCENT] [--distance N] [--seed N] [--words] OUT\n"
               "sizes take the suffixes K, M, G (powers of 1024)\n");
  return 2;
}

// Reads a decimal number and at most one suffix letter: 8M gives 8 << 20 = 8388608. strtoull
// leaves end at the first character it did not use, so text without digits and leftovers such as
// the B of 8MB both throw.
uint64_t ParseSize(const std::string& text) {
  char* end = nullptr;
  uint64_t value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) throw std::invalid_argument("not a number: " + text);
  switch (*end) {
    case 'k': case 'K': value <<= 10; ++end; break;
    case 'm': case 'M': value <<= 20; ++end; break;
    case 'g': case 'G': value <<= 30; ++end; break;
    default: break;
  }
  if (*end) throw std::invalid_argument("not a size: " + text);
  return value;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Reads in 1 MiB pieces until fread returns nothing, so the size need not be known beforehand. The
// deleter closes the file when growing the vector throws, too.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> data;
  std::vector<uint8_t> piece(1 << 20);
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), f.get())) > 0) data.insert(data.end(), piece.data(), piece.data() + n);
  return data;
}

// Lets the decoder write to a C stream. It takes over the handle and closes it on destruction, so
// no one else may close it. Write returns the count fwrite accepted; one smaller than asked for
// signals failure.
class FileOut : public vt::bundle::IOutStream {
 public:
  explicit FileOut(FILE* f) : f_(f) {}
  ~FileOut() override { std::fclose(f_); }
  uint32_t Write(const void* data, uint32_t size) override { return uint32_t(std::fwrite(data, 1, size, f_)); }

 private:
  FILE* f_;
};

// Truncates an existing file. The caller owns the returned handle.
FILE* OpenOut(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  return f;
}

// Whatever is not recognised, including a last option without its value, lands in files. A
// mistyped option beside two paths thus makes three names and leads to the usage text.
int Encode(std::vector<std::string> args) {
  vt::blockenc::EncoderOptions options;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--min" && i + 1 < args.size()) options.minMatchLength = uint16_t(ParseSize(args[++i]));
    else if (args[i] == "--block-size" && i + 1 < args.size()) options.blockSize = uint32_t(ParseSize(args[++i]));
    else if (args[i] == "--short-header") options.longHeader = false;
    else files.push_back(args[i]);
  }
  if (files.size() != 2) return Usage();
  // Read before the output is opened, so an existing output stays untouched when the input cannot
  // be opened.
  const std::vector<uint8_t> data = ReadFile(files[0]);
  FILE* out = OpenOut(files[1]);
  const auto start = Clock::now();
  const auto stats = vt::blockenc::Encode(
      data.data(), data.size(), [&](const uint8_t* p, size_t n) {
        // The exception passes through the encoder up to main, which prints it.
        if (std::fwrite(p, 1, n, out) != n) throw std::runtime_error("cannot write " + files[1]);
      }, options);
  // fclose flushes what is still buffered, so a full disk may show up just here. The time is taken
  // afterwards and includes that flush.
  const bool closed = std::fclose(out) == 0;
  const double seconds = Seconds(start);
  if (!closed) throw std::runtime_error("cannot write " + files[1]);
  // The rate counts 10^6 bytes to the MB, unlike the size suffixes, which are powers of 1024.
  std::printf("encoded %llu bytes into %llu in %.2f s (%.1f MB/s): %llu blocks, %llu matches of %llu bytes, "
              "%llu far matches of %llu bytes\n",
              (unsigned long long)stats.inputBytes, (unsigned long long)stats.outputBytes, seconds,
              double(stats.inputBytes) / 1e6 / seconds, (unsigned long long)stats.blocks,
              (unsigned long long)stats.matches, (unsigned long long)stats.matchedBytes,
              (unsigned long long)stats.farMatches, (unsigned long long)stats.farMatchedBytes);
  return 0;
}

int Decode(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(args[0].c_str(), "rb"), std::fclose);
  if (!in) throw std::runtime_error("cannot open " + args[0]);
  // The output handle passes to the FileOut, and the FileOut to the reader, so this function does
  // not close it itself.
  vt::bundle::TSReader reader(std::make_unique<FileOut>(OpenOut(args[1])));
  std::vector<uint8_t> piece(1 << 20);
  const auto start = Clock::now();
  size_t n;
  // The pieces are cut without regard to block borders, so the reader has to carry a partly
  // received block over to the next call.
  while ((n = std::fread(piece.data(), 1, piece.size(), in.get())) > 0) {
    if (reader.Write(piece.data(), uint32_t(n)) != n) throw std::runtime_error("cannot write " + args[1]);
  }
  // Covers reading the input file as well as decoding it.
  const double seconds = Seconds(start);
  const auto& stats = reader.Stats();
  // Without a pool the page count is reported as 0.
  std::printf("decoded %llu bytes in %.2f s (%.1f MB/s): pool %zu pages of 1 MiB, peak awaited %llu bytes, "
              "peak pending %zu matches\n",
              (unsigned long long)reader.Position(), seconds, double(reader.Position()) / 1e6 / seconds,
              reader.Pool() ? reader.Pool()->PageCount() : size_t(0), (unsigned long long)stats.peakStoredBytes,
              stats.peakPending);
  return 0;
}

int Generate(const std::vector<std::string>& args) {
  vt::blockenc::SampleOptions options;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    // Given in percent and kept as a fraction: 30 becomes 0.3.
    if (args[i] == "--repeat" && i + 1 < args.size()) options.repeatFraction = std::atof(args[++i].c_str()) / 100;
    else if (args[i] == "--distance" && i + 1 < args.size()) options.minDistance = ParseSize(args[++i]);
    else if (args[i] == "--seed" && i + 1 < args.size()) options.seed = ParseSize(args[++i]);
    else if (args[i] == "--words") options.words = true;
    else rest.push_back(args[i]);
  }
  if (rest.size() != 2) return Usage();
  options.size = ParseSize(rest[0]);
  vt::blockenc::SampleFacts facts;
  const auto data = vt::blockenc::MakeSampleData(options, &facts);
  FILE* out = OpenOut(rest[1]);
  const bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  // Closes first and looks at ok second, so the file is closed after a short write as well.
  if (std::fclose(out) != 0 || !ok) throw std::runtime_error("cannot write " + rest[1]);
  std::printf("wrote %llu bytes: %llu in copies, %llu in runs\n", (unsigned long long)data.size(),
              (unsigned long long)facts.repeatedBytes, (unsigned long long)facts.runBytes);
  return 0;
}

}  // namespace

// The commands report trouble by throwing, which ends here as a message and exit code 1. An
// unknown command matches no line in the try block and falls through to the usage text.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (command == "encode") return Encode(args);
    if (command == "decode") return Decode(args);
    if (command == "generate") return Generate(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vtblockenc: %s\n", e.what());
    return 1;
  }
  return Usage();
}
