// The one trace log of the process: every line kept in memory, written to the
// log file once file logging is on, and mirrored on the report pipe of a quiet
// run. ReportError is also the program's only way to show an error box.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/pipes.h"

namespace vt::base {

// Log levels.
namespace level {
constexpr uint8_t Operation = 0;   // "==[text]====..."
constexpr uint8_t StepBegin = 1;   // ">>>>>>>>>>>>> text"
constexpr uint8_t StepEnd = 2;     // "<<<<<<<<<<<<< text"
constexpr uint8_t PhaseBegin = 3;  // "---[>>text]---"
constexpr uint8_t PhaseEnd = 4;    // "---[<<text]---"
constexpr uint8_t Note = 5;        // "--- text"
constexpr uint8_t Detail = 6;      // "... text"
constexpr uint8_t Error = 7;       // the [Error] block
constexpr uint8_t Value = 8;       // "::: text"
}  // namespace level

// ErrorReportFlags: bit 0 shows a message box, bit 1 records the text in
// ErrorList and sends it on the report pipe. 0 means the default (2).
using ErrorReportFlags = uint32_t;
namespace report {
constexpr ErrorReportFlags Default = 0;
constexpr ErrorReportFlags MessageBox = 1;
constexpr ErrorReportFlags Record = 2;
constexpr ErrorReportFlags Both = 3;
}  // namespace report

// Report pipe message types.
namespace pipemsg {
constexpr uint8_t LogLine = 1;
constexpr uint8_t Error = 2;
constexpr uint8_t Processes = 3;
constexpr uint8_t Progress = 4;
// The download: the 128 KiB pieces done and their maximum, joined by ";".
constexpr uint8_t DownloadProgress = 5;
}  // namespace pipemsg

// Formats one line of the given level (without line end).
std::string FormatLogLine(uint8_t level, const std::string& timestamp, const std::string& text);

// "Yes" or "No".
const char* YesNo(bool value);

class TTraceLog {
 public:
  // The process-wide log. The lists and the lock exist before the first line.
  static TTraceLog& Instance();

  void Log(uint8_t level, const std::string& text);
  void ReportError(const std::string& text, ErrorReportFlags flags = report::Default);

  // The engine calls this once with the setup copy's log path: file logging
  // starts there with every line so far. With a run header, a trace an
  // earlier run left there stays: the header line and this run's lines are
  // appended to it. Ignored while /DEBUG logs to its file.
  void SwitchToFile(const std::string& path, const std::string& runHeader = std::string());
  // Writes every line so far to `path` in UTF-8 with byte order mark.
  void SaveCopy(const std::string& path);

  // Sends one message on the report pipe (when there is one).
  void PipeWrite(uint8_t type, const std::string& text);

  std::vector<std::string> LogLines() const;
  bool HasErrors() const;
  // Every recorded error text, each followed by CR LF.
  std::string ErrorText() const;
  std::vector<std::string> ErrorList() const;
  // The path of the log file while lines go to one; empty while the log is
  // kept in memory only.
  std::string FilePath() const;

  // Called once at start-up, after the command line: with /DEBUG the file
  // "setup_trace.log" of the current directory is created anew with a BOM.
  void StartDebugFile();

  // The default flags used for ReportError(…, 0); set to 2 by the command line.
  void SetDefaultErrorFlags(ErrorReportFlags flags);

  // What the log takes from the command line of the process: with `debug`
  // every line goes to "setup_trace.log" from the first one on, a `quiet`
  // run shows no message box, and `reportPipe` (or null) mirrors every line
  // and recorded error. The command line hands these over once it is parsed,
  // and clears them before it closes its pipes.
  void SetOptions(bool debug, bool quiet, platform::IPipe* reportPipe);

  // Test support: forget every line and error, stop file logging.
  void ResetForTesting();

 private:
  TTraceLog() = default;
  void WriteFileLine(const std::string& line);
  // The log file cannot be written: file logging ends, the reason is
  // reported once.
  void FileFailed(const platform::SystemError& error);
  void SendOnPipe(uint8_t type, const std::string& text);

  mutable std::recursive_mutex lock_;
  std::vector<std::string> lines_;
  std::vector<std::string> errors_;
  std::string fileName_ = "setup_trace.log";
  bool fileLogging_ = false;
  bool debugFileStarted_ = false;
  bool fileFailed_ = false;  // the file could not be written; not tried again
  bool pipeBroken_ = false;
  bool debug_ = false;
  bool quiet_ = false;
  platform::IPipe* reportPipe_ = nullptr;
  ErrorReportFlags defaultFlags_ = report::Record;
};

// Shorthands used everywhere.
inline void Log(uint8_t lvl, const std::string& text) { TTraceLog::Instance().Log(lvl, text); }
inline void ReportError(const std::string& text, ErrorReportFlags flags = report::Default) {
  TTraceLog::Instance().ReportError(text, flags);
}

}  // namespace vt::base
