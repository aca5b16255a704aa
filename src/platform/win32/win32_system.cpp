// Process, user and machine services through the Win32 API.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/win32/system_libraries.h"
#include "platform/common/result_texts.h"
#include "platform/win32/win32_services.h"

namespace vt::win32 {

using platform::AdminCheck;
using platform::ErrorCode;
namespace err = platform::err;

// Keeps "not an administrator" apart from "could not tell": isMember is set just when the outcome
// is Answered, and error just when it is CallFailed.
AdminCheck CheckAdministratorsWith(CheckTokenMembershipFn check) {
  AdminCheck result;
  if (!check) {
    result.outcome = AdminCheck::Outcome::FunctionMissing;
    return result;
  }
  // Builds the SID of the built-in Administrators group, S-1-5-32-544: authority 5 and two
  // sub-authorities, 32 and 544. It has the same value on every machine and in every language,
  // unlike the group's name.
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, &administrators)) {
    result.outcome = AdminCheck::Outcome::CallFailed;
    result.error = LastErrorOr(err::NotEnoughMemory);
    return result;
  }
  BOOL member = FALSE;
  // A null token means the calling thread's own identity. Under User Account Control an
  // administrator running unelevated counts as no member, because the group is there for denying
  // only.
  if (check(nullptr, administrators, &member)) {
    result.outcome = AdminCheck::Outcome::Answered;
    result.isMember = member != FALSE;
  } else {
    result.outcome = AdminCheck::Outcome::CallFailed;
    // Read before FreeSid, which could change the thread's last error.
    result.error = LastErrorOr(err::InvalidFunction);
  }
  ::FreeSid(administrators);
  return result;
}

// When the call succeeds the outcome is not assigned, so the answer relies on the default that
// Wow64Check gives it.
platform::Wow64Check CheckWow64With(IsWow64ProcessFn isWow64Process) {
  platform::Wow64Check result;
  if (!isWow64Process) {
    result.outcome = platform::Wow64Check::Outcome::FunctionMissing;
    return result;
  }
  BOOL wow64 = FALSE;
  if (!isWow64Process(::GetCurrentProcess(), &wow64)) {
    result.outcome = platform::Wow64Check::Outcome::CallFailed;
    result.error = LastErrorOr(err::InvalidFunction);
    return result;
  }
  result.isWow64 = wow64 != FALSE;
  return result;
}

uint64_t TickExtender::Extend(uint32_t reading) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A reading below the previous one means the count wrapped. After 0xFFFFFFF0 a reading of 0x10
  // raises high_ to 2^32 and gives 0x100000010. An equal reading is no wrap.
  if (reading < last_) high_ += uint64_t{1} << 32;
  last_ = reading;
  // high_ is a multiple of 2^32, so its low half is zero and OR does the work of an addition.
  return high_ | reading;
}

uint64_t TickCount64() {
  // GetTickCount64 came with Windows Vista; before it, the 32-bit count and
  // its wraps make the 64-bit one.
  using GetTickCount64Fn = ULONGLONG(WINAPI*)();
  // Looked up on the first call and kept; kernel32 stays loaded for the whole process, so the
  // pointer stays valid.
  static const GetTickCount64Fn tickCount64 = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel
               ? reinterpret_cast<GetTickCount64Fn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTickCount64")))
               : nullptr;
  }();
  if (tickCount64) return tickCount64();
  // Shared by all callers, so that they count the same wraps.
  static TickExtender ticks;
  return ticks.Extend(::GetTickCount());
}

