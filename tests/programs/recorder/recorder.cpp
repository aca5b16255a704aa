// recorder: stands in for any external program a test needs (an installer
// tool, a native image generator, a toolbox tool, a custom tool). It is
// copied into a machine under the name the test needs and, when run:
//
//   - appends one line "<its own file name> <its full command line>" (UTF-8,
//     ended by a line feed) to the file named by VT_RECORD_FILE, if set;
//     on Windows, without it, to the file named by the first line of
//     "<its own full path>.record", if that exists (a program the desktop's
//     shell starts gets the shell's environment, not the test's);
//   - sleeps VT_RECORD_SLEEP_MS milliseconds, if set;
//   - writes VT_RECORD_OUTPUT to its standard output and VT_RECORD_ERROR to
//     its standard error, if set, with the escapes \r, \n, \t and \\;
//   - exits with VT_RECORD_EXIT (default 0).
//
// The Windows build records the command line the process was given
// (GetCommandLine). A host build started for a machine gets it from
// VTSETUP_COMMAND_LINE, which the host backend sets for its children; started
// otherwise, it records its arguments joined as Windows would quote them.
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[i + 1];
      if (c == 'r' || c == 'n' || c == 't' || c == '\\') {
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string FileNamePart(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifdef _WIN32

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool Variable(const wchar_t* name, std::string& value) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return false;
  std::wstring buffer(n, L'\0');
  n = ::GetEnvironmentVariableW(name, buffer.data(), n);
  buffer.resize(n);
  value = Narrow(buffer);
  return true;
}

std::string OwnFileName() {
  wchar_t buffer[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
  return FileNamePart(Narrow(std::wstring(buffer, n)));
}

std::string CommandLine() { return Narrow(::GetCommandLineW()); }

// The record file named beside the program ("<own path>.record"), if any.
bool RecordFileBeside(std::string& file) {
  wchar_t buffer[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
  std::wstring name = std::wstring(buffer, n) + L".record";
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char text[4096];
  DWORD read = 0;
  ::ReadFile(h, text, sizeof text, &read, nullptr);
  ::CloseHandle(h);
  file.assign(text, read);
  file = file.substr(0, file.find_first_of("\r\n"));
  return !file.empty();
}

void Append(const std::string& file, const std::string& line) {
  // Programs that run at the same time append to one file: retry while
  // another one has it open.
  for (int attempt = 0; attempt < 400; ++attempt) {
    HANDLE h = ::CreateFileW(Widen(file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      ::CloseHandle(h);
      return;
    }
    if (::GetLastError() != ERROR_SHARING_VIOLATION) return;
    ::Sleep(5);
  }
}

void Write(DWORD which, const std::string& text) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void SleepMs(unsigned long ms) { ::Sleep(ms); }

#define VAR(name) L##name

#else

bool Variable(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

std::string g_argv0;
std::string g_joined;

std::string OwnFileName() { return FileNamePart(g_argv0); }

std::string CommandLine() {
  std::string line;
  if (Variable("VTSETUP_COMMAND_LINE", line)) return line;
  return g_joined;
}

void Append(const std::string& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  // One write: lines of programs running at the same time do not mix.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void Write(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void SleepMs(unsigned long ms) {
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (::nanosleep(&t, &t) != 0) {
  }
}

const int STD_OUTPUT_HANDLE = 1, STD_ERROR_HANDLE = 2;

// An argument quoted so that the Windows rules give it back.
std::string Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

#define VAR(name) name

#endif

int Run() {
  std::string value;
  if (Variable(VAR("VT_RECORD_FILE"), value) && !value.empty())
    Append(value, OwnFileName() + " " + CommandLine() + "\n");
#ifdef _WIN32
  else if (RecordFileBeside(value))
    Append(value, OwnFileName() + " " + CommandLine() + "\n");
#endif
  if (Variable(VAR("VT_RECORD_SLEEP_MS"), value)) SleepMs(std::strtoul(value.c_str(), nullptr, 10));
  if (Variable(VAR("VT_RECORD_OUTPUT"), value)) Write(STD_OUTPUT_HANDLE, Unescape(value));
  if (Variable(VAR("VT_RECORD_ERROR"), value)) Write(STD_ERROR_HANDLE, Unescape(value));
  if (Variable(VAR("VT_RECORD_EXIT"), value)) return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain() { return Run(); }
#else
int main(int argc, char** argv) {
  g_argv0 = argc > 0 ? argv[0] : "recorder";
  for (int i = 0; i < argc; ++i) g_joined += (i ? " " : "") + Quote(argv[i]);
  return Run();
}
#endif
