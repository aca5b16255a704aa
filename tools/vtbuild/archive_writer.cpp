#include "archive_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "archive_iv.h"
#include "blockenc/block_encoder.h"

namespace vt::build {

namespace fs = std::filesystem;

namespace {

// Collects the files below `folder` into `entries`. Links to files and
// folders are followed; a link that leads back into a folder being walked is
// a loop. Anything that is not a file or a folder (a FIFO, a socket, a
// device, a dangling link) is refused by name: the archive would lack it.
void CollectTree(const fs::path& root, const fs::path& folder, std::vector<fs::path>& walking,
                 std::vector<ArchiveEntry>& entries) {
  std::error_code error;
  const fs::path real = fs::canonical(folder, error);
  if (error) throw std::runtime_error(folder.string() + ": cannot read the folder: " + error.message());
  for (const fs::path& open : walking) {
    if (open == real)
      throw std::runtime_error(folder.string() + ": a link loop (it leads back to " + open.string() + ")");
  }
  walking.push_back(real);
  fs::directory_iterator it(folder, error);
  if (error) throw std::runtime_error(folder.string() + ": cannot read the folder: " + error.message());
  std::vector<fs::path> children;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    children.push_back(it->path());
  }
  if (error) throw std::runtime_error(folder.string() + ": cannot read the folder: " + error.message());
  for (const fs::path& child : children) {
    const fs::file_status own = fs::symlink_status(child, error);
    const fs::file_status status = fs::status(child, error);
    if (fs::is_symlink(own) && !fs::exists(status))
      throw std::runtime_error(child.string() + ": a link to nothing (the archive would lack it)");
    if (fs::is_directory(status)) {
      CollectTree(root, child, walking, entries);
    } else if (fs::is_regular_file(status)) {
      std::string name = child.lexically_relative(root).generic_string();
      std::replace(name.begin(), name.end(), '/', '\\');
      ArchiveEntry entry;
      entry.name = name;
      entry.hostPath = child.string();
      entries.push_back(std::move(entry));
    } else {
      const char* kind = fs::is_fifo(status)              ? "a FIFO"
                         : fs::is_socket(status)          ? "a socket"
                         : fs::is_block_file(status) ||
                                   fs::is_character_file(status) ? "a device"
                                                                 : "not a regular file";
      throw std::runtime_error(child.string() + ": " + kind + ", not a file the archive can hold");
    }
  }
  walking.pop_back();
}

}  // namespace

std::vector<ArchiveEntry> TreeEntries(const std::string& root) {
  if (!fs::is_directory(root)) throw std::runtime_error("archive tree " + root + " is not a folder");
  std::vector<ArchiveEntry> entries;
  std::vector<fs::path> walking;
  CollectTree(fs::path(root), fs::path(root), walking, entries);
  std::sort(entries.begin(), entries.end(), [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.name < b.name; });
  return entries;
}

// An empty hostPath means that the entry's content is held in bytes.
uint64_t EntrySize(const ArchiveEntry& entry) {
  return entry.hostPath.empty() ? entry.bytes.size() : uint64_t(fs::file_size(entry.hostPath));
}

