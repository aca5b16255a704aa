// The host's main thread messages: wake-ups, the quit message, timers and
// the terminal's input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/host/host_ui.h"

namespace vt::host {
namespace {

TEST(HostUserInterface, WakeQuitAndTimersComeInWindowsOrder) {
  HostUserInterface ui;
  int ticks = 0;
  {
    auto timer = ui.StartTimer(5, [&] { ++ticks; });
    // Woken from another thread: the wait ends without a tick.
    std::thread waker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ui.WakeMainThread();
    });
    waker.join();
    EXPECT_TRUE(ui.ProcessNextMessage());
    // Posted messages come first, then the quit message, timers last.
    ui.WakeMainThread();
    ui.PostQuit();
    EXPECT_TRUE(ui.ProcessNextMessage());
    EXPECT_FALSE(ui.ProcessNextMessage());
    EXPECT_EQ(ticks, 0);
    // With nothing posted the timer's messages arrive.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ui.ProcessNextMessage());
    EXPECT_EQ(ticks, 3);
  }
  // A stopped timer sends nothing more: only the quit message ends the wait.
  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ui.PostQuit();
  });
  EXPECT_FALSE(ui.ProcessNextMessage());
  quitter.join();
  EXPECT_EQ(ticks, 3);
}

TEST(HostUserInterface, InputIsHandledInTheWaitUntilItIsGone) {
  HostUserInterface ui;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> seen;
  ui.SetInput(fds[0], [&](bool hangup) {
    if (hangup) return seen.push_back("hangup");
    char c;
    if (read(fds[0], &c, 1) == 1) seen.push_back(std::string(1, c));
  });
  // Keys typed while the main thread waits end its wait.
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(write(fds[1], "a", 1), 1);
  });
  EXPECT_TRUE(ui.ProcessNextMessage());
  typist.join();
  // A wake-up from another thread still ends the wait while input is watched.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ui.WakeMainThread();
  });
  EXPECT_TRUE(ui.ProcessNextMessage());
  waker.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
  // The input's end is reported once; after it only messages end the wait.
  close(fds[1]);
  EXPECT_TRUE(ui.ProcessNextMessage());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "hangup"}));
  ui.PostQuit();
  EXPECT_FALSE(ui.ProcessNextMessage());
  EXPECT_EQ(seen.size(), 2u);
  close(fds[0]);
}

}  // namespace
}  // namespace vt::host
