#include "korvane.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

long g_calls = 0;
long g_wrong_args = 0;

void count_call(const float *data, size_t count) {
  ++g_calls;
  if (data != buf || count != korvane_buf_len)
    ++g_wrong_args;
}

// Returns the number of the call, so the printed sum shows which call's
// result was kept.
float numbering_kernel(const float *data, size_t count) {
  count_call(data, count);
  return float(g_calls % 1000);
}

// Slower than a round per batch: the first call of every batch outlasts a
// whole round on its own.
float slow_kernel(const float *data, size_t count) {
  count_call(data, count);
  if (g_calls % 4000 == 1) {
    const clock_t start = clock();
    while (clock() - start <= korvane_round_ticks) {
    }
  }
  return 63.0f;
}

struct Measured {
  std::string line;
  double rate;
  double seconds; // clock time the whole test took
};

Measured run(const char *name, korvane_kernel kernel) {
  g_calls = g_wrong_args = 0;
  testing::internal::CaptureStdout();
  const clock_t start = clock();
  EXPECT_EQ(runTest(name, kernel), 0);
  const clock_t end = clock();
  Measured r;
  r.line = testing::internal::GetCapturedStdout();
  r.seconds = double(end - start) / korvane_ticks_per_second;
  std::smatch m;
  const std::regex form(std::string(name) +
                        ":\t([1-9][0-9]*) M/s\t//(-?[0-9]+\\.[0-9]{6})\n");
  EXPECT_TRUE(std::regex_match(r.line, m, form)) << r.line;
  r.rate = m.empty() ? 0 : std::stod(m[1]);
  return r;
}

// Floats per second in units of 2^20, from calls of 4096 floats each.
double rate_of(double calls, double seconds) {
  return calls * 4096 / seconds / 1048576;
}

TEST(RunTest, FastKernelFillsThreeRoundsOfWholeBatches) {
  const Measured r = run("numbering", numbering_kernel);
  EXPECT_EQ(g_wrong_args, 0);
  EXPECT_EQ(g_calls % 4000, 0);
  EXPECT_GE(g_calls, 3 * 4000);
  EXPECT_GE(r.seconds, 1.5);
  // The result printed is the very last call's.
  char last[32];
  snprintf(last, sizeof last, "//%f\n", double(float(g_calls % 1000)));
  EXPECT_NE(r.line.find(last), std::string::npos) << r.line;
  // The best round is at least as fast as the average, and a round of at
  // least half a second holds no more than all the calls.
  EXPECT_GE(r.rate + 0.5, rate_of(g_calls, r.seconds));
  EXPECT_LE(r.rate, rate_of(g_calls, 0.5));
}

TEST(RunTest, SlowKernelGivesOneBatchPerRound) {
  const Measured r = run("korvane_sse", slow_kernel);
  EXPECT_EQ(g_calls, 3 * 4000);
  EXPECT_NE(r.line.find("\t//63.000000\n"), std::string::npos) << r.line;
  // One batch in a little over half a second each round.
  EXPECT_LE(r.rate, rate_of(4000, 0.5));
  EXPECT_GE(r.rate, rate_of(4000, 1.0));
}

// A clock that reads step ticks further each time, until its reading
// number fail_at, which fails as a denied clock does.
struct FailingClock {
  int fail_at;
  clock_t step;
  int readings = 0;
};
FailingClock *g_clock = nullptr;

clock_t failing_clock() {
  ++g_clock->readings;
  if (g_clock->readings >= g_clock->fail_at)
    return (clock_t)-1;
  return clock_t(g_clock->readings) * g_clock->step;
}

TEST(RunTest, FailingClockEndsTheTestWithAnError) {
  const struct {
    const char *what;
    FailingClock clock;
    long calls; // the kernel calls made before the failure showed
  } cases[] = {
      {"at the first reading", {1, 1}, 0},
      {"after the fourth batch", {5, 1}, 4 * 4000L},
      {"at the second round's start", {3, korvane_round_ticks}, 4000},
      {"after the first batch of the last round",
       {6, korvane_round_ticks},
       3 * 4000L},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FailingClock clock = c.clock;
    g_clock = &clock;
    g_calls = g_wrong_args = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = runTest("korvane_base", numbering_kernel, failing_clock);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    g_clock = nullptr;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "") << "no result line";
    EXPECT_EQ(err, "korvane: the processor-time clock is not available\n");
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(clock.readings, c.clock.fail_at) << "no reading after it";
  }
}

} // namespace
