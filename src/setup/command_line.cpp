#include "setup/command_line.h"
#include "base/error_words.h"

#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"

namespace vt::setup {

using namespace base;

namespace {
std::unique_ptr<TCommandLine>& InstanceSlot() {
  static std::unique_ptr<TCommandLine> instance;
  return instance;
}

// Hands the trace log what it takes from the process's command line (or
// clears it when there is none).
void HandToLog(const TCommandLine* commandLine) {
  base::TTraceLog::Instance().SetOptions(commandLine && commandLine->Debug(), commandLine && commandLine->Quiet(),
                                         commandLine ? commandLine->ReportPipe() : nullptr);
}
}  // namespace

TCommandLine& TCommandLine::Instance() {
  auto& slot = InstanceSlot();
  if (!slot) {
    slot = std::make_unique<TCommandLine>(platform::System().Arguments());
    HandToLog(slot.get());
  }
  return *slot;
}

void TCommandLine::SetInstanceForTesting(std::unique_ptr<TCommandLine> instance) {
  // The log lets go of the old pipes before they close.
  HandToLog(instance.get());
  InstanceSlot() = std::move(instance);
}

TCommandLine::TCommandLine(const std::vector<std::string>& arguments, bool openPipes) {
  if (!arguments.empty()) args_.assign(arguments.begin() + 1, arguments.end());

  quiet_ = FindOption("/Q", &pipeNames_);
  repair_ = FindOption("-R", nullptr);
  uninstall_ = FindOption("-U", nullptr);
  FindOption("/INSTALLPATH", &installPath_);
  debug_ = FindOption("/DEBUG", nullptr);
  dumpConfig_ = FindOption("/CONFIGFILE", nullptr);
  skipToolbox_ = FindOption("/SKIPTOOLBOX", nullptr);
  skipVerify_ = FindOption("/SKIPVERIFY", nullptr);

  std::string locale;
  FindOption("/LOCALE", &locale);
  if (!locale.empty() && !ParseInt32(locale, locale_)) {
    // Not a number: ignored, the bundles' own language rules apply.
    locale_ = 0;
    warnings_.push_back("Invalid /LOCALE value ignored: " + locale);
  }

  std::string eula;
  if (FindOption("/EULA", &eula)) eulaAccepted_ = SameText(eula, "Accept");

  for (const auto& arg : args_)
    if (!StartsText("/", arg) && !StartsText("-", arg)) products_.push_back(arg);

  TTraceLog::Instance().SetDefaultErrorFlags(report::Record);

  if (openPipes) OpenPipes();
}

TCommandLine::~TCommandLine() = default;

bool TCommandLine::FindOption(const std::string& name, std::string* value) const {
  for (const auto& arg : args_) {
    if (!StartsText(name, arg)) continue;
    if (value) *value = arg.size() > name.size() + 1 ? arg.substr(name.size() + 1) : std::string();
    return true;
  }
  return false;
}

void TCommandLine::OpenPipes() {
  if (pipeNames_.empty()) return;
  std::vector<std::string> names = SplitDelimited(pipeNames_, ';');
  // The first name is the report pipe, the second the control pipe. With one
  // name the run reports but cannot be cancelled by the parent.
  struct Wanted {
    size_t index;
    platform::PipeAccess access;
    std::unique_ptr<platform::IPipe>* slot;
  } wanted[] = {{0, platform::PipeAccess::ReadWrite, &reportPipe_}, {1, platform::PipeAccess::Read, &controlPipe_}};
  for (const auto& w : wanted) {
    if (w.index >= names.size()) break;
    std::string full = "\\\\.\\pipe\\" + names[w.index];
    platform::ErrorCode code = platform::Pipes().Open(full, w.access, *w.slot);
    if (code != platform::err::Success) {
      w.slot->reset();
      pipeErrors_.push_back(Format("Cannot open pipe %s - %s", full.c_str(), base::ErrorCodeWords(code).c_str()));
    }
  }
}

std::vector<std::string> SplitDelimited(const std::string& text, char delimiter) {
  std::vector<std::string> parts;
  size_t i = 0;
  const size_t n = text.size();
  auto isSeparator = [&](char c) { return c == delimiter || (c > 0 && c <= ' '); };
  while (i < n) {
    while (i < n && text[i] > 0 && text[i] <= ' ') ++i;  // blanks before an item
    if (i >= n) break;
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      while (i < n && !isSeparator(text[i])) item += text[i++];
    } else {
      while (i < n && !isSeparator(text[i])) item += text[i++];
    }
    parts.push_back(item);
    while (i < n && text[i] > 0 && text[i] <= ' ') ++i;  // blanks after an item
    if (i < n && text[i] == delimiter) {
      ++i;
      // A delimiter at the very end yields one more, empty, item.
      if (i == n) parts.emplace_back();
    }
  }
  return parts;
}

bool NormalizeFolderPath(const std::string& path, std::string& normalized) {
  std::string text = path;
  for (char& c : text)
    if (c == '/') c = '\\';
  std::string prefix;
  size_t rest = 0;
  size_t fixedParts = 0;  // the server and share of a share path stay
  if (text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
      text[1] == ':' && text[2] == '\\') {
    prefix = text.substr(0, 3);
    rest = 3;
  } else if (text.size() > 2 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\') {
    prefix = "\\\\";
    rest = 2;
    fixedParts = 2;
  } else {
    return false;
  }
  std::vector<std::string> parts;
  size_t start = rest;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == "..") {
      if (parts.size() > fixedParts) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.size() < fixedParts) return false;
  normalized = prefix;
  for (const std::string& part : parts) normalized += part + "\\";
  return true;
}

}  // namespace vt::setup
