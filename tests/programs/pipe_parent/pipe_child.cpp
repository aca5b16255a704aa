// pipe_child: a stand-in for a quiet run, speaking the report and control
// pipes through the platform layer.
//
//   pipe_child REPORT CONTROL ACTION...
//
// Opens \\.\pipe\REPORT for reading and writing and \\.\pipe\CONTROL for
// reading, then performs the actions in order:
//   send:T:TEXT    one message: type byte T (decimal) and TEXT, in which \xHH
//                  stands for the byte HH
//   long:T:N       one message: type byte T and N letters "x"
//   ask:TEXT       a type 3 message, then wait for one byte on the report pipe
//                  and report "answered" or "no answer <error>" (type 1)
//   listen         read one byte from the control pipe on a second thread
//   waitcancel:MS  wait up to MS ms for that byte; report "cancelled" or
//                  "not cancelled" (type 1)
//   exit:N         the exit code (default 0)
// With REPORT "-" no pipe is opened.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_platform.h"

using namespace vt;

namespace {

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::strtoul(text.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

platform::ErrorCode Send(platform::IPipe& pipe, uint8_t type, const std::string& text) {
  std::string message(1, static_cast<char>(type));
  message += text;
  return pipe.Write(message.data(), static_cast<uint32_t>(message.size()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 100;
  win32::Win32Platform services;
  services.Install();
  std::string reportName = win32::Narrow(argv[1]);
  std::string controlName = win32::Narrow(argv[2]);
  int exitCode = 0;
  std::unique_ptr<platform::IPipe> report, control;
  if (reportName != "-") {
    if (platform::Pipes().Open("\\\\.\\pipe\\" + reportName, platform::PipeAccess::ReadWrite, report)) return 101;
    if (platform::Pipes().Open("\\\\.\\pipe\\" + controlName, platform::PipeAccess::Read, control)) return 102;
  }
  std::atomic<bool> cancelled{false};
  std::thread listener;
  for (int i = 3; i < argc; ++i) {
    std::string action = win32::Narrow(argv[i]);
    std::string verb = action.substr(0, action.find(':'));
    std::string rest = action.find(':') == std::string::npos ? "" : action.substr(action.find(':') + 1);
    if (verb == "exit") {
      exitCode = std::atoi(rest.c_str());
      continue;
    }
    if (!report) return 103;
    if (verb == "send") {
      size_t colon = rest.find(':');
      if (Send(*report, static_cast<uint8_t>(std::atoi(rest.substr(0, colon).c_str())),
               colon == std::string::npos ? "" : Unescape(rest.substr(colon + 1))))
        return 104;
    } else if (verb == "long") {
      size_t colon = rest.find(':');
      std::string text(colon == std::string::npos ? 0 : std::strtoul(rest.c_str() + colon + 1, nullptr, 10), 'x');
      if (Send(*report, static_cast<uint8_t>(std::atoi(rest.substr(0, colon).c_str())), text)) return 104;
    } else if (verb == "ask") {
      if (Send(*report, 3, rest)) return 104;
      uint8_t byte = 0;
      platform::ErrorCode e = report->ReadByte(byte);
      Send(*report, 1, e ? "no answer " + std::to_string(e) : "answered");
    } else if (verb == "listen") {
      listener = std::thread([&] {
        uint8_t byte = 0;
        if (control->ReadByte(byte) == platform::err::Success) cancelled = true;
      });
    } else if (verb == "waitcancel") {
      ULONGLONG end = ::GetTickCount64() + std::strtoul(rest.c_str(), nullptr, 10);
      while (!cancelled && ::GetTickCount64() < end) ::Sleep(10);
      Send(*report, 1, cancelled ? "cancelled" : "not cancelled");
    } else {
      return 105;
    }
  }
  // Closing the control pipe wakes a listener that got no byte.
  if (control) control->Close();
  if (listener.joinable()) listener.join();
  return exitCode;
}
