// Process and user services of the host machine: the profile answers the
// questions about Windows, the user and the administrator test.
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "platform/common/result_texts.h"
#include "platform/host/host_services.h"

namespace vt::host {

namespace err = platform::err;
using platform::AdminCheck;
using platform::MessageIcon;
using platform::OsVersion;

HostSystem::HostSystem(Machine& machine, std::string programPath, std::vector<std::string> arguments)
    : machine_(machine), programPath_(std::move(programPath)), arguments_(std::move(arguments)) {
  if (const char* kill = ::getenv("VTSETUP_KILL_AT"); kill && *kill) {
    killAt_ = kill;
    const size_t at = killAt_.rfind('@');
    if (at != std::string::npos && at + 1 < killAt_.size() &&
        killAt_.find_first_not_of("0123456789", at + 1) == std::string::npos) {
      killCount_ = std::max(1L, std::strtol(killAt_.c_str() + at + 1, nullptr, 10)) - 1;
      killAt_.resize(at);
    }
  }
}

platform::SetupLock HostSystem::TakeSetupLock() { return machine_.TakeSetupLock(); }

void HostSystem::TraceLine(const std::string& line) {
  if (killAt_.empty() || line.find(killAt_) == std::string::npos) return;
  if (killCount_-- > 0) return;
  ::kill(::getpid(), SIGKILL);
}

std::string HostSystem::ProgramPath() { return programPath_; }

std::vector<std::string> HostSystem::Arguments() {
  std::vector<std::string> all{programPath_};
  all.insert(all.end(), arguments_.begin(), arguments_.end());
  return all;
}

void HostSystem::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  // Nobody can click on the host: the box is written out and "closed" at once.
  const char* kind = icon == MessageIcon::Error     ? "error"
                     : icon == MessageIcon::Warning ? "warning"
                     : icon == MessageIcon::Question ? "question"
                                                     : "information";
  ++messagesShown_;
  fprintf(stderr, "[message box, %s] %s: %s\n", kind, caption.c_str(), text.c_str());
  fflush(stderr);
}

AdminCheck HostSystem::CheckAdministrators() {
  std::string admin = machine_.GetProfile().admin;
  AdminCheck check;
  if (admin == "missing") {
    check.outcome = AdminCheck::Outcome::FunctionMissing;
  } else if (admin == "failed") {
    check.outcome = AdminCheck::Outcome::CallFailed;
    check.error = err::AccessDenied;
  } else {
    check.outcome = AdminCheck::Outcome::Answered;
    check.isMember = admin == "yes";
  }
  return check;
}

ErrorCode HostSystem::InitializeCom() { return err::Success; }

