/*
 * Plays the installer's wizard from a text script and records the traffic with the core. Show
 * keeps the core and hands Step to the driver; a Step answers pending process errors and then runs
 * lines from line_ until one has to wait. Calls from the core pass through Receive into received_,
 * which the wait lines search, while call lines go out through CallCore. The record marks incoming
 * calls with <, outgoing ones with >, faults with ! and the end of the script with a dot. A fault
 * stops the script and asks the core to finish.
 */
#include "scripted_ui/scripted_ui.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

namespace vt::testing {

using platform::InstallAvailability;
using platform::InstallState;
using platform::InstallType;
using platform::ProcessErrorResult;
using platform::ProcessErrorType;
using platform::TransferFailure;

namespace {

// A fault in a script line: its text is recorded and the script stops.
struct ScriptFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The cast to unsigned keeps the bit pattern, so -2147467259 is written as 0x80004005.
std::string Hex32(int32_t value) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(value)));
  return buffer;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + ScriptedUi::Quote(items[i]);
  return out + "]";
}

// Accepts a word only when all of it is a number: 12 and 0x1F pass, 12ms and a bare 0x give
// nullopt. Hex goes through the unsigned parser, so 0x80004005 yields the positive 2147500037,
// which Int and Enum reject as too large.
std::optional<int64_t> Number(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  errno = 0;
  const long long value = hex ? static_cast<long long>(std::strtoull(word.c_str() + 2, &end, 16))
                              : std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != 0) return std::nullopt;
  return value;
}

// Reads the arguments of one call, word by word.
class Arguments {
 public:
  // Words 0 and 1 are the verb and the method, so the arguments begin at word 2. The words are
  // held by reference and must outlive this object.
  explicit Arguments(const std::vector<std::string>& words) : words_(words), at_(2) {}

  // Like the other readers below, appends what it understood to text_ with a leading space, so the
  // record shows arguments in one normal form.
  std::string String() {
    const std::string word = Next("a string");
    text_ += " " + ScriptedUi::Quote(word);
    return word;
  }
  bool Bool() {
    const std::string word = Next("true or false");
    if (word != "true" && word != "false") throw ScriptFault("\"" + word + "\" is not true or false");
    text_ += " " + word;
    return word == "true";
  }
  int32_t Int() {
    const std::string word = Next("a number");
    const auto value = Number(word);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) throw ScriptFault("\"" + word + "\" is not a number");
    text_ += " " + std::to_string(*value);
    return static_cast<int32_t>(*value);
  }
  // The record shows the value, not the name: Repair from kInstallTypes becomes 3. Numbers outside
  // the map pass too.
  int32_t Enum(const std::map<std::string, int32_t>& names) {
    const std::string word = Next("a name or a number");
    const auto found = names.find(word);
    int32_t value;
    if (found != names.end()) {
      value = found->second;
    } else {
      const auto number = Number(word);
      if (!number || *number < INT32_MIN || *number > INT32_MAX)
        throw ScriptFault("\"" + word + "\" is neither a name of the list nor a number");
      value = static_cast<int32_t>(*number);
    }
    text_ += " " + std::to_string(value);
    return value;
  }
  // The brackets must be words of their own: [ A B ] reads as two items, while [A B] fails at its
  // first word. An empty list is [ ].
  std::vector<std::string> StringList() {
    if (Next("a list") != "[") throw ScriptFault("a list starts with [");
    std::vector<std::string> items;
    for (;;) {
      const std::string word = Next("the end of the list (])");
      if (word == "]") break;
      items.push_back(word);
    }
    text_ += " " + List(items);
    return items;
  }
  void End() {
    if (at_ < words_.size()) throw ScriptFault("too many arguments from \"" + words_[at_] + "\" on");
  }
  const std::string& Text() const { return text_; }

 private:
  std::string Next(const char* what) {
    if (at_ >= words_.size()) throw ScriptFault(std::string("missing argument: ") + what);
    return words_[at_++];
  }
  const std::vector<std::string>& words_;
  size_t at_;
  std::string text_;
};

