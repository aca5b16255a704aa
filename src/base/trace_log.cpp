#include "base/trace_log.h"
#include "base/error_words.h"

#include <memory>

#include "platform/platform.h"
#include "base/text.h"

namespace vt::base {

namespace {
const char kBom[] = "\xEF\xBB\xBF";
const char kCrLf[] = "\r\n";
const char kDebugFileName[] = "setup_trace.log";

void WriteAll(platform::IFile& file, const std::string& bytes, const std::string& path) {
  uint32_t done = 0;
  platform::ErrorCode code = file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  if (code == platform::err::Success && done != bytes.size()) code = platform::err::DiskFull;
  if (code != platform::err::Success)
    throw platform::SystemError(code, Format("Cannot write to %s - %s", path.c_str(), ErrorCodeWords(code).c_str()));
}

std::unique_ptr<platform::IFile> OpenLogFile(const std::string& path, platform::FileDisposition disposition) {
  std::unique_ptr<platform::IFile> file;
  platform::ErrorCode code =
      platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::Read | platform::share::Write,
                                 disposition, file);
  if (code != platform::err::Success)
    throw platform::SystemError(code, Format("Cannot open %s - %s", path.c_str(), ErrorCodeWords(code).c_str()));
  return file;
}

// Writes a whole new file: byte order mark, then each line with CR LF.
void WriteNewFile(const std::string& path, const std::vector<std::string>& lines) {
  std::string bytes = kBom;
  for (const auto& line : lines) bytes += line + kCrLf;
  auto file = OpenLogFile(path, platform::FileDisposition::CreateAlways);
  WriteAll(*file, bytes, path);
}
}  // namespace

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

std::string FormatLogLine(uint8_t lvl, const std::string& ts, const std::string& text) {
  switch (lvl) {
    case level::Operation:
      return ts + " ==[" + text + "]" + std::string(47, '=');
    case level::StepBegin:
      return ts + " >>>>>>>>>>>>> " + text;
    case level::StepEnd:
      return ts + " <<<<<<<<<<<<< " + text;
    case level::PhaseBegin:
      return ts + " ---[>>" + text + "]---";
    case level::PhaseEnd:
      return ts + " ---[<<" + text + "]---";
    case level::Note:
      return ts + " --- " + text;
    case level::Detail:
      return ts + " ... " + text;
    case level::Error:
      return ts + " " + std::string(21, '*') + "[Error]" + std::string(21, '*') + kCrLf + text + kCrLf +
             std::string(49, '*');
    default:
      return ts + " ::: " + text;
  }
}

TTraceLog& TTraceLog::Instance() {
  static TTraceLog* log = new TTraceLog();  // lives until the process ends
  return *log;
}

void TTraceLog::StartDebugFile() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  try {
    WriteNewFile(kDebugFileName, {});
  } catch (...) {
    // The start fails with this reason; the log does not try the file again.
    fileFailed_ = true;
    throw;
  }
  debugFileStarted_ = true;
}

void TTraceLog::Log(uint8_t lvl, const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::string line = FormatLogLine(lvl, platform::System().LocalTimestamp(), text);
  platform::System().TraceLine(line);
  lines_.push_back(line);
  if (!fileLogging_ && debug_ && !fileFailed_) {
    fileName_ = kDebugFileName;
    try {
      if (platform::Files().GetAttributes(fileName_) == platform::attr::Invalid) WriteNewFile(fileName_, {});
      fileLogging_ = true;
    } catch (const platform::SystemError& e) {
      FileFailed(e);
    }
  }
  if (fileLogging_) {
    try {
      WriteFileLine(line);
    } catch (const platform::SystemError& e) {
      FileFailed(e);
    }
  }
  SendOnPipe(pipemsg::LogLine, line);
}

void TTraceLog::FileFailed(const platform::SystemError& error) {
  // Only the file stops: the lines stay in memory and go on to the pipe, and
  // the operation under way is not torn apart by its own log. Said once.
  fileLogging_ = false;
  if (fileFailed_) return;
  fileFailed_ = true;
  std::string reason = platform::System().ErrorText(error.code());
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.'))
    reason.pop_back();
  ReportError(Format("The trace file %s cannot be written (%s, code %u); the trace goes on without it",
                     fileName_.c_str(), reason.c_str(), error.code()),
              report::Record);
}

