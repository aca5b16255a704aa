// The host's main thread messages: wake-ups, the quit message and timers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace vt::host
