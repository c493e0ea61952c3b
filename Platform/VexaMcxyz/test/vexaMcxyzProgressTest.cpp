// The progress line a run shows at a terminal.

#include <vexaMcxyzProgress.h>

#include <vexaTestWaitUntil.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace vexa::mcxyz;

TEST(Progress, TheLineSaysTheShareTheRateAndTheTimeLeft)
{
  // Each row gives done and total photons, elapsed seconds, whether the run has ended, and the
  // exact expected text.
  const struct
  {
    std::uint64_t done, total;
    double seconds;
    bool ended;
    const char *text;
  } cases[] = {
    {0, 1000, 0.5, false, "VexaMcxyz: 0.0 % of 1000 photons"}, // no rate yet, so no time left either
    {423, 1000, 2, false, "VexaMcxyz: 42.3 % of 1000 photons, 212 photons/s, 0:00:03 left"},
    {999999, 1000000, 10, false, "VexaMcxyz: 99.9 % of 1000000 photons, 100000 photons/s, 0:00:00 left"},
    {25000000, 100000000, 1800, false, "VexaMcxyz: 25.0 % of 100000000 photons, 13889 photons/s, 1:30:00 left"},
    {1, 1000000000000, 1, false, "VexaMcxyz: 0.0 % of 1000000000000 photons, 1 photons/s, 277777:46:40 left"},
    {1000, 1000, 65, true, "VexaMcxyz: 100.0 % of 1000 photons, 15 photons/s, 0:01:05 elapsed"},
    {0, 1000, 0.2, true, "VexaMcxyz: 0.0 % of 1000 photons, 0:00:00 elapsed"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.text, ProgressText(c.done, c.total, c.seconds, c.ended));
}

TEST(Progress, TheLineIsRedrawnWhileTheRunGoesOnAndEndedWithItsLastState)
{
  int fds[2];
  // With the read end non-blocking, the read loop stops when the pipe is empty instead of waiting.
  ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC | O_NONBLOCK));
  std::string shown;
  // Drains everything written so far into shown and returns the whole text. The WaitUntil checks
  // below therefore see all states.
  auto read = [&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0)
      shown.append(buffer, static_cast<std::size_t>(n));
    return shown;
  };
  std::atomic<std::uint64_t> done(0);
  {
    // The line writes to the pipe's write end and samples done at a 5 ms interval. Leaving the
    // block destroys it.
    ProgressLine line(fds[1], 1000, done, std::chrono::milliseconds(5));
    EXPECT_TRUE(vexa::test::WaitUntil([&] { return read().find("\rVexaMcxyz: 0.0 % of 1000 photons") == 0; })) << shown;
    done = 500;
    EXPECT_TRUE(
      vexa::test::WaitUntil([&] { return read().find("\rVexaMcxyz: 50.0 % of 1000 photons, ") != std::string::npos; }))
      << shown;
    // Set before the line is destroyed, so the final state reads 100.0 % and "elapsed".
    done = 1000;
  }
  read();
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_GT(shown.size(), 1u);
  // one line: every state begins with a carriage return, the last one is ended by the only newline
  EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
  const std::string last = shown.substr(shown.rfind('\r') + 1);
  EXPECT_EQ(0u, last.find("VexaMcxyz: 100.0 % of 1000 photons, ")) << last;
  EXPECT_NE(std::string::npos, last.find(" elapsed")) << last;
}
