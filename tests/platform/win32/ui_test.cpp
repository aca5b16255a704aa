// The main thread's message loop on Windows: timer ticks, wake-ups from other
// threads, the quit message, and the shell's taskbar object.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "support/recording_platform.h"

namespace {

using namespace vt::platform;
using namespace std::chrono_literals;

// Ends a loop that waits too long: posts the quit message after `limit`,
// unless stopped first.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : thread_([this, limit] {
          auto end = std::chrono::steady_clock::now() + limit;
          while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
          if (!stop_) {
            fired_ = true;
            Ui().PostQuit();
          }
        }) {}
  ~Watchdog() {
    stop_ = true;
    thread_.join();
  }
  bool Fired() const { return fired_; }

 private:
  std::atomic<bool> stop_{false}, fired_{false};
  std::thread thread_;
};

// Handles what other tests left in the thread's queue, so that the next
// message is the one a test waits for.
void Drain() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// Handles messages until `done` holds; false when the quit message came first.
template <class Done>
bool ProcessUntil(Done done) {
  while (!done())
    if (!Ui().ProcessNextMessage()) return false;
  return true;
}

TEST(Win32UserInterface, TimerTicksArriveThroughTheLoopUntilTheTimerIsGone) {
  int ticks = 0;
  std::unique_ptr<ITimer> timer = Ui().StartTimer(10, [&] { ++ticks; });
  ASSERT_NE(timer, nullptr);
  {
    Watchdog watchdog(5s);
    ASSERT_TRUE(ProcessUntil([&] { return ticks >= 3; })) << "no timer ticks within 5 s";
  }
  timer.reset();
  int before = ticks;
  // Keep the loop busy with wake-ups for a while, then quit: no tick comes.
  std::thread waker([] {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(20ms);
      Ui().WakeMainThread();
    }
    Ui().PostQuit();
  });
  EXPECT_FALSE(ProcessUntil([] { return false; }));
  waker.join();
  EXPECT_EQ(ticks, before);
}

TEST(Win32UserInterface, WakeFromAnotherThreadEndsTheWait) {
  Drain();
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    woken = true;
    Ui().WakeMainThread();
  });
  Watchdog watchdog(5s);
  EXPECT_TRUE(Ui().ProcessNextMessage());
  waker.join();
  EXPECT_TRUE(woken) << "the wait ended before the wake-up";
  EXPECT_FALSE(watchdog.Fired());
}

TEST(Win32UserInterface, PostQuitEndsTheLoop) {
  Drain();
  Ui().PostQuit();
  Watchdog watchdog(5s);
  EXPECT_FALSE(Ui().ProcessNextMessage());
  EXPECT_FALSE(watchdog.Fired());
}

TEST(Win32UserInterface, AFailingTickIsShownAndTheTimerGoesOn) {
  vt::test::ScopedRecordingPlatform recording;
  int ticks = 0;
  std::unique_ptr<ITimer> timer = Ui().StartTimer(10, [&] {
    if (++ticks == 1) throw std::runtime_error("tick failed");
    if (ticks == 2) throw 7;
  });
  {
    Watchdog watchdog(5s);
    ASSERT_TRUE(ProcessUntil([&] { return ticks >= 3; }));
  }
  timer.reset();
  auto messages = recording.System().Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "tick failed");
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(messages[1].text, "Unknown error");
}

TEST(Win32UserInterface, ATickThatRunsTheLoopItselfIsNotEnteredAgain) {
  // A tick that handles messages (as a message box does) gets no nested ticks.
  int ticks = 0, depth = 0, deepest = 0;
  std::unique_ptr<ITimer> timer = Ui().StartTimer(10, [&] {
    ++ticks;
    deepest = std::max(deepest, ++depth);
    if (ticks == 1) {
      auto end = std::chrono::steady_clock::now() + 150ms;
      MSG msg;
      while (std::chrono::steady_clock::now() < end) {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        std::this_thread::sleep_for(5ms);
      }
    }
    --depth;
  });
  {
    Watchdog watchdog(5s);
    ASSERT_TRUE(ProcessUntil([&] { return ticks >= 3; }));
  }
  timer.reset();
  EXPECT_EQ(deepest, 1);
}

TEST(Win32UserInterface, TaskbarListOnAComThreadAndWithoutCom) {
  std::thread([] {
    // A thread without COM cannot create the shell's object: nothing, no failure.
    EXPECT_EQ(Ui().CreateTaskbarList(), nullptr);

    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
      std::unique_ptr<ITaskbarList> taskbar = Ui().CreateTaskbarList();
      ASSERT_NE(taskbar, nullptr);
      // A message-only window: the test machine may have no desktop to show one on.
      HWND window = ::CreateWindowExW(0, L"STATIC", L"progress", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                      nullptr);
      ASSERT_NE(window, nullptr);
      auto handle = reinterpret_cast<uintptr_t>(window);
      EXPECT_EQ(taskbar->SetProgressState(handle, 2), S_OK);
      EXPECT_EQ(taskbar->SetProgressValue(handle, 3145728, 6291456), S_OK);
      EXPECT_EQ(taskbar->SetProgressState(handle, 0), S_OK);
      ::DestroyWindow(window);
    }
    ::CoUninitialize();
  }).join();
}

}  // namespace