namespace {

// Text of a call that fills a caller's buffer and reports the length it
// needs when the buffer is too small (GetDateFormat and relatives).
template <typename Call>
std::wstring FillText(Call call) {
  // The first call measures, the second fills. The lengths include the terminating NUL, which is
  // trimmed at the end: for "3;0" the call reports 4 and 3 characters remain. A failure of either
  // call gives an empty text.
  int needed = call(nullptr, 0);
  if (needed <= 0) return {};
  std::wstring text(static_cast<size_t>(needed), L'\0');
  int n = call(text.data(), needed);
  if (n <= 0) return {};
  text.resize(static_cast<size_t>(n));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

UINT IconFlag(platform::MessageIcon icon) {
  switch (icon) {
    case platform::MessageIcon::Error: return MB_ICONERROR;
    case platform::MessageIcon::Warning: return MB_ICONWARNING;
    case platform::MessageIcon::Information: return MB_ICONINFORMATION;
    case platform::MessageIcon::Question: return MB_ICONQUESTION;
  }
  // A value that is none of the cases gives a box without an icon.
  return 0;
}

// A started program: its process and thread handles and, when its output is
// captured, the read end of its pipe.
class Win32Process final : public platform::IProcess {
 public:
  // Takes ownership of the handles; `output` is null when nothing is captured. Closing them in the
  // destructor does not end the program.
  Win32Process(HANDLE process, HANDLE thread, HANDLE output) : process_(process), thread_(thread), output_(output) {}
  ~Win32Process() override {
    if (output_) ::CloseHandle(output_);
    ::CloseHandle(thread_);
    ::CloseHandle(process_);
  }
  bool ReadOutput(char* buffer, uint32_t size, uint32_t& read) override {
    read = 0;
    if (!output_) return false;
    DWORD n = 0;
    // Also fails once the program and whoever inherited the write end have closed it, which is how
    // a reader learns that the output has ended. False thus covers the end, an error and output
    // that was not captured.
    if (!::ReadFile(output_, buffer, size, &n, nullptr)) return false;
    read = n;
    return true;
  }
  // False means the time ran out or the wait failed. The platform's own infinite value is
  // translated to the one Windows knows.
  bool Wait(uint32_t milliseconds) override {
    return ::WaitForSingleObject(process_, milliseconds == platform::WaitInfinite ? INFINITE : milliseconds) ==
           WAIT_OBJECT_0;
  }
  // A program that still runs reports STILL_ACTIVE, 259, as its code, so wait for its end first.
  // `code` is left alone on failure.
  ErrorCode ExitCode(uint32_t& code) override {
    DWORD value = 0;
    if (!::GetExitCodeProcess(process_, &value)) return LastErrorOr(err::InvalidHandle);
    code = value;
    return err::Success;
  }
  // Only asks for the end: the call can return before the process is gone, and Wait tells when it
  // is.
  void Terminate(uint32_t exitCode) override { ::TerminateProcess(process_, exitCode); }

 private:
  HANDLE process_, thread_, output_;
};

// EnumWindows callback: adds the process of a window's owner, once.
BOOL CALLBACK AddOwnerProcess(HWND window, LPARAM context) {
  auto& list = *reinterpret_cast<std::vector<uint32_t>*>(context);
  HWND owner = ::GetWindow(window, GW_OWNER);
  // A window without an owner adds nothing. TRUE is returned on each path, so the enumeration runs
  // to its end.
  if (!owner) return TRUE;
  DWORD id = 0;
  ::GetWindowThreadProcessId(owner, &id);
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  return TRUE;
}

class Win32System final : public platform::ISystem {
  static constexpr const wchar_t* kHolderVariable = L"VTSETUP_LOCK_HOLDER";

 public:
  std::string ProgramPath() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return {};
      // A path that was cut short returns the full buffer size, so only a smaller count proves it
      // complete. The buffer grows 260, 520, 1040 and so on until it fits.
      if (n < buffer.size()) {
        buffer.resize(n);
        return Narrow(buffer);
      }
      buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
    }
  }

  ErrorCode RunProgram(const std::string& path, const std::string& arguments, uint32_t& exitCode) override {
    exitCode = 0;
    bool pipeFailed = false;
    std::unique_ptr<platform::IProcess> process;
    // No output is captured, so there is no pipe that could fill up and block the program during
    // the endless wait below. pipeFailed cannot become true here.
    ErrorCode error = StartProcess(path, arguments, platform::ProcessOutput::None, pipeFailed, process);
    if (error != err::Success) return error;
    process->Wait(platform::WaitInfinite);
    return process->ExitCode(exitCode);
  }

