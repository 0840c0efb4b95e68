#include "ladder.h"
#include "runs_here.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct alignas(32) Buffer {
  float v[4096];
};

// Whole numbers from 0 to 63: every partial sum of up to 4096 of them is
// exact in single precision, whatever the order.
const Buffer &whole_numbers() {
  static Buffer b;
  unsigned state = 2024;
  for (float &x : b.v) {
    state = state * 1103515245u + 12345u;
    x = float((state >> 16) & 63);
  }
  return b;
}

// Magnitudes from 2^-12 to 2^12 of both signs: almost every change in the
// order of the additions changes the rounded sum.
const Buffer &order_sensitive() {
  static Buffer b;
  unsigned state = 77;
  for (float &x : b.v) {
    state = state * 1103515245u + 12345u;
    const float mantissa = float((state >> 8) & 0xffff) / 65536.0f + 0.5f;
    const int exponent = int((state >> 24) % 25) - 12;
    x = std::ldexp((state & 1) ? mantissa : -mantissa, exponent);
  }
  return b;
}

TEST(Ladder, EveryRungSumsExactlyAcrossItsBlocksAndTail) {
  const Buffer &b = whole_numbers();
  for (size_t i = 0; i < korvane_ladder_size; ++i) {
    const korvane_kernel_entry &k = korvane_ladder[i];
    if (!runnable(k.needs))
      continue;
    const size_t block = k.lanes * k.accumulators;
    // Under one block, a block and one float short or over, whole vectors
    // in the tail, and the buffer less one float: none a multiple of the
    // block.
    for (size_t count : {size_t(1), block - 1, block + 1,
                         3 * block + k.lanes + 1, size_t(4095)}) {
      if (count % block == 0)
        continue;
      double exact = 0;
      for (size_t j = 0; j < count; ++j)
        exact += b.v[j];
      EXPECT_EQ(k.kernel(b.v, count), float(exact))
          << k.name << " over " << count << " floats";
    }
  }
}

// The rungs of korvane's own shapes add in korvane's order, to the bit.
TEST(Ladder, KorvanesShapesGiveKorvanesSums) {
  const Buffer &b = order_sensitive();
  size_t compared = 0;
  for (const korvane_kernel_entry &mine : korvane_kernel_table) {
    if (mine.lanes == 1 || !runnable(mine.needs))
      continue;
    for (size_t i = 0; i < korvane_ladder_size; ++i) {
      const korvane_kernel_entry &rung = korvane_ladder[i];
      if (rung.lanes != mine.lanes || rung.accumulators != mine.accumulators)
        continue;
      for (size_t count : {size_t(4096), size_t(4095), size_t(1000 + 17)}) {
        EXPECT_EQ(rung.kernel(b.v, count), mine.kernel(b.v, count))
            << rung.name << " against " << mine.name << " over " << count;
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, size_t(runnable(KORVANE_NEEDS_SSE) ? 2 : 0) +
                          size_t(runnable(KORVANE_NEEDS_AVX) ? 2 : 0));
}

// Guards the data: were the order of additions lost on it, the test above
// could not tell one shape from another.
TEST(Ladder, OrderSensitiveDataTellsShapesApart) {
  if (!runnable(KORVANE_NEEDS_SSE))
    GTEST_SKIP() << "no SSE here";
  const Buffer &b = order_sensitive();
  const korvane_kernel_entry *one = nullptr, *three = nullptr;
  for (size_t i = 0; i < korvane_ladder_size; ++i) {
    const korvane_kernel_entry &k = korvane_ladder[i];
    if (k.needs == KORVANE_NEEDS_SSE && k.accumulators == 1)
      one = &k;
    if (k.needs == KORVANE_NEEDS_SSE && k.accumulators == 3)
      three = &k;
  }
  ASSERT_TRUE(one && three);
  EXPECT_NE(one->kernel(b.v, 4096), three->kernel(b.v, 4096));
  EXPECT_NE(korvane_sse(b.v, 4096), korvane_sse_4loop(b.v, 4096));
}

} // namespace
