#include "adder.h"
#include "runs_here.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The adders of one instruction set, tested where it runs: a set this
// processor lacks is skipped, and says so.
class AdderSet : public testing::TestWithParam<korvane_isa> {
protected:
  void SetUp() override {
    if (!runnable(GetParam()))
      GTEST_SKIP() << "not usable here";
  }
};

// The counters divide by the adds a chain claims to make: each must make
// exactly those, none merged or dropped. Adding 1 from 0 counts them.
TEST_P(AdderSet, EveryChainMakesTheAddsItCounts) {
  size_t chains = 0;
  for (size_t i = 0; i < korvane_adders_size; ++i) {
    const korvane_adder_entry &a = korvane_adders[i];
    if (a.needs != GetParam())
      continue;
    ++chains;
    for (size_t rounds : {size_t(1), size_t(7), size_t(300)}) {
      EXPECT_EQ(a.adder(rounds), float(rounds * korvane_adder_round_adds))
          << a.name << " over " << rounds << " rounds";
    }
  }
  // The scalar add has its latency chain only; each vector set both.
  EXPECT_EQ(chains, GetParam() == KORVANE_NEEDS_NOTHING ? 1u : 2u);
}

std::string set_name(const testing::TestParamInfo<korvane_isa> &info) {
  return isa_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Adder, AdderSet,
                         testing::Values(KORVANE_NEEDS_NOTHING,
                                         KORVANE_NEEDS_SSE, KORVANE_NEEDS_AVX,
                                         KORVANE_NEEDS_AVX512),
                         set_name);

} // namespace