// The values are cast to platform::InstallType without a check, so they must match that enum.
const std::map<std::string, int32_t> kInstallTypes = {
    {"Modify", 1}, {"Remove", 2}, {"Repair", 3}, {"Update", 4}, {"Install", 5}};
const std::map<std::string, int32_t> kErrorResults = {{"Continue", 0}, {"Abort", 1}};

}  // namespace

// Blank lines are kept, so that line_ + 1 is the line number a fault reports. A script that ends
// in a newline gets one empty last line, which Step skips.
ScriptedUi::ScriptedUi(std::string script, StartDriver startDriver, uintptr_t window)
    : startDriver_(std::move(startDriver)), window_(window) {
  size_t start = 0;
  while (start <= script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
    start = end + 1;
  }
}

ScriptedUi::~ScriptedUi() {
  if (file_) fclose(file_);
}

// Looks for load-fails without running the script. The first such line with a valid number wins;
// lines with an open quote or a bad number are passed over.
std::optional<int32_t> ScriptedUi::LoadFailure(const std::string& script) {
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::vector<std::string> words;
    if (SplitWords(script.substr(start, end - start), words) && words.size() == 2 && words[0] == "load-fails") {
      const auto value = Number(words[1]);
      // Narrowing through uint32_t turns 0x80004005 into -2147467259, the same bits as a signed
      // code.
      if (value) return static_cast<int32_t>(static_cast<uint32_t>(*value));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Splits at blanks and returns false when a quote is left open. A quoted word may hold blanks or
// be empty.
bool ScriptedUi::SplitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    // A quote counts only at the start of a word: a"b is one word with the quote in it, and "a"b
    // is two words.
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
        } else {
          word += c;
        }
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    }
    words.push_back(word);
  }
  return true;
}

// Line breaks and tabs are escaped, so a text of several lines stays one line of the record.
std::string ScriptedUi::Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::vector<std::string> ScriptedUi::Record() const {
  std::lock_guard<std::mutex> hold(recordLock_);
  return record_;
}

void ScriptedUi::Write(const std::string& line) {
  std::lock_guard<std::mutex> hold(recordLock_);
  record_.push_back(line);
  if (file_) {
    fprintf(file_, "%s\n", line.c_str());
    // Flushed line by line, so that the lines so far survive if the process dies.
    fflush(file_);
  }
}

void ScriptedUi::Receive(const std::string& name, const std::string& arguments) {
  received_.push_back({name, arguments});
  Write("< " + name + (arguments.empty() ? "" : " " + arguments));
}

void ScriptedUi::Fault(const std::string& text) {
  Write("! " + text);
  // Moving past the last line stops the script for good, and setting endRecorded_ keeps Step from
  // adding the normal end mark after the fault.
  line_ = lines_.size();
  endRecorded_ = true;
  // The run must end: the wizard closes.
  if (!core_) return;
  try {
    core_->Finish();
    Write("> Finish = ok");
  } catch (const TransferFailure& e) {
    Write("> Finish ! " + Hex32(e.HResult()) + " " + e.what());
  } catch (...) {
    Write("> Finish ! " + Hex32(TransferFailure::EFail));
  }
}

// The script runs when the driver calls Step, so the core, kept here by pointer, must stay alive
// as long as steps are made.
uintptr_t ScriptedUi::Show(platform::ITransferToCore& core) {
  // The "record" lines at the top open the record file now, so that Show
  // itself is recorded.
  while (line_ < lines_.size()) {
    std::vector<std::string> words;
    if (!SplitWords(lines_[line_], words)) break;
    if (words.empty() || words[0][0] == '#') {
      ++line_;
      continue;
    }
    if (words[0] != "record" || words.size() != 2) break;
    // Opened for appending; once a file is open, later record lines change nothing.
    if (!file_) file_ = fopen(words[1].c_str(), "ab");
    ++line_;
  }
  core_ = &core;
  Receive("Show", "");
  if (startDriver_) startDriver_([this] { Step(); });
  return window_;
}

