// The parsed command line: one object per process, parsed on first use.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pipes.h"

namespace vt::setup {

// A folder path as the installation folder may be given (/INSTALLPATH):
// true when it is a full path (a drive and its root, "C:\...", or a share,
// "\\server\share\..."); `normalized` is then the same folder with "\" for
// every separator, no repeated separators, no "." or ".." components and
// one trailing backslash. A relative path ("Dev", "C:Dev", "\Dev") is false.
bool NormalizeFolderPath(const std::string& path, std::string& normalized);

class TCommandLine {
 public:
  // The process-wide command line, parsed from the platform's arguments on
  // the first call (the pipes of /Q are opened then).
  static TCommandLine& Instance();

  // Parses an argument list (element 0, the program, is not examined).
  // Exposed for tests; Instance() uses the process arguments.
  explicit TCommandLine(const std::vector<std::string>& arguments, bool openPipes = true);
  ~TCommandLine();

  const std::vector<std::string>& Products() const { return products_; }
  bool Quiet() const { return quiet_; }
  bool Uninstall() const { return uninstall_; }
  bool Repair() const { return repair_; }
  const std::string& InstallPath() const { return installPath_; }
  const std::string& PipeNames() const { return pipeNames_; }
  bool Debug() const { return debug_; }
  bool DumpConfig() const { return dumpConfig_; }
  bool SkipToolbox() const { return skipToolbox_; }
  bool SkipVerify() const { return skipVerify_; }
  bool EulaAccepted() const { return eulaAccepted_; }
  int32_t Locale() const { return locale_; }

  // The report pipe (read/write) and control pipe (read) of /Q, or null.
  platform::IPipe* ReportPipe() const { return reportPipe_.get(); }
  platform::IPipe* ControlPipe() const { return controlPipe_.get(); }

  // Problems met while parsing that the entry reports once the log exists
  // (a /LOCALE value that is not a number, a pipe that cannot be opened).
  const std::vector<std::string>& Warnings() const { return warnings_; }
  // Pipes of /Q that could not be opened: the entry stops the run with these.
  const std::vector<std::string>& PipeErrors() const { return pipeErrors_; }

  // Option lookup: whether an argument begins with `name` (ignoring case);
  // the first such argument wins and `value` gets what follows the name and
  // one separator character.
  bool FindOption(const std::string& name, std::string* value) const;

  // Frees the process-wide instance at exit, closing the pipes.
  static void Release() { SetInstanceForTesting(nullptr); }

  // Test support: replace the process-wide instance.
  static void SetInstanceForTesting(std::unique_ptr<TCommandLine> instance);

 private:
  void OpenPipes();

  std::vector<std::string> args_;
  std::vector<std::string> products_;
  bool quiet_ = false;
  bool uninstall_ = false;
  bool repair_ = false;
  std::string installPath_;
  std::string pipeNames_;
  bool debug_ = false;
  bool dumpConfig_ = false;
  bool skipToolbox_ = false;
  bool skipVerify_ = false;
  bool eulaAccepted_ = false;
  int32_t locale_ = 0;
  std::unique_ptr<platform::IPipe> reportPipe_;
  std::unique_ptr<platform::IPipe> controlPipe_;
  std::vector<std::string> warnings_;
  std::vector<std::string> pipeErrors_;
};

// Splits text like a delimited text: `delimiter` and blanks separate, double
// quotes group (a doubled quote inside quotes is one quote).
std::vector<std::string> SplitDelimited(const std::string& text, char delimiter);

}  // namespace vt::setup
