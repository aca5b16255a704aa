/*
 * Signs a file by running an external tool as a child process, and keeps the unsigned file until
 * the tool has succeeded. SignSetupFile moves the file aside and has Run feed the password to the
 * tool; then it removes the old file, or puts it back and throws. SigningPassword reads the
 * password from the environment or a file named there.
 */
#include "signing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vt::build {

namespace {

// Runs the tool with `input` on its standard input; returns its exit status
// and its output (standard output and errors together).
int Run(const std::vector<std::string>& args, const std::string& input, std::string& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in[2], out[2];
  if (pipe(in) != 0) throw std::runtime_error("cannot start " + args[0]);
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    // A copy of in[1] left open here would keep the tool's standard input from ever ending.
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    execvp(argv[0], argv.data());
    // Standard error is the pipe by now, so this text arrives in `output`, where SignSetupFile
    // looks for "cannot run" together with status 127.
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  close(in[0]);
  // Otherwise the read loop below would never see the end of the output.
  close(out[1]);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  // A tool that quits before reading its input would end this process by SIGPIPE; ignored, the
  // write fails and the loop stops.
  sigaction(SIGPIPE, &ignore, &previous);
  for (size_t written = 0; written < input.size();) {
    const ssize_t n = write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  close(in[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, size_t(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool ended by a signal gives 128, so it counts as failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

std::string SigningPassword() {
  // The file goes first, and an empty variable counts as unset. The password is the file's first
  // line, without a CR.
  if (const char* file = std::getenv("VTBUILD_SIGN_PASSWORD_FILE"); file && *file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the password file " + std::string(file));
    std::string password;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
  }
  if (const char* password = std::getenv("VTBUILD_SIGN_PASSWORD")) return password;
  throw std::runtime_error(
      "--sign needs the key's password: set VTBUILD_SIGN_PASSWORD_FILE to a file holding it, or "
      "VTBUILD_SIGN_PASSWORD");
}

void SignSetupFile(const std::string& path, const SignOptions& options) {
  // The password is sent as one line, so a break inside would cut it short.
  if (options.password.find_first_of("\r\n") != std::string::npos)
    throw std::runtime_error("the signing password holds a line break");
  const std::string unsigned_ = path + ".unsigned";
  std::error_code error;
  std::filesystem::rename(path, unsigned_, error);
  if (error) throw std::runtime_error("cannot rename " + path + " for signing: " + error.message());
  std::vector<std::string> args = {options.tool, "sign", "-pkcs12", options.key, "-readpass", "-",
                                   "-h", "sha256", "-in", unsigned_, "-out", path};
  if (!options.timestampUrl.empty()) args.insert(args.end(), {"-ts", options.timestampUrl});
  std::string output;
  int status = 0;
  try {
    status = Run(args, options.password + "\n", output);
  } catch (...) {
    // The error code keeps a failed rename from replacing the exception being passed on.
    std::filesystem::rename(unsigned_, path, error);
    throw;
  }
  if (status != 0) {
    // A failed run may leave partial output under this name.
    std::filesystem::remove(path, error);
    std::filesystem::rename(unsigned_, path, error);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    if (status == 127 && output.find("cannot run") != std::string::npos)
      throw std::runtime_error(output + " (install osslsigncode to sign)");
    throw std::runtime_error("signing " + path + " failed (" + options.tool + " exit status " +
                             std::to_string(status) + "): " + output + "; the file is left unsigned");
  }
  std::filesystem::remove(unsigned_, error);
}

}  // namespace vt::build