std::vector<std::string> SplitArgumentText(const std::string& text) {
  std::vector<std::string> arguments;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
      if (text[i] == '\\') {
        size_t slashes = 0;
        while (i < n && text[i] == '\\') ++slashes, ++i;
        if (i < n && text[i] == '"') {
          argument.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(slashes, '\\');
        }
      } else if (text[i] == '"') {
        // Inside quotes a doubled quote is one quote character.
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          argument += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += text[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

void HostSystem::UninitializeCom() {}

namespace {

struct LocaleFormat {
  uint32_t locale;
  const char* date;  // d, dd, M, MM, yyyy
  const char* time;  // h, hh, H, HH, mm, ss, tt
};

const LocaleFormat kFormats[] = {
    {0x0409, "M/d/yyyy", "h:mm:ss tt"},  {0x0809, "dd/MM/yyyy", "HH:mm:ss"}, {0x0407, "dd.MM.yyyy", "HH:mm:ss"},
    {0x040C, "dd/MM/yyyy", "HH:mm:ss"},  {0x0410, "dd/MM/yyyy", "HH:mm:ss"}, {0x0C0A, "dd/MM/yyyy", "H:mm:ss"},
    {0x0411, "yyyy/MM/dd", "H:mm:ss"},   {0x0419, "dd.MM.yyyy", "H:mm:ss"},  {0x0804, "yyyy/M/d", "H:mm:ss"},
    {0x0413, "d-M-yyyy", "HH:mm:ss"},    {0x0415, "yyyy-MM-dd", "HH:mm:ss"}, {0x041D, "yyyy-MM-dd", "HH:mm:ss"},
};

std::string Expand(const char* format, int year, int month, int day, int hour, int minute, int second) {
  std::string out;
  const char* p = format;
  while (*p) {
    char c = *p;
    size_t run = 1;
    while (p[run] == c) ++run;
    char buffer[16];
    switch (c) {
      case 'y': snprintf(buffer, sizeof buffer, run >= 4 ? "%04d" : "%02d", run >= 4 ? year : year % 100); out += buffer; break;
      case 'M': snprintf(buffer, sizeof buffer, run >= 2 ? "%02d" : "%d", month); out += buffer; break;
      case 'd': snprintf(buffer, sizeof buffer, run >= 2 ? "%02d" : "%d", day); out += buffer; break;
      case 'H': snprintf(buffer, sizeof buffer, run >= 2 ? "%02d" : "%d", hour); out += buffer; break;
      case 'h': {
        int h12 = hour % 12 == 0 ? 12 : hour % 12;
        snprintf(buffer, sizeof buffer, run >= 2 ? "%02d" : "%d", h12);
        out += buffer;
        break;
      }
      case 'm': snprintf(buffer, sizeof buffer, "%02d", minute); out += buffer; break;
      case 's': snprintf(buffer, sizeof buffer, "%02d", second); out += buffer; break;
      case 't': out += hour < 12 ? "AM" : "PM"; break;
      default: out.append(run, c);
    }
    p += run;
  }
  return out;
}

}  // namespace

std::string FormatTimestamp(uint32_t locale, int year, int month, int day, int hour, int minute, int second) {
  const LocaleFormat* format = nullptr;
  for (const auto& f : kFormats)
    if (f.locale == (locale & 0xFFFF)) format = &f;
  const char* date = format ? format->date : "yyyy-MM-dd";
  const char* time = format ? format->time : "HH:mm:ss";
  return Expand(date, year, month, day, hour, minute, second) + " " +
         Expand(time, year, month, day, hour, minute, second);
}

std::string HostSystem::LocalTimestamp() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return FormatTimestamp(machine_.GetProfile().locale, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour, local.tm_min, local.tm_sec);
}

namespace {

// The number formats of the locales the machine plays: decimal separator,
// thousands separator (groups of three). Others take the en-US ones.
struct NumberFormat {
  uint32_t locale;
  const char* decimal;
  const char* thousands;
};

const char* const kNoBreakSpace = "\xC2\xA0";
const NumberFormat kNumberFormats[] = {
    {0x0409, ".", ","}, {0x0809, ".", ","}, {0x0407, ",", "."}, {0x040C, ",", kNoBreakSpace},
    {0x0410, ",", "."}, {0x0C0A, ",", "."}, {0x0411, ".", ","}, {0x0419, ",", kNoBreakSpace},
    {0x0804, ".", ","}, {0x0413, ",", "."}, {0x0415, ",", kNoBreakSpace}, {0x041D, ",", kNoBreakSpace},
};

}  // namespace

std::string FormatNumberFor(uint32_t locale, double value, int decimals) {
  const char* decimal = ".";
  const char* thousands = ",";
  for (const auto& f : kNumberFormats)
    if (f.locale == (locale & 0xFFFF)) decimal = f.decimal, thousands = f.thousands;
  if (decimals < 0) decimals = 0;
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value < 0 ? -value : value);
  std::string digits = buffer;
  std::string fraction;
  size_t point = digits.find('.');
  if (point != std::string::npos) {
    fraction = digits.substr(point + 1);
    digits.resize(point);
  }
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += thousands;
    out += digits[i];
  }
  if (!fraction.empty()) out += decimal + fraction;
  // "-0.00" is written without its sign, as Windows writes it.
  bool zero = digits.find_first_not_of('0') == std::string::npos && fraction.find_first_not_of('0') == std::string::npos;
  return value < 0 && !zero ? "-" + out : out;
}

std::string HostSystem::FormatNumber(double value, int decimals) {
  return FormatNumberFor(machine_.GetProfile().locale, value, decimals);
}

uint16_t HostSystem::UserUiLanguage() { return machine_.GetProfile().uiLanguage; }
uint32_t HostSystem::UserLocale() { return machine_.GetProfile().locale; }
uint32_t HostSystem::AnsiCodePage() { return machine_.GetProfile().ansiCodePage; }