namespace {

// Runs 7-Zip in `dir` with `input` on its standard input. Its standard
// output goes to `output` when given, else nowhere; its errors go nowhere.
// Never shows the arguments. The program runs in a session of its own,
// without a controlling terminal, so that it asks standard input for a
// password rather than the terminal. `what` names the work in the error of
// a failing run.
void RunSevenZip(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                 const std::string& input, const std::string& what,
                 const std::function<void(const char*, size_t)>& output = nullptr) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in[2], out[2] = {-1, -1};
  if (pipe(in) != 0) throw std::runtime_error("cannot start " + program);
  if (output && pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("cannot start " + program);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) close(fd);
    throw std::runtime_error("cannot start " + program);
  }
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    const int null = open("/dev/null", O_RDWR);
    if (out[1] >= 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
    } else if (null >= 0) {
      dup2(null, 1);
    }
    if (null >= 0) dup2(null, 2);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  if (out[1] >= 0) close(out[1]);
  // A program that ends without reading must not take the builder with it.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  for (size_t written = 0; written < input.size();) {
    const ssize_t n = write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  close(in[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  if (out[0] >= 0) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output(buffer, size_t(n));
    }
    close(out[0]);
  }
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) throw std::runtime_error("cannot learn how " + program + " ended: " + std::strerror(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(program + " could not " + what + " (exit status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  }
}

// The percentages 7-Zip prints while it works (-bsp1: "  42% 1 + data.7z",
// redrawn with backspaces): each new one goes to `progress`.
class PercentReader {
 public:
  explicit PercentReader(const std::function<void(int)>& progress) : progress_(progress) {}
  // The state lives across calls, so a number split between two reads still counts: "4" and then
  // "2%" reports 42. The cap at 1000 keeps long digit strings from overflowing while leaving them
  // out of range. A character other than a digit ends the number, and a repeated percentage is not
  // reported again.
  void operator()(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c >= '0' && c <= '9') {
        number_ = number_ < 0 ? c - '0' : std::min(number_ * 10 + (c - '0'), 1000);
      } else {
        if (c == '%' && number_ >= 0 && number_ <= 100 && number_ != last_) progress_(last_ = number_);
        number_ = -1;
      }
    }
  }

 private:
  // A reference, so the function has to outlive the reader.
  const std::function<void(int)>& progress_;
  int number_ = -1, last_ = -1;
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "vtbuild-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code form reports failure without throwing, which matters in a destructor.
    fs::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

// Gives one line per entry, such as "docs\a.txt,120" with CR LF. Sizes are appended to the vector
// when one is passed.
std::string FileListText(const std::vector<ArchiveEntry>& entries, std::vector<uint64_t>* sizes) {
  std::string text;
  for (const ArchiveEntry& entry : entries) {
    const uint64_t size = EntrySize(entry);
    if (size > 0x7FFFFFFF) throw std::runtime_error(entry.name + " is larger than 2 GiB");
    // A line break inside a name would split its entry into two lines.
    if (entry.name.empty() || entry.name.find_first_of("\r\n") != std::string::npos) {
      throw std::runtime_error("archive entry name \"" + entry.name + "\" cannot be listed");
    }
    text += entry.name + "," + std::to_string(size) + "\r\n";
    if (sizes) sizes->push_back(size);
  }
  return text;
}

Bytes MakeDataArchive(const std::vector<ArchiveEntry>& entries, const std::string& password,
                      const ArchiveOptions& options) {
  if (password.empty()) throw std::runtime_error("the archive needs a password (a configuration record)");
  if (options.level < 0 || options.level > 9) throw std::runtime_error("archive level out of range");
  TempDir temp;
  std::vector<uint64_t> sizes;
  const std::string list = FileListText(entries, &sizes);
  uint64_t total = 0;
  for (uint64_t size : sizes) total += size;
  // The item names sort in item order: 0 is the list, 1 the content.
  {
    std::ofstream out(temp.path + "/0", std::ios::binary);
    out.write(list.data(), std::streamsize(list.size()));
    if (!out) throw std::runtime_error("cannot write the file list");
  }
  const auto report = [&](const char* phase, int percent) {
    if (options.progress) options.progress(phase, percent);
  };
  {
    Bytes content;
    content.reserve(size_t(total));
    report("reading", 0);
    for (const ArchiveEntry& entry : entries) {
      if (entry.hostPath.empty()) {
        content.insert(content.end(), entry.bytes.begin(), entry.bytes.end());
      } else {
        const Bytes bytes = ReadFileBytes(entry.hostPath);
        content.insert(content.end(), bytes.begin(), bytes.end());
      }
      if (total > 0) report("reading", int(uint64_t(content.size()) * 100 / total));
    }
    report("deduplicating", 0);
    std::ofstream out(temp.path + "/1", std::ios::binary);
    blockenc::Encode(content.data(), content.size(), [&out](const uint8_t* data, size_t size) {
      out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    });
    if (!out) throw std::runtime_error("cannot write the content");
  }
  // AES on the items, the headers in the clear (the setup program opens the
  // archive without a password for removals), one solid block per item. The
  // password goes to 7-Zip's prompt on its standard input: on its command
  // line every local user could read it while it runs.
  report("compressing", 0);
  const std::function<void(int)> compressing = [&](int percent) { report("compressing", percent); };
  PercentReader percents(compressing);
  // No time stamps and fixed attributes, a plain header, and (below) vectors
  // of its own: the same files give the same archive on every run.
  for (const char* item : {"/0", "/1"}) fs::permissions(temp.path + item, fs::perms(0644));
  RunSevenZip(options.sevenZip,
              {"a", "-t7z", "-bsp1", "-bso0", "-y", "-mhe=off", "-mhc=off", "-mtm=off", "-mtc=off", "-mta=off",
               "-ms=off", "-mx=" + std::to_string(options.level), "-p", "--", "data.7z", "0", "1"},
              temp.path, password + "\n", "make the archive",
              [&](const char* data, size_t size) { percents(data, size); });
  Bytes archive = ReadFileBytes(temp.path + "/data.7z");
  FixArchiveVectors(archive, password);
  return archive;
}

std::string ReadArchiveFileList(const uint8_t* archive, size_t size, const std::string& password,
                                const std::string& sevenZip) {
  TempDir temp;
  {
    std::ofstream out(temp.path + "/data.7z", std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive), std::streamsize(size));
    if (!out) throw std::runtime_error("cannot write a temporary copy of the archive");
  }
  std::string list;
  RunSevenZip(sevenZip, {"x", "-so", "-y", "--", "data.7z", "0"}, temp.path, password + "\n",
              "read the archive's file list", [&](const char* data, size_t n) { list.append(data, n); });
  return list;
}

int64_t CountArchiveFiles(const Bytes& archive, const std::string& password, const std::string& sevenZip) {
  std::string list;
  try {
    list = ReadArchiveFileList(archive.data(), archive.size(), password, sevenZip);
  } catch (const std::runtime_error&) {
    return -1;
  }
  int64_t files = 0;
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\n', at);
    const std::string line = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line != "\r") ++files;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return files;
}

}  // namespace vt::build
