#include "core_clock.h"

#include <gtest/gtest.h>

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

} // namespace