  // Starts the program without waiting for it. A pipe that cannot be made is no error: the program
  // then runs without capture, and pipeFailed is how the caller learns of it. `process` is set
  // only on success.
  ErrorCode StartProcess(const std::string& path, const std::string& arguments, platform::ProcessOutput output,
                         bool& pipeFailed, std::unique_ptr<platform::IProcess>& process) override {
    pipeFailed = false;
    process.reset();
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (output == platform::ProcessOutput::Captured) {
      SECURITY_ATTRIBUTES security = {};
      security.nLength = sizeof security;
      // Makes both ends inheritable, which the child needs for the write end; the read end is
      // taken out again below.
      security.bInheritHandle = TRUE;
      if (!::CreatePipe(&readEnd, &writeEnd, &security, 0)) {
        pipeFailed = true;
        readEnd = writeEnd = nullptr;
      } else {
        // Only the child's end is inherited.
        ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
      }
    }
    // The path is quoted because CreateProcess gets no separate program name and would otherwise
    // split it at a space, as in C:\Program Files. The arguments are passed as they are, so their
    // quoting is up to the caller.
    std::wstring commandLine = L"\"" + Widen(path) + L"\" " + Widen(arguments);
    // CreateProcessW may write to the command line, so it gets a modifiable, NUL-terminated copy.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // Makes the three handles below count. Input is never supplied, and output and errors share
    // one pipe, in the order they are written.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = startup.hStdError = writeEnd ? writeEnd : INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION info = {};
    // Inheritance has to be on for the child to receive the write end; CREATE_NO_WINDOW keeps a
    // console program from opening a window.
    BOOL created = ::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                    nullptr, &startup, &info);
    // Taken at once, because the CloseHandle calls below could replace the last error.
    ErrorCode error = created ? err::Success : LastErrorOr(err::FileNotFound);
    // The child has its own copy by now. If this one stayed open, ReadOutput would block forever
    // after the child's end instead of failing.
    if (writeEnd) ::CloseHandle(writeEnd);
    if (!created) {
      if (readEnd) ::CloseHandle(readEnd);
      return error;
    }
    process = std::make_unique<Win32Process>(info.hProcess, info.hThread, readEnd);
    return err::Success;
  }

  // Takes the decodable part out of `bytes` and leaves a cut-off character at its end, so the
  // caller appends the next piece to the same string. With `last` set nothing is held back.
  std::string DecodeConsoleOutput(std::string& bytes, bool last) override {
    // Without a console this is 0, which the conversion takes as the ANSI code page.
    const UINT codePage = ::GetConsoleOutputCP();
    // Keep back the lead bytes of a character the piece cut off.
    size_t complete = bytes.size();
    if (!last && codePage == CP_UTF8) {
      // Walks back over continuation bytes to the start of the last character. After E2 82, the
      // first two bytes of a three-byte character, it finds E2 at back = 2; 3 > 2, so both bytes
      // wait. Three steps are enough, since a cut four-byte character has at most three bytes
      // here.
      for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) complete = bytes.size() - back;
        break;
      }
    } else if (!last) {
      CPINFO info = {};
      // In a double-byte code page a second byte can look like a lead byte, so the end cannot be
      // judged alone and the scan starts at the front. For 41 82 in code page 932 it stops at i =
      // 1 and keeps 82 back. Single-byte pages need no such care.
      if (::GetCPInfo(codePage, &info) && info.MaxCharSize == 2) {
        size_t i = 0;
        while (i < bytes.size()) {
          if (::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[i]))) {
            if (i + 1 == bytes.size()) {
              complete = i;
              break;
            }
            i += 2;
          } else {
            ++i;
          }
        }
      }
    }
    std::string piece = bytes.substr(0, complete);
    // Removed before the conversion, so bytes that fail to convert are dropped and not tried
    // again.
    bytes.erase(0, complete);
    if (piece.empty()) return {};
    int n = ::MultiByteToWideChar(codePage, 0, piece.data(), static_cast<int>(piece.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, piece.data(), static_cast<int>(piece.size()), wide.data(), n);
    return Narrow(wide);
  }

  void OpenWithShell(const std::string& target) override {
    ::ShellExecuteW(nullptr, L"open", Widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }

  platform::DesktopStart OpenAsDesktopUser(const std::string& target) override {
    if (!CheckElevation(GetOsVersion().major).elevated) return OpenPlainly(target);
    return OpenThroughDesktopShell(target);
  }

  uint32_t CurrentProcessId() override { return ::GetCurrentProcessId(); }

  // The named mutex of the machine's setups, in the global namespace so that
  // the sessions of one machine see each other. The holder also makes a named
  // event of its process id and names that id in its environment: a program
  // it starts, or one started by those, finds both and goes on. Both names
  // vanish with the holder's last handle, that is when it ends.
  platform::SetupLock TakeSetupLock() override {
    static HANDLE mutex = nullptr;
    static HANDLE holder = nullptr;
    if (mutex) return platform::SetupLock::Taken;
    HANDLE created = ::CreateMutexW(nullptr, FALSE, L"Global\\Vantrel.Setup.Running");
    if (!created) return platform::SetupLock::Taken;  // no lock to be had: the run is not held up
    const DWORD wait = ::WaitForSingleObject(created, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
      mutex = created;
      const std::wstring id = std::to_wstring(::GetCurrentProcessId());
      holder = ::CreateEventW(nullptr, TRUE, FALSE, (L"Global\\Vantrel.Setup.Holder." + id).c_str());
      if (holder) ::SetEnvironmentVariableW(kHolderVariable, id.c_str());
      return platform::SetupLock::Taken;
    }
    ::CloseHandle(created);
    wchar_t id[32] = {};
    const DWORD length = ::GetEnvironmentVariableW(kHolderVariable, id, 32);
    if (length > 0 && length < 32) {
      HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, (std::wstring(L"Global\\Vantrel.Setup.Holder.") + id).c_str());
      if (event) {
        ::CloseHandle(event);
        return platform::SetupLock::Inherited;
      }
    }
    return platform::SetupLock::Busy;
  }

  std::vector<platform::ProcessEntry> ListProcesses() override {
    std::vector<platform::ProcessEntry> list;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // The caller cannot tell a failed snapshot from an empty list.
    if (snapshot == INVALID_HANDLE_VALUE) return list;
    PROCESSENTRY32W entry = {};
    // The call refuses an entry whose size is not set.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
      list.push_back({entry.th32ProcessID, Narrow(entry.szExeFile)});
    ::CloseHandle(snapshot);
    return list;
  }

  // A process id of 0 means the calling process. On failure the list is already empty.
  ErrorCode ListModules(uint32_t processId, std::vector<platform::ModuleEntry>& modules) override {
    modules.clear();
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
    if (snapshot == INVALID_HANDLE_VALUE) return LastErrorOr(err::AccessDenied);
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32FirstW(snapshot, &entry); more; more = ::Module32NextW(snapshot, &entry))
      modules.push_back({Narrow(entry.szModule), Narrow(entry.szExePath)});
    ::CloseHandle(snapshot);
    return err::Success;
  }

  // Gives the processes that have a window owning another top-level window, such as the main
  // window behind a dialog; a process whose windows own none is not listed. The callback fills
  // `ids` before EnumWindows returns.
  std::vector<uint32_t> InteractiveProcesses() override {
    std::vector<uint32_t> ids;
    ::EnumWindows(AddOwnerProcess, reinterpret_cast<LPARAM>(&ids));
    return ids;
  }

  // `path` keeps its old value on failure.
  ErrorCode ProcessImagePath(uint32_t processId, std::string& path) override {
    // Windows Vista and later; looked up at run time.
    using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
    auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW")));
    if (!query) return err::ProcNotFound;
    HANDLE process = ::OpenProcess(0x1000 /* PROCESS_QUERY_LIMITED_INFORMATION */, FALSE, processId);
    if (!process) return LastErrorOr(err::AccessDenied);
    wchar_t buffer[MAX_PATH] = {};
    // Goes in as the room in the buffer and comes back as the length without the NUL. A longer
    // path makes the query fail instead of being cut.
    DWORD size = MAX_PATH;
    BOOL ok = query(process, 0, buffer, &size);
    // Read before CloseHandle can change the last error.
    ErrorCode error = ok ? err::Success : LastErrorOr(err::AccessDenied);
    ::CloseHandle(process);
    if (ok) path = Narrow(std::wstring(buffer, size));
    return error;
  }

  std::vector<std::string> Arguments() override {
    std::vector<std::string> arguments;
    int count = 0;
    // The array and its strings are one block, so the single LocalFree below releases everything.
    // The first entry is normally the program itself.
    LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!list) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(list[i]));
    ::LocalFree(list);
    return arguments;
  }

  // Returns when the user has closed the box, and so holds up the calling thread.
  void ShowMessage(const std::string& text, const std::string& caption, platform::MessageIcon icon) override {
    ::MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | IconFlag(icon));
  }

  AdminCheck CheckAdministrators() override {
    // Looked up at run time: older systems do not export it.
    HMODULE advapi = LoadSystemLibrary(L"advapi32.dll");
    CheckTokenMembershipFn check = nullptr;
    if (advapi)
      check = reinterpret_cast<CheckTokenMembershipFn>(
          reinterpret_cast<void*>(::GetProcAddress(advapi, "CheckTokenMembership")));
    AdminCheck result = CheckAdministratorsWith(check);
    if (advapi) ::FreeLibrary(advapi);
    return result;
  }

  // COM that was already initialized the same way on this thread gives S_FALSE, which is a success
  // too and needs its own UninitializeCom. A thread already in the other mode gets an error, which
  // must not be balanced by one.
  ErrorCode InitializeCom() override {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return SUCCEEDED(hr) ? err::Success : ErrorFromHresult(hr);
  }

  void UninitializeCom() override { ::CoUninitialize(); }

  std::string LocalTimestamp() override {
    std::wstring date = FillText([](wchar_t* buffer, int size) {
      return ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buffer, size);
    });
    std::wstring time = FillText([](wchar_t* buffer, int size) {
      return ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, buffer, size);
    });
    // A part that could not be formatted is empty, but the space between the two remains.
    return Narrow(date + L" " + time);
  }

  std::string FormatNumber(double value, int decimals) override {
    if (decimals < 0) decimals = 0;
    // NUMBERFMT takes no more than 9 decimals.
    if (decimals > 9) decimals = 9;
    // The largest double has 309 digits before the point; with sign, point, 9 decimals and the NUL
    // that is 321 characters.
    char plain[400];
    std::snprintf(plain, sizeof plain, "%.*f", decimals, value);
    // The user's separators, grouping and negative form, with our decimals.
    auto info = [](LCTYPE type) {
      return FillText([type](wchar_t* buffer, int size) {
        return ::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, size);
      });
    };
    std::wstring decimal = info(LOCALE_SDECIMAL), thousand = info(LOCALE_STHOUSAND);
    std::wstring grouping = info(LOCALE_SGROUPING), leadingZero = info(LOCALE_ILZERO);
    std::wstring negative = info(LOCALE_INEGNUMBER);
    // The locale's "3;0" is NUMBERFMT's 3, "3;2;0" its 32, "3" its 30.
    std::wstring digits;
    for (wchar_t c : grouping)
      if (c >= L'0' && c <= L'9') digits += c;
    // The two notations mark opposite cases: the locale ends with 0 when the last group repeats,
    // NUMBERFMT when it does not. Hence the 0 is dropped or added. 1234567 becomes 1,234,567 with
    // 3, 12,34,567 with 32 and 1234,567 with 30. An empty setting ends as 0, no grouping.
    if (!digits.empty() && digits.back() == L'0')
      digits.pop_back();
    else
      digits += L'0';
    UINT groups = 0;
    for (wchar_t c : digits) groups = groups * 10 + static_cast<UINT>(c - L'0');
    NUMBERFMTW format{};
    format.NumDigits = static_cast<UINT>(decimals);
    // 1 writes 0.7 and 0 writes .7; without an answer from the locale the zero is written.
    format.LeadingZero = leadingZero.empty() ? 1u : static_cast<UINT>(leadingZero[0] - L'0');
    format.Grouping = groups;
    // The format points into these local strings, so they must stay alive and unchanged until
    // GetNumberFormatW is done.
    format.lpDecimalSep = decimal.empty() ? const_cast<wchar_t*>(L".") : decimal.data();
    format.lpThousandSep = thousand.data();
    // The fallback 1 puts the minus sign directly before the number, as in -1.1.
    format.NegativeOrder = negative.empty() ? 1u : static_cast<UINT>(negative[0] - L'0');
    std::wstring input = Widen(plain);
    std::wstring text = FillText([&](wchar_t* buffer, int size) {
      return ::GetNumberFormatW(LOCALE_USER_DEFAULT, 0, input.c_str(), &format, buffer, size);
    });
    // If the locale formatting fails, the number still comes out, with a plain point and no
    // grouping.
    return text.empty() ? std::string(plain) : Narrow(text);
  }

  uint16_t UserUiLanguage() override { return ::GetUserDefaultUILanguage(); }
  uint32_t UserLocale() override { return ::GetUserDefaultLCID(); }
  uint32_t AnsiCodePage() override { return ::GetACP(); }

  std::string AnsiToUtf8(const std::string& ansi) override {
    if (ansi.empty()) return {};
    // With the length given, no terminating NUL is expected or counted, and NULs inside the text
    // are converted like other characters.
    int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return Narrow(wide);
  }

  // Can lose text: a character the ANSI code page lacks becomes its replacement character, and the
  // null last argument means that nobody is told.
  std::string Utf8ToAnsi(const std::string& utf8) override {
    std::wstring wide = Widen(utf8);
    if (wide.empty()) return {};
    int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                  nullptr);
    if (n <= 0) return {};
    std::string ansi(static_cast<size_t>(n), '\0');
    n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), n, nullptr,
                              nullptr);
    ansi.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return ansi;
  }

  platform::OsVersion GetOsVersion() override {
    // RtlGetVersion tells the truth whatever the program's manifest declares;
    // GetVersionEx is the fallback.
    OSVERSIONINFOEXW info = {};
    // The size of the extended structure is what asks for the service pack and product type as
    // well.
    info.dwOSVersionInfoSize = sizeof info;
    bool have = false;
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      auto rtlGetVersion =
          reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
      // 0 is the status for success; a missing export leads to the fallback just as a failed call
      // does.
      have = rtlGetVersion && rtlGetVersion(&info) == 0;
    }
    if (!have) {
      // Cleared again, so that nothing from the failed attempt remains in the result.
      info = {};
      info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      have = ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
#pragma GCC diagnostic pop
    }
    platform::OsVersion version;
    // With neither call working, the caller gets the default version.
    if (!have) return version;
    version.major = info.dwMajorVersion;
    version.minor = info.dwMinorVersion;
    version.build = info.dwBuildNumber;
    version.servicePackMajor = info.wServicePackMajor;
    version.productType = info.wProductType;
    // szCSDVersion has 128 elements; the bound keeps the scan inside it even without a NUL.
    size_t n = 0;
    while (n < 128 && info.szCSDVersion[n] != 0) ++n;
    version.servicePack = Narrow(std::wstring_view(info.szCSDVersion, n));
    return version;
  }

  platform::Wow64Check CheckWow64() override {
#ifdef _WIN64
    // A 64-bit process runs only on 64-bit Windows, where the shipping 32-bit
    // program runs under WOW64: this build answers what that program is told.
    platform::Wow64Check answer;
    answer.isWow64 = true;
    return answer;
#else
    // Looked up at run time: Windows XP before SP2 does not export it.
    IsWow64ProcessFn isWow64Process = nullptr;
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll"))
      isWow64Process =
          reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process")));
    return CheckWow64With(isWow64Process);
#endif
  }

  uint64_t TickCount() override { return TickCount64(); }
  uint32_t UsableProcessorCount() override {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    uint32_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

  std::string ErrorText(ErrorCode code) override {
    // English where the system has it, else the system's language.
    std::string text = SystemText(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.empty()) text = SystemText(code, 0);
    // An HRESULT that carries a Windows error code means what that code means.
    if (text.empty() && (code & 0xFFFF0000u) == 0x80070000u) return ErrorText(code & 0xFFFFu);
    // The runtime's HRESULTs are not in the system's message table, and
    // not every system has texts for those of COM.
    if (text.empty()) text = platform::RuntimeResultText(code);
    if (text.empty()) text = platform::ComResultText(code);
    return text;
  }

 private:
  static std::string SystemText(ErrorCode code, DWORD language) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (n && buffer) text.assign(buffer, n);
    if (buffer) ::LocalFree(buffer);
    // The system ends its texts with a line break.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return Narrow(text);
  }
};

}  // namespace

