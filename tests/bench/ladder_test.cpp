#include "ladder.h"
#include "lanes.h"
#include "runs_here.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Aligned for the widest rungs' loads, AVX-512's 64 bytes.
struct alignas(64) Buffer {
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

// The ladder's sets, each tested apart where it runs: a set this processor
// lacks is skipped, and says so.
class LadderSet : public testing::TestWithParam<korvane_isa> {
protected:
  void SetUp() override {
    if (!runnable(GetParam()))
      GTEST_SKIP() << "not usable here";
  }
  static std::vector<const korvane_kernel_entry *> rungs() {
    std::vector<const korvane_kernel_entry *> set;
    for (size_t i = 0; i < korvane_ladder_size; ++i)
      if (korvane_ladder[i].needs == GetParam())
        set.push_back(&korvane_ladder[i]);
    EXPECT_FALSE(set.empty()) << "no rung of this set in the ladder";
    return set;
  }
};

TEST_P(LadderSet, EveryRungSumsExactlyAcrossItsBlocksAndTail) {
  const Buffer &b = whole_numbers();
  for (const korvane_kernel_entry *rung : rungs()) {
    const korvane_kernel_entry &k = *rung;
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

// A float as stored: a 32-bit build returns floats in an x87 register,
// with more bits than a float, which only a store rounds away; whether the
// compiler stores one side of a comparison and not the other is its choice.
float stored(float x) {
  volatile float v = x;
  return v;
}

// The rungs of korvane's own shapes add in korvane's order, to the bit,
// where less than one vector is left after the whole blocks: korvane adds
// such a remainder one float at a time, as the ladder does, but a longer
// one too, which the ladder adds in whole vectors. So every count here
// leaves 0 or 3 floats after the blocks of 16 and of 32 floats: 4096, 4067
// (4064 + 3), 1027 (1024 + 3) and 3.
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
      for (size_t count :
           {size_t(4096), size_t(4067), size_t(1027), size_t(3)}) {
        EXPECT_EQ(stored(rung.kernel(b.v, count)),
                  stored(mine.kernel(b.v, count)))
            << rung.name << " against " << mine.name << " over " << count;
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, size_t(runnable(KORVANE_NEEDS_SSE) ? 2 : 0) +
                          size_t(runnable(KORVANE_NEEDS_AVX) ? 2 : 0));
}

// One single-precision add, rounded as the kernels' SSE adds round it,
// whatever this build's ordinary float code does (x87 in 32-bit builds
// keeps more bits).
KORVANE_TARGET("sse") float add_ss(float a, float b) {
  return _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(a), _mm_set_ss(b)));
}

// acc[first, first + n) in adjacent pairs, then pairs of pairs, lane by
// lane.
std::vector<float> combined(const std::vector<std::vector<float>> &acc,
                            size_t first, size_t n) {
  if (n == 1)
    return acc[first];
  size_t left = 1;
  while (2 * left < n)
    left *= 2;
  std::vector<float> a = combined(acc, first, left),
                     b = combined(acc, first + left, n - left);
  for (size_t l = 0; l < a.size(); ++l)
    a[l] = add_ss(a[l], b[l]);
  return a;
}

// The ladder's order, written out one float at a time: each lane of each
// accumulator over the whole blocks, then the remainder's whole vectors,
// the k-th into accumulator k, the accumulators in pairs, the lanes left to
// right, and the last floats short of a vector: in the build's ordinary
// float code, or, where tail_in_sse, one SSE add at a time.
float ladder_order(const float *data, size_t count, size_t lanes, size_t a,
                   bool tail_in_sse) {
  std::vector<std::vector<float>> acc(a, std::vector<float>(lanes, 0.0f));
  const size_t block = lanes * a, blocks = count / block;
  for (size_t b = 0; b < blocks; ++b)
    for (size_t j = 0; j < a; ++j)
      for (size_t l = 0; l < lanes; ++l)
        acc[j][l] = add_ss(acc[j][l], data[b * block + j * lanes + l]);
  const size_t rest = blocks * block, vectors = (count - rest) / lanes;
  for (size_t j = 0; j < vectors; ++j)
    for (size_t l = 0; l < lanes; ++l)
      acc[j][l] = add_ss(acc[j][l], data[rest + j * lanes + l]);
  const std::vector<float> lane = combined(acc, 0, a);
  float s = lane[0];
  for (size_t l = 1; l < lanes; ++l)
    s = add_ss(s, lane[l]);
  const size_t tail = rest + vectors * lanes;
  if (!tail_in_sse)
    return add_in_order(s, data + tail, count - tail);
  for (size_t i = tail; i < count; ++i)
    s = add_ss(s, data[i]);
  return s;
}

TEST_P(LadderSet, EveryRungAddsInItsOrder) {
  if (!runnable(KORVANE_NEEDS_SSE))
    GTEST_SKIP() << "no SSE here, of which the reference's adds are made";
  const Buffer &b = order_sensitive();
  for (const korvane_kernel_entry *rung : rungs()) {
    const korvane_kernel_entry &k = *rung;
    const size_t lanes = k.lanes, block = lanes * k.accumulators;
    // Around one vector, around one block, every length of remainder in
    // whole vectors with and without a tail, and the whole buffer.
    std::vector<size_t> counts = {1,     lanes - 1, lanes, lanes + 1, block - 1,
                                  block, block + 1, 4095,  4096};
    for (size_t v = 1; v < k.accumulators; ++v)
      for (size_t tail : {size_t(0), lanes - 1})
        counts.push_back(5 * block + v * lanes + tail);
    for (size_t count : counts) {
      // The tail is added in order either way, but a 32-bit build's
      // ordinary float code is x87, which rounds its running sum once at
      // the end, while Clang adds it with SSE inside an SSE function,
      // rounding every add; on x86-64 the two are the same.
      const float got = stored(k.kernel(b.v, count)),
                  x87 = stored(
                      ladder_order(b.v, count, lanes, k.accumulators, false)),
                  sse = stored(
                      ladder_order(b.v, count, lanes, k.accumulators, true));
      EXPECT_TRUE(got == x87 || got == sse)
          << k.name << " over " << count << " floats: " << got << " against "
          << x87 << " or " << sse;
    }
  }
}

std::string set_name(const testing::TestParamInfo<korvane_isa> &info) {
  return isa_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Ladder, LadderSet,
                         testing::Values(KORVANE_NEEDS_SSE, KORVANE_NEEDS_AVX,
                                         KORVANE_NEEDS_AVX512),
                         set_name);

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
