#include "adder.h"
#include "runs_here.h"

#include <gtest/gtest.h>

namespace {

// The counters divide by the adds a chain claims to make: each must make
// exactly those, none merged or dropped. Adding 1 from 0 counts them.
TEST(Adder, EveryChainMakesTheAddsItCounts) {
  for (size_t i = 0; i < korvane_adders_size; ++i) {
    const korvane_adder_entry &a = korvane_adders[i];
    if (!runnable(a.needs))
      continue;
    for (size_t rounds : {size_t(1), size_t(7), size_t(300)}) {
      EXPECT_EQ(a.adder(rounds), float(rounds * korvane_adder_round_adds))
          << a.name << " over " << rounds << " rounds";
    }
  }
}

} // namespace