void TTraceLog::WriteFileLine(const std::string& line) {
  auto file = OpenLogFile(fileName_, platform::FileDisposition::OpenExisting);
  platform::ErrorCode code = file->Seek(0, platform::SeekOrigin::End);
  if (code != platform::err::Success)
    throw platform::SystemError(code, Format("Cannot write to %s - %s", fileName_.c_str(), ErrorCodeWords(code).c_str()));
  WriteAll(*file, line + kCrLf, fileName_);
}

void TTraceLog::SendOnPipe(uint8_t type, const std::string& text) {
  platform::IPipe* pipe = reportPipe_;
  if (!pipe || pipeBroken_) return;
  std::string message(1, static_cast<char>(type));
  message += text;
  platform::ErrorCode code = pipe->Write(message.data(), static_cast<uint32_t>(message.size()));
  if (code != platform::err::Success) {
    // The parent has gone: stop sending and keep the log in memory and file,
    // so that the operation under way is not torn apart halfway.
    pipeBroken_ = true;
    Log(level::Value, "Report pipe closed - " + ErrorCodeWords(code));
  }
}

void TTraceLog::PipeWrite(uint8_t type, const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  SendOnPipe(type, text);
}

void TTraceLog::ReportError(const std::string& text, ErrorReportFlags flags) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Log(level::Error, text);
  if ((flags & report::MessageBox) && quiet_) flags = report::Record;
  if (flags == report::Default) flags = defaultFlags_;
  if (flags & report::MessageBox) platform::System().ShowMessage(text, "Error", platform::MessageIcon::Error);
  if (flags & report::Record) {
    errors_.push_back(text);
    SendOnPipe(pipemsg::Error, text);
  }
}

void TTraceLog::SwitchToFile(const std::string& path, const std::string& runHeader) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (fileLogging_ || debugFileStarted_ || debug_ || fileFailed_) return;
  std::vector<std::string> lines;
  if (!runHeader.empty()) lines.push_back(runHeader);
  lines.insert(lines.end(), lines_.begin(), lines_.end());
  fileName_ = path;
  try {
    if (!runHeader.empty() && platform::Files().GetAttributes(path) != platform::attr::Invalid &&
        (platform::Files().GetAttributes(path) & platform::attr::Directory) == 0) {
      // An earlier run's trace stays: this run follows it.
      auto file = OpenLogFile(path, platform::FileDisposition::OpenExisting);
      platform::ErrorCode code = file->Seek(0, platform::SeekOrigin::End);
      if (code != platform::err::Success)
        throw platform::SystemError(code, Format("Cannot write to %s - %u", path.c_str(), code));
      std::string bytes;
      for (const auto& line : lines) bytes += line + kCrLf;
      WriteAll(*file, bytes, path);
    } else {
      WriteNewFile(path, lines);
    }
    fileLogging_ = true;
  } catch (const platform::SystemError& e) {
    FileFailed(e);
  }
}

void TTraceLog::SaveCopy(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  WriteNewFile(path, lines_);
}

std::vector<std::string> TTraceLog::LogLines() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return lines_;
}

bool TTraceLog::HasErrors() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return !errors_.empty();
}

std::string TTraceLog::ErrorText() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::string all;
  for (const auto& e : errors_) all += e + kCrLf;
  return all;
}

std::vector<std::string> TTraceLog::ErrorList() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return errors_;
}

std::string TTraceLog::FilePath() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return fileLogging_ ? fileName_ : std::string();
}

void TTraceLog::SetDefaultErrorFlags(ErrorReportFlags flags) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  defaultFlags_ = flags;
}

void TTraceLog::SetOptions(bool debug, bool quiet, platform::IPipe* reportPipe) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  debug_ = debug;
  quiet_ = quiet;
  reportPipe_ = reportPipe;
}

void TTraceLog::ResetForTesting() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  lines_.clear();
  errors_.clear();
  fileName_ = kDebugFileName;
  fileLogging_ = false;
  debugFileStarted_ = false;
  fileFailed_ = false;
  pipeBroken_ = false;
  defaultFlags_ = report::Record;
}

}  // namespace vt::base