namespace {

// Converts with iconv; an input sequence that cannot be converted is skipped
// (one byte, or one UTF-8 character) and written as "?".
std::string Convert(const char* to, const char* from, const std::string& text, bool fromUtf8) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip one character of input.
    size_t skip = 1;
    if (fromUtf8) {
      unsigned char c = static_cast<unsigned char>(*in);
      skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (skip > inLeft) skip = inLeft;
    }
    in += skip;
    inLeft -= skip;
    out += '?';
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return out;
}

std::string CodePageName(uint32_t codePage) {
  if (codePage == 65001) return "UTF-8";
  if (codePage == 20127) return "ASCII";
  if (codePage == 28591) return "ISO-8859-1";
  return "CP" + std::to_string(codePage);
}

}  // namespace

std::string CodePageToUtf8(uint32_t codePage, const std::string& text) {
  return Convert("UTF-8", CodePageName(codePage).c_str(), text, false);
}

std::string Utf8ToCodePage(uint32_t codePage, const std::string& text) {
  return Convert(CodePageName(codePage).c_str(), "UTF-8", text, true);
}

std::string HostSystem::AnsiToUtf8(const std::string& ansi) { return CodePageToUtf8(AnsiCodePage(), ansi); }
std::string HostSystem::Utf8ToAnsi(const std::string& utf8) { return Utf8ToCodePage(AnsiCodePage(), utf8); }

OsVersion HostSystem::GetOsVersion() {
  Profile p = machine_.GetProfile();
  OsVersion v;
  p.Version(v.major, v.minor, v.build);
  v.servicePackMajor = p.servicePack;
  v.productType = p.productType;
  if (p.servicePack) v.servicePack = "Service Pack " + std::to_string(p.servicePack);
  return v;
}

platform::Wow64Check HostSystem::CheckWow64() {
  platform::Wow64Check check;
  check.isWow64 = machine_.GetProfile().wow64;
  return check;
}

uint32_t HostSystem::UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<uint32_t>(count) : 1;
}

uint64_t HostSystem::TickCount() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void HostSystem::Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::string HostSystem::ErrorText(ErrorCode code) {
  // What the machine's error codes mean, in this program's words. An HRESULT
  // that carries a Windows error code means what that code means.
  if ((code & 0xFFFF0000u) == 0x80070000u) return ErrorText(code & 0xFFFFu);
  if (platform::IsRuntimeResult(code)) return platform::RuntimeResultText(code);
  switch (code) {
    case 0: return "The operation succeeded.";
    case 1: return "The function does not apply here.";
    case 2: return "The file does not exist.";
    case 3: return "A folder of the path does not exist.";
    case 5: return "Access was refused.";
    case 6: return "The handle is not valid.";
    case 8: return "There is not enough memory for this.";
    case 11: return "The program has a format that is not valid.";
    case 13: return "The data are not valid.";
    case 17: return "A file cannot be moved to another drive.";
    case 18: return "No more files were found.";
    case 29: return "Writing to the device failed.";
    case 30: return "Reading from the device failed.";
    case 32: return "Another process has the file open.";
    case 33: return "Another process has locked a part of the file.";
    case 38: return "The end of the file was reached.";
    case 50: return "The request is not supported.";
    case 80: return "The file already exists.";
    case 87: return "A parameter is wrong.";
    case 109: return "The other end closed the pipe.";
    case 112: return "The disk is full.";
    case 120: return "This function is not available on this system.";
    case 122: return "The buffer given is too small.";
    case 123: return "The file or folder name is not valid.";
    case 126: return "A module (DLL) could not be found.";
    case 127: return "A function could not be found in its module.";
    case 131: return "The position would lie before the start of the file.";
    case 145: return "The folder is not empty.";
    case 161: return "The path is not valid.";
    case 183: return "It already exists, so it cannot be created.";
    case 193: return "The file is not a Windows program this system can run.";
    case 231: return "Every instance of the pipe is busy.";
    case 232: return "The pipe is being closed.";
    case 233: return "No process is at the other end of the pipe.";
    case 234: return "More data are waiting.";
    case 259: return "There are no more items.";
    case 267: return "The folder name is not valid, or it names a file.";
    case 1018: return "The registry key has been marked for deletion.";
    case 1168: return "The element was not found.";
    case 1314: return "The process lacks a privilege it needs.";
    case 4390: return "The file or folder is not a reparse point.";
    default: return platform::ComResultText(code);
  }
}

}  // namespace vt::host
