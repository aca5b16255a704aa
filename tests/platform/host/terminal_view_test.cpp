// The terminal parent's view of a quiet run's report messages: the counts
// come from the program as text, so any number must be shown sensibly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/host/app/terminal_parent.cpp"

namespace vt::host {
namespace {

// What the view writes to standard output while `show` runs.
template <typename F>
std::string Shown(F show) {
  char path[] = "/tmp/vt-terminal-view-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  show();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  ::close(fd);
  ::unlink(path);
  return text;
}

// Shares of counts anywhere in a long: no product of them overflows.
TEST(TerminalView, SharesOfAnyCounts) {
  constexpr long kMax = 9223372036854775807L;
  struct Case {
    long part, whole;
    int scale, share;
  } cases[] = {
      {5, 10, 100, 50},          {3, 4, 100, 75},           {kMax / 2 + 1, kMax, 100, 50}, {kMax / 2 + 1, kMax, 30, 15},
      {kMax - 1, kMax, 100, 99}, {kMax, kMax, 100, 100},    {kMax, 10, 30, 30},            {-5, 10, 100, 0},
      {-kMax, 10, 100, 0},       {kMax / 10, kMax, 100, 10}, {0, 1, 100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Share(c.part, c.whole, c.scale), c.share) << c.part << " of " << c.whole << " in " << c.scale;
  }
}

// The bar and the download beside the step as the view shows them.
TEST(TerminalView, HugeCountsShowTheirShare) {
  struct Case {
    const char* progress;
    const char* download;
    const char* percent;     // in the bar
    const char* downloaded;  // beside the step
  } cases[] = {
      {"5;10", "3;4", " 50%", "(75%)"},
      {"4611686018427387904;9223372036854775807", "1;2", " 50%", "(50%)"},
      {"-5;10", "-5;10", "  0%", "(0%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    const std::string text = Shown([&] {
      TerminalView view;
      view.Progress(c.progress);
      view.Download(c.download);
      view.Note("end");
    });
    EXPECT_NE(text.find(c.percent), std::string::npos) << text;
    EXPECT_NE(text.find(c.downloaded), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vt::host