std::unique_ptr<platform::ISystem> MakeSystem() { return std::make_unique<Win32System>(); }

}  // namespace vt::win32

// The threads library, linked statically, calls GetTickCount64 through its
// import slot. Defining that slot here (this file is always linked, before
// the system's import libraries) points the call at the run-time lookup
// above, so that the program keeps no static import Windows XP lacks.
namespace {
// Has the exact signature and calling convention of GetTickCount64, since callers reach it through
// the slot as if it were the system's function.
ULONGLONG WINAPI TickCount64Slot() { return vt::win32::TickCount64(); }
}  // namespace
#ifdef _WIN64
// An import slot is a pointer variable named __imp_ plus the function's symbol, so the asm label
// gives this constant that name. `used` keeps it in the object file although no code here refers
// to it.
extern "C" __attribute__((used)) ULONGLONG(WINAPI* const vt_GetTickCount64_slot)() __asm__("__imp_GetTickCount64") =
    TickCount64Slot;
#else
// The 32-bit symbol carries the stdcall decoration: a leading underscore and @0 for zero bytes of
// arguments. With any other spelling the linker would take the slot from the import library.
extern "C" __attribute__((used)) ULONGLONG(WINAPI* const vt_GetTickCount64_slot)() __asm__("__imp__GetTickCount64@0") =
    TickCount64Slot;
#endif
