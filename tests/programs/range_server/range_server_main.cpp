// range_server FILE [--port N] [--max-requests N] [--lifetime-ms N]
//              [--log FILE] [--default FAULT] [--corrupt-once BLOCK]
//              [--crash-after BYTES] [--redirect-base URL] [FAULT...]
// Serves FILE's byte ranges on 127.0.0.1 until it is killed, its lifetime
// ends or it has answered its requests. It prints the port on the first line
// of its output once it listens. Each FAULT is taken by the next request in
// turn, the --default one by every request after them: drop:BYTES,
// corrupt:BLOCK, short:BYTES, 500, 416, slow:MS, refuse, redirect-other,
// redirect-same, wrong-range, whole, whole-drop:BYTES, stall:BYTES,
// silent, redirect-loop, none. --corrupt-once changes one byte of
// BLOCK in the first answer that carries all of it. --crash-after ends the
// process at once (connections cut) when that many body bytes have been
// sent. redirect-other sends the client to URL followed by the request's
// path (--redirect-base; http://localhost:PORT by default). With --log, every request is appended to that file as
// "FROM REFERER FAULT CORRUPTED-BLOCK" when it arrives.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/host/range_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

bool ParseFault(const std::string& text, vt::test::Fault& fault) {
  using vt::test::Fault;
  static const std::map<std::string, Fault::Kind> kinds = {
      {"drop", Fault::DropAfter},      {"corrupt", Fault::CorruptBlock},
      {"short", Fault::ShortBody},     {"500", Fault::Status500},
      {"416", Fault::Status416},       {"slow", Fault::Slow},
      {"refuse", Fault::Refuse},       {"redirect-other", Fault::RedirectOtherHost},
      {"redirect-same", Fault::RedirectSameHost}, {"wrong-range", Fault::WrongRange},
      {"whole", Fault::WholeFile},     {"none", Fault::None},
      {"whole-drop", Fault::WholeDropAfter}, {"stall", Fault::Stall},
      {"silent", Fault::Silent},       {"redirect-loop", Fault::RedirectLoop}};
  const size_t colon = text.find(':');
  const auto kind = kinds.find(text.substr(0, colon));
  if (kind == kinds.end()) return false;
  fault.kind = kind->second;
  fault.bytes = colon == std::string::npos ? 0 : std::atoll(text.c_str() + colon + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: range_server FILE [--port N] [--max-requests N] [--lifetime-ms N] [--log FILE] [FAULT...]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "range_server: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int port = 0, maxRequests = 1000, lifetimeMs = 600000;
  std::string log;
  std::vector<vt::test::Fault> faults;
  vt::test::Fault defaultFault;
  int64_t corruptOnce = -1, crashAfter = -1;
  std::string redirectBase;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--port" || a == "--max-requests" || a == "--lifetime-ms" || a == "--log" || a == "--default" ||
         a == "--corrupt-once" || a == "--crash-after" || a == "--redirect-base") &&
        i + 1 < argc) {
      const std::string value = argv[++i];
      if (a == "--port") port = std::atoi(value.c_str());
      if (a == "--max-requests") maxRequests = std::atoi(value.c_str());
      if (a == "--lifetime-ms") lifetimeMs = std::atoi(value.c_str());
      if (a == "--log") log = value;
      if (a == "--corrupt-once") corruptOnce = std::atoll(value.c_str());
      if (a == "--crash-after") crashAfter = std::atoll(value.c_str());
      if (a == "--redirect-base") redirectBase = value;
      if (a == "--default" && !ParseFault(value, defaultFault)) {
        std::cerr << "range_server: unknown fault " << value << "\n";
        return 2;
      }
      continue;
    }
    vt::test::Fault fault;
    if (!ParseFault(a, fault)) {
      std::cerr << "range_server: unknown fault " << a << "\n";
      return 2;
    }
    faults.push_back(fault);
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  try {
    vt::test::RangeServer server(std::move(data), maxRequests, lifetimeMs, port);
    server.AddFaults(faults);
    server.SetDefaultFault(defaultFault);
    if (corruptOnce >= 0) server.CorruptOnce(corruptOnce);
    if (!redirectBase.empty()) server.SetRedirectBase(redirectBase);
    std::cout << server.Port() << std::endl;
    size_t logged = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
    while (!g_stop && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const bool crash = crashAfter >= 0 && server.BytesSent() >= crashAfter;
      if (!log.empty()) {
        const auto requests = server.Requests();
        std::ofstream out(log, std::ios::app);
        for (; logged < requests.size(); ++logged) {
          const auto& r = requests[logged];
          out << r.from << ' ' << r.referer << ' ' << int(r.fault.kind) << ' ' << r.corrupted << '\n';
        }
      }
      if (crash) _exit(3);
    }
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "range_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
