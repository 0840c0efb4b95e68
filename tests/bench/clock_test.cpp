#include "core_clock.h"
#include "thread_clocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

TEST(CoreClock, SensibleOnlyForOneCoreAtOneClock) {
  const struct {
    double before, after, float_add;
    bool sensible;
  } cases[] = {
      {3.0e9, 3.0e9, 3, true},     {3.0e9, 3.6e9, 3, true},
      {3.6e9, 3.0e9, 3, true},     {3.0e9, 3.9e9, 3, false},
      {3.9e9, 3.0e9, 3, false},    {0, 0, 0, false},
      {0.1e9, 0.1e9, 3, false},    {12e9, 12e9, 3, false},
      {0.25e9, 0.25e9, 3, true},   {9.5e9, 9.5e9, 3, true},
      {3.0e9, 3.0e9, 2, true},     {3.0e9, 3.0e9, 6, true},
      {3.2e9, 3.2e9, 1.0, false},  {3.2e9, 3.2e9, 12, false},
      {3.2e9, 3.2e9, 38.0, false}, // a float add in software, as emulated
  };
  for (const auto &c : cases)
    EXPECT_EQ(korvane_core_clock_sensible(c.before, c.after, c.float_add),
              c.sensible)
        << c.before << " then " << c.after << ", a float add in " << c.float_add
        << " cycles";
}

// The clock divides the chain's time by the adds it reports: they must be
// the adds the chain made, not the ones its rounds were meant to hold.
TEST(CoreClock, ChainReportsTheAddsItMade) {
  for (uint32_t rounds : {1u, 2u, 37u, korvane_chain_rounds}) {
    EXPECT_EQ(korvane_core_chain(rounds),
              uint64_t(rounds) * korvane_chain_round_adds)
        << rounds << " rounds";
  }
}

// A thread's record: clocks in GHz, times in seconds from one origin.
struct record {
  double before_ghz, after_ghz;
  bool sensible;
  double floats, ready, done;
};

std::vector<korvane_thread_clock> records(const std::vector<record> &rs) {
  const std::chrono::steady_clock::time_point origin{};
  std::vector<korvane_thread_clock> out;
  for (const record &r : rs) {
    const auto at = [&](double s) {
      return origin +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(s));
    };
    out.push_back({r.before_ghz * 1e9, r.after_ghz * 1e9, 3, r.sensible,
                   r.floats, at(r.ready), at(r.done)});
  }
  return out;
}

// The benchmark's figures from its threads' records: the seconds from the
// last start to the first end, the mean clock, the largest change either
// way, all floats over all cycles; and none of the per-cycle figures where
// any thread's clock failed, however many others read theirs.
TEST(CycleCounters, LastThreadCombinesEveryThreadsRecord) {
  const struct {
    const char *what;
    std::vector<record> threads;
    double seconds;
    int failed;
    double core_mhz, change, floats_per_cycle;
  } cases[] = {
      {"one thread", {{3.0, 3.3, true, 6.3e9, 1, 3}}, 2, 0, 3150, 0.1, 1.0},
      {"two at different clocks, starting apart",
       {{3.0, 3.0, true, 4e9, 0, 2.1}, {3.2, 3.4, true, 5e9, 0.1, 2.2}},
       2.0,
       0,
       3150,
       3.4 / 3.2 - 1,
       9e9 / (2.0 * 6.3e9)},
      {"the largest change is a fall",
       {{3.0, 2.7, true, 1e9, 0, 1}, {3.0, 3.15, true, 1e9, 0, 1}},
       1,
       0,
       2962.5,
       2.7 / 3.0 - 1,
       2e9 / 5.925e9},
      {"one of two could not read its clock",
       {{6.1, 6.1, true, 1e9, 0, 1}, {0.1, 40, false, 1e9, 0, 1}},
       1,
       1,
       0,
       0,
       0},
      {"none of three could",
       {{0, 0, false, 1e9, 0, 1},
        {0, 0, false, 1e9, 0, 1},
        {0, 0, false, 1e9, 0, 1}},
       1,
       3,
       0,
       0,
       0},
      {"no time between start and end",
       {{3.0, 3.0, true, 1e9, 1, 1}},
       0,
       0,
       0,
       0,
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<korvane_thread_clock> rs = records(c.threads);
    const korvane_benchmark_clock b =
        korvane_combine_clocks(rs.data(), int(rs.size()));
    EXPECT_NEAR(b.seconds, c.seconds, 1e-6);
    EXPECT_EQ(b.failed, c.failed);
    EXPECT_EQ(b.failure == nullptr, c.failed == 0);
    EXPECT_NEAR(b.core_mhz, c.core_mhz, 1e-6);
    EXPECT_NEAR(b.core_mhz_change, c.change, 1e-9);
    EXPECT_NEAR(b.floats_per_cycle, c.floats_per_cycle, 1e-9);
    EXPECT_EQ(b.cycles > 0, c.floats_per_cycle > 0);
  }
}

// What a benchmark carries: every per-cycle counter, or, where any thread's
// clock failed, be it one of two, only their count.
TEST(CycleCounters, AnyThreadThatFailedLeavesOnlyItsCount) {
  const struct {
    const char *what;
    std::vector<record> threads;
    std::vector<std::string> names;
    double failed;
  } cases[] = {
      {"both read their clocks",
       {{3.0, 3.0, true, 1e9, 0, 1}, {3.0, 3.0, true, 1e9, 0, 1}},
       {"core_mhz", "core_mhz_change", "floats_per_cycle"},
       0},
      {"one of two could not",
       {{3.0, 3.0, true, 1e9, 0, 1}, {0.1, 40, false, 1e9, 0, 1}},
       {"clock_failed_threads"},
       1},
      {"neither could",
       {{0, 0, false, 1e9, 0, 1}, {0, 0, false, 1e9, 0, 1}},
       {"clock_failed_threads"},
       2},
      {"no time passed", {{3.0, 3.0, true, 1e9, 1, 1}}, {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<korvane_thread_clock> rs = records(c.threads);
    const std::vector<korvane_counter> counters = korvane_clock_counters(
        korvane_combine_clocks(rs.data(), int(rs.size())));
    std::vector<std::string> names(counters.size());
    for (size_t i = 0; i < counters.size(); ++i)
      names[i] = counters[i].name;
    EXPECT_EQ(names, c.names);
    if (c.failed > 0) {
      EXPECT_EQ(counters[0].value, c.failed);
    }
  }
}

} // namespace
