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
  runTest(name, kernel);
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

} // namespace