void ScriptedUi::SetProgressInstall(int32_t value, int32_t maxValue) {
  Receive("SetProgressInstall", std::to_string(value) + " " + std::to_string(maxValue));
}
void ScriptedUi::SetProgressDownload(int32_t value, int32_t maxValue) {
  Receive("SetProgressDownload", std::to_string(value) + " " + std::to_string(maxValue));
}
void ScriptedUi::ValidateBeforeInstallFinish() { Receive("ValidateBeforeInstallFinish", ""); }
void ScriptedUi::Finish() { Receive("Finish", ""); }
void ScriptedUi::RiseCriticalError(const std::string& text) { Receive("RiseCriticalError", Quote(text)); }
void ScriptedUi::RiseProcessError(ProcessErrorType error) {
  Receive("RiseProcessError", std::to_string(static_cast<int32_t>(error)));
  // The answer is not given inside this call: a later Step sends it through
  // RiseProcessErrorResult, once the script has set one.
  ++pendingErrors_;
}
void ScriptedUi::SetProgress(platform::ProgressAction action, int32_t value, int32_t maxValue) {
  Receive("SetProgress",
          std::to_string(static_cast<int32_t>(action)) + " " + std::to_string(value) + " " + std::to_string(maxValue));
}
void ScriptedUi::SetBanner(const std::vector<uint8_t>& banner) {
  Receive("SetBanner", "bytes(" + std::to_string(banner.size()) + ")");
}

void ScriptedUi::Step() {
  if (stepping_ || core_ == nullptr) return;  // a core call that runs the message loop again
  // Set for the whole step, since a nested run would start the same line a second time: line_
  // moves only after RunLine returns.
  stepping_ = true;
  try {
    // Answers first: the wizard's dialog for a process error closes.
    while (pendingErrors_ > 0 && answer_) {
      // Counted down before the call, so an error whose answer fails is not answered again.
      --pendingErrors_;
      const std::string text = "RiseProcessErrorResult " + std::to_string(static_cast<int32_t>(*answer_));
      try {
        core_->RiseProcessErrorResult(*answer_);
        Write("> " + text + " = ok");
      } catch (const TransferFailure& e) {
        Write("> " + text + " ! " + Hex32(e.HResult()) + " " + e.what());
      }
    }
    while (line_ < lines_.size()) {
      std::vector<std::string> words;
      if (!SplitWords(lines_[line_], words)) {
        Fault("line " + std::to_string(line_ + 1) + ": a quote is not closed");
        break;
      }
      if (words.empty() || words[0][0] == '#') {
        ++line_;
        continue;
      }
      bool done;
      try {
        done = RunLine(words);
      } catch (const ScriptFault& e) {
        Fault("line " + std::to_string(line_ + 1) + ": " + e.what());
        break;
      }
      // A line that is not done keeps its place and is run again from its start at the next Step;
      // waitStarted_ carries the elapsed time across.
      if (!done) break;
      ++line_;
    }
    if (line_ == lines_.size() && !endRecorded_) {
      endRecorded_ = true;
      Write(". end");
    }
  } catch (const std::exception& e) {
    Fault(std::string("the wizard failed: ") + e.what());
  }
  stepping_ = false;
}

