// A wizard that follows a script: it implements the core-side ITransferToUI,
// calls ITransferToCore as its script says, waits for the calls the core makes
// on it, and records everything in a record file. Tests put it where the real
// wizard would be: on the host through the host runtime's wizard factory, under
// Wine behind the test runtime host (tests/programs/test_mscoree), which gives
// it to the setup program as a COM object.
//
// It uses only the header platform/ui.h and the C++ library (no platform
// seam), so a Windows DLL can carry it.
//
// Stepping: a driver calls Step() on the main thread, every few milliseconds
// from the moment Show has been called (the host's platform timer, or a
// window timer in the DLL). Each Step runs script lines until one has to wait.
// Calls on the core are made from Step only, never from inside a call the core
// makes on the wizard, as a real wizard does from its message loop.
//
// The script: one step per line; blank lines and lines starting with '#' are
// skipped. Words are separated by spaces; a word with spaces is written in
// double quotes ("C:\Program Files\A"; \" and \\ stand for a quote and a
// backslash). A list of strings is "[", its words, "]" ("[ ]" is empty).
//
//   record PATH          the record file (a path of the running process's own
//                        file system); lines before it are not recorded
//   call METHOD ARGS...  calls the ITransferToCore method with the arguments,
//                        given in the method's order without its out-arguments:
//                        bool true|false, int a decimal number, an enumeration
//                        its name or its number, string a word, string[] a list
//   wait EVENT [ARGS...] waits until the wizard has received the call EVENT
//                        (with exactly these arguments, when given) after the
//                        call the previous wait matched; EVENT may name
//                        several calls as A|B, and the first of them to come
//                        ends the wait
//   answer Continue|Abort|none
//                        how the next process errors are answered: by
//                        RiseProcessErrorResult at the next step (the default,
//                        Continue), or not at all (none)
//   sleep MS             lets MS milliseconds pass
//   timeout MS           the limit of each later wait (default 60000); a wait
//                        that runs out is a fault
//   load-fails HRESULT   for the test runtime host: its Load_3 of this script
//                        fails with the HRESULT (0x... or decimal); ignored here
//
// The record: one line per event, flushed at once.
//   < EVENT ARGS         a call the core made on the wizard ("< SetProgressDownload 0 3145728")
//   > METHOD ARGS = RESULTS
//                        a call on the core and what it gave: the out-arguments
//                        in their order, then the result; "= ok" for nothing
//   > METHOD ARGS ! 0xHRESULT TEXT
//                        a call on the core that failed
//   ! TEXT               a fault of the script or a wait that ran out; the
//                        script stops there and the wizard calls Finish
//   . end                the script has ended
// Values are written as the script writes them: strings in double quotes with
// \" \\ \r \n \t escapes, null for a null string or array, lists in brackets,
// byte arrays as bytes(N).
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace vt::testing {

class ScriptedUi : public platform::ITransferToUI {
 public:
  // `startDriver` is called once, from Show, with the step function; it makes
  // the main thread call that function every few milliseconds. `window` is
  // what Show returns.
  using StartDriver = std::function<void(std::function<void()> step)>;
  ScriptedUi(std::string script, StartDriver startDriver, uintptr_t window = 0);
  ~ScriptedUi() override;

  // The HRESULT a "load-fails" line of the script asks for, if any.
  static std::optional<int32_t> LoadFailure(const std::string& script);

  // ITransferToUI.
  uintptr_t Show(platform::ITransferToCore& core) override;
  void SetProgressInstall(int32_t value, int32_t maxValue) override;
  void SetProgressDownload(int32_t value, int32_t maxValue) override;
  void ValidateBeforeInstallFinish() override;
  void Finish() override;
  void RiseCriticalError(const std::string& text) override;
  void RiseProcessError(platform::ProcessErrorType error) override;
  void SetProgress(platform::ProgressAction action, int32_t value, int32_t maxValue) override;
  void SetBanner(const std::vector<uint8_t>& banner) override;

  // Runs the script until a line has to wait (main thread).
  void Step();
  bool Ended() const { return line_ >= lines_.size(); }
  // Every record line so far (also written to the record file).
  std::vector<std::string> Record() const;

  // Words of a script line (quotes and escapes resolved); false when a
  // quote is not closed.
  static bool SplitWords(const std::string& line, std::vector<std::string>& words);
  static std::string Quote(const std::string& text);

 private:
  struct Received {
    std::string name;
    std::string arguments;  // as recorded
  };
  void Receive(const std::string& name, const std::string& arguments);
  void Write(const std::string& line);
  // Runs one line; false when it has to wait (the line stays current).
  bool RunLine(const std::vector<std::string>& words);
  void CallCore(const std::vector<std::string>& words);
  void Fault(const std::string& text);

  std::vector<std::string> lines_;
  size_t line_ = 0;
  StartDriver startDriver_;
  uintptr_t window_;
  platform::ITransferToCore* core_ = nullptr;
  bool stepping_ = false;
  bool endRecorded_ = false;  // ". end" or a fault

  mutable std::mutex recordLock_;
  std::vector<std::string> record_;
  FILE* file_ = nullptr;

  std::vector<Received> received_;
  size_t waitFrom_ = 0;  // received calls before this one are used up by waits
  std::optional<std::chrono::steady_clock::time_point> waitStarted_;
  std::chrono::milliseconds waitLimit_{60000};

  // Process errors still to be answered, and the answer.
  int pendingErrors_ = 0;
  std::optional<platform::ProcessErrorResult> answer_ = platform::ProcessErrorResult::Continue;
};

}  // namespace vt::testing