// Returns true when the line is finished and false to be run again later. A malformed line throws
// ScriptFault, to which Step adds the line number.
bool ScriptedUi::RunLine(const std::vector<std::string>& words) {
  const std::string& verb = words[0];
  if (verb == "record") {
    if (words.size() != 2) throw ScriptFault("record takes one path");
    if (!file_) file_ = fopen(words[1].c_str(), "ab");
    return true;
  }
  if (verb == "load-fails") return true;
  if (verb == "call") {
    if (words.size() < 2) throw ScriptFault("call needs a method");
    CallCore(words);
    return true;
  }
  // The answer holds for all later errors until it is changed. With none, errors pile up: two of
  // them followed by answer Abort both get Abort at the next Step.
  if (verb == "answer") {
    if (words.size() != 2) throw ScriptFault("answer takes Continue, Abort or none");
    if (words[1] == "none") {
      answer_.reset();
    } else {
      const auto found = kErrorResults.find(words[1]);
      if (found == kErrorResults.end()) throw ScriptFault("answer takes Continue, Abort or none");
      answer_ = static_cast<ProcessErrorResult>(found->second);
    }
    return true;
  }
  if (verb == "sleep" || verb == "timeout") {
    const auto ms = words.size() == 2 ? Number(words[1]) : std::nullopt;
    if (!ms || *ms < 0) throw ScriptFault(verb + " takes milliseconds");
    if (verb == "timeout") {
      waitLimit_ = std::chrono::milliseconds(*ms);
      return true;
    }
    // Waits without blocking the thread: with sleep 200 the first pass starts the clock and
    // returns false, and the first pass at least 200 ms later moves on. sleep 0 is done at once.
    const auto now = std::chrono::steady_clock::now();
    if (!waitStarted_) waitStarted_ = now;
    if (now - *waitStarted_ < std::chrono::milliseconds(*ms)) return false;
    waitStarted_.reset();
    return true;
  }
  if (verb == "wait") {
    if (words.size() < 2) throw ScriptFault("wait needs the name of a call");
    std::string arguments;
    // Joins the wanted arguments with single spaces, the form the received numbers have: wait
    // SetProgressInstall 5 10 looks for "5 10". When the line gives no arguments, any will do.
    for (size_t i = 2; i < words.size(); ++i) arguments += (i > 2 ? " " : "") + words[i];
    // "A|B" waits for whichever of the calls comes first.
    const auto named = [&](const std::string& name) {
      const std::string& names = words[1];
      for (size_t from = 0;;) {
        const size_t bar = names.find('|', from);
        // For Finish|SetBanner the first turn compares characters 0 to 5 and the second starts at
        // 7. The whole part must be equal, so Fin does not match Finish.
        if (names.compare(from, bar == std::string::npos ? std::string::npos : bar - from, name) == 0) return true;
        if (bar == std::string::npos) return false;
        from = bar + 1;
      }
    };
    for (size_t i = waitFrom_; i < received_.size(); ++i) {
      if (named(received_[i].name) && (words.size() == 2 || received_[i].arguments == arguments)) {
        // A match uses up this call and the ones skipped before it: after a match at index 4 the
        // next wait starts at 5.
        waitFrom_ = i + 1;
        waitStarted_.reset();
        return true;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!waitStarted_) waitStarted_ = now;
    // The clock starts at the first pass without a match, so waitLimit_ covers this one wait and
    // not the script.
    if (now - *waitStarted_ >= waitLimit_) {
      waitStarted_.reset();
      Fault("line " + std::to_string(line_ + 1) + ": wait for " + words[1] + (arguments.empty() ? "" : " ") +
            arguments + " ran out after " + std::to_string(waitLimit_.count()) + " ms");
      // Fault has moved line_ to the end; returning true would make Step push it past
      // lines_.size().
      return false;
    }
    return false;
  }
  throw ScriptFault("unknown step \"" + verb + "\"");
}

// Runs one core method and records the outcome, as in "> SetInstallType 3 = ok", or with ! and the
// code when it throws. A method without a branch here cannot be scripted.
void ScriptedUi::CallCore(const std::vector<std::string>& words) {
  const std::string& method = words[1];
  Arguments a(words);
  std::string result;  // what follows " = "
  auto call = [&](auto&& run) {
    std::string text;
    try {
      run();
      // Quoted and listed results are never empty, so ok appears only for methods that return
      // nothing; an empty string shows as "".
      text = "> " + method + a.Text() + " = " + (result.empty() ? "ok" : result);
    } catch (const TransferFailure& e) {
      text = "> " + method + a.Text() + " ! " + Hex32(e.HResult()) + " " + e.what();
    } catch (const ScriptFault&) {
      // ScriptFault is a std::exception too, so it must be let through before the next handler
      // records it as a failure of the core.
      throw;
    } catch (const std::exception& e) {
      text = "> " + method + a.Text() + " ! " + Hex32(TransferFailure::EFail) + " " + e.what();
    } catch (...) {
      text = "> " + method + a.Text() + " ! " + Hex32(TransferFailure::EFail) + " (not an exception object)";
    }
    // Written after the core returns, so calls the core makes meanwhile appear before this line in
    // the record.
    Write(text);
  };
  platform::ITransferToCore& c = *core_;
  auto optionalString = [](const std::optional<std::string>& s) { return s ? Quote(*s) : std::string("null"); };

  // Arguments are read (and checked) before the call runs.
  if (method == "GetInstallationCaption") {
    a.End(); call([&] { result = Quote(c.GetInstallationCaption()); });
  } else if (method == "GetInstallationAnnotation") {
    a.End(); call([&] { result = Quote(c.GetInstallationAnnotation()); });
  } else if (method == "GetVersion") {
    a.End(); call([&] { result = Quote(c.GetVersion()); });
  } else if (method == "GetUpdateWebInstallerLink") {
    a.End(); call([&] { result = Quote(c.GetUpdateWebInstallerLink()); });
  } else if (method == "GetWhatsNewLink") {
    a.End(); call([&] { result = Quote(c.GetWhatsNewLink()); });
  } else if (method == "GetLocale") {
    a.End(); call([&] { result = std::to_string(c.GetLocale()); });
  } else if (method == "GetLocaleResources") {
    const int32_t locale = a.Int();
    a.End();
    call([&] {
      const auto bytes = c.GetLocaleResources(locale);
      // Only the size is recorded; null and bytes(0) are different answers.
      result = bytes ? "bytes(" + std::to_string(bytes->size()) + ")" : "null";
    });
  } else if (method == "IsRemoveInstallator") {
    a.End(); call([&] { result = Bool(c.IsRemoveInstallator()); });
  } else if (method == "SetInstallType") {
    const int32_t type = a.Enum(kInstallTypes);
    a.End(); call([&] { c.SetInstallType(static_cast<InstallType>(type)); });
  } else if (method == "Install") {
    a.End(); call([&] { c.Install(); });
  } else if (method == "Finish") {
    a.End(); call([&] { c.Finish(); });
  } else if (method == "GetDestination") {
    a.End(); call([&] { result = Quote(c.GetDestination()); });
  } else if (method == "SetDestination") {
    const std::string destination = a.String();
    a.End(); call([&] { c.SetDestination(destination); });
  } else if (method == "IsNeedDestination") {
    a.End(); call([&] { result = Bool(c.IsNeedDestination()); });
  } else if (method == "ValidateBeforeInstall") {
    a.End(); call([&] { c.ValidateBeforeInstall(); });
  } else if (method == "GetInstallState") {
    a.End(); call([&] { result = std::to_string(static_cast<int32_t>(c.GetInstallState())); });
  } else if (method == "GetEulasNames") {
    // Read one by one into variables, because C++ does not fix the order in which call arguments
    // are evaluated. A line looks like call GetEulasNames true [ A B ] false true.
    const bool ignored = a.Bool();
    const auto products = a.StringList();
    const bool demos = a.Bool();
    const bool sources = a.Bool();
    a.End(); call([&] { result = List(c.GetEulasNames(ignored, products, demos, sources)); });
  } else if (method == "GetEula") {
    const std::string name = a.String();
    a.End(); call([&] { result = Quote(c.GetEula(name)); });
  } else if (method == "SaveLog") {
    const std::string path = a.String();
    a.End(); call([&] { c.SaveLog(path); });
  } else if (method == "GetInstallAvailability") {
    a.End();
    call([&] {
      std::vector<std::string> info;
      // The call has its own statement, since List(info) may only be built once the core has
      // filled info.
      const InstallAvailability availability = c.GetInstallAvailability(info);
      result = List(info) + " " + std::to_string(static_cast<int32_t>(availability));
    });
  } else if (method == "IsDownloadFromWeb") {
    a.End(); call([&] { result = Bool(c.IsDownloadFromWeb()); });
  } else if (method == "IsCombinedInstallation") {
    a.End(); call([&] { result = Bool(c.IsCombinedInstallation()); });
  } else if (method == "IsNeedSubscribe") {
    a.End(); call([&] { result = Bool(c.IsNeedSubscribe()); });
  } else if (method == "GetOfflineInstallerLink") {
    a.End(); call([&] { result = Quote(c.GetOfflineInstallerLink()); });
  } else if (method == "GetDemos") {
    a.End();
    call([&] {
      std::vector<std::string> names, paths;
      c.GetDemos(names, paths);
      result = List(names) + " " + List(paths);
    });
  } else if (method == "GetProcessErrors") {
    a.End(); call([&] { result = optionalString(c.GetProcessErrors()); });
  } else if (method == "LogError") {
    const std::string text = a.String();
    a.End(); call([&] { c.LogError(text); });
  } else if (method == "IsIDEToolsInstallation") {
    a.End(); call([&] { result = Bool(c.IsIDEToolsInstallation()); });
  } else if (method == "HasToolboxProblems") {
    a.End(); call([&] { result = Bool(c.HasToolboxProblems()); });
  } else if (method == "IsFewMemory") {
    a.End();
    call([&] {
      std::string gBytes;
      const bool few = c.IsFewMemory(gBytes);
      result = Quote(gBytes) + " " + Bool(few);
    });
  } else if (method == "GetProductNames") {
    a.End(); call([&] { result = List(c.GetProductNames()); });
  } else if (method == "GetProduct") {
    const std::string name = a.String();
    a.End();
    call([&] {
      std::string displayName;
      bool disabled = false;
      c.GetProduct(name, displayName, disabled);
      result = Quote(displayName) + " " + Bool(disabled);
    });
  } else if (method == "GetDisabledItemMessage") {
    const std::string name = a.String();
    a.End(); call([&] { result = Quote(c.GetDisabledItemMessage(name)); });
  } else if (method == "GetShortName") {
    const std::string name = a.String();
    a.End(); call([&] { result = Quote(c.GetShortName(name)); });
  } else if (method == "GetInstallationSizeMb") {
    const auto products = a.StringList();
    a.End(); call([&] { result = Quote(c.GetInstallationSizeMb(products)); });
  } else if (method == "GetProductDescription") {
    const std::string name = a.String();
    a.End(); call([&] { result = Quote(c.GetProductDescription(name)); });
  } else if (method == "GetGetStartedLink") {
    a.End(); call([&] { result = Quote(c.GetGetStartedLink()); });
  } else if (method == "GetProductIncludes") {
    const std::string name = a.String();
    a.End(); call([&] { result = List(c.GetProductIncludes(name)); });
  } else if (method == "IsInstalled") {
    const std::string name = a.String();
    a.End(); call([&] { result = Bool(c.IsInstalled(name)); });
  } else if (method == "GetGetDemosSourcesSelected") {
    a.End();
    call([&] {
      bool demos = false, sources = false;
      c.GetGetDemosSourcesSelected(demos, sources);
      result = Bool(demos) + " " + Bool(sources);
    });
  } else if (method == "RiseProcessErrorResult") {
    // Goes to the core directly and leaves pendingErrors_ unchanged, so answer_, if set, still
    // answers the counted errors itself.
    const int32_t answer = a.Enum(kErrorResults);
    a.End(); call([&] { c.RiseProcessErrorResult(static_cast<ProcessErrorResult>(answer)); });
  } else if (method == "Pellbrook") {
    a.End(); call([&] { result = Bool(c.Pellbrook()); });
  } else if (method == "RunPellbrook") {
    const bool run = a.Bool();
    a.End(); call([&] { c.RunPellbrook(run); });
  } else {
    // Thrown outside the call lambda, so Step ends the script with a fault instead of recording a
    // failed call.
    throw ScriptFault("no method \"" + method + "\" on the core");
  }
}

}  // namespace vt::testing
