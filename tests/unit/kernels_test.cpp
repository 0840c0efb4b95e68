#include "kernels.h"
#include "simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using Kernel = korvane_kernel_entry;
const auto &kKernels = korvane_kernel_table;

bool runnable(const Kernel &k) {
  return korvane_kernel_runs(k.needs, simd_sse_level(), simd_avx_level());
}

// Mistakes a kernel could make, modelled on purpose to show that the data
// below tells each of them apart from the stated order.
enum Variant {
  kExact,
  kSequential, // one scalar chain over everything
  kCrossPairs, // accumulators combined as (a0 + a2) + (a1 + a3)
  kPairwise,   // lanes added as a tree instead of left to right
  kVectorTail, // whole vectors of the tail added into a0 first
  kDropTail,   // tail left out
};

// The order of additions a kernel of this shape states: lane-wise sums over
// whole blocks, accumulators combined as (a0 + a1) + (a2 + a3), the lanes
// added left to right, then the tail one float at a time.
float model(const Kernel &k, const float *data, size_t count,
            Variant variant = kExact) {
  if (variant == kSequential) {
    float s = 0.0f;
    for (size_t i = 0; i < count; ++i)
      s += data[i];
    return s;
  }
  const size_t block = k.lanes * k.accumulators;
  const size_t blocks = count / block;
  float a[4][8] = {};
  for (size_t b = 0; b < blocks; ++b)
    for (size_t v = 0; v < k.accumulators; ++v)
      for (size_t l = 0; l < k.lanes; ++l)
        a[v][l] += data[b * block + v * k.lanes + l];
  size_t tail = blocks * block;
  if (variant == kVectorTail)
    for (; tail + k.lanes <= count; tail += k.lanes)
      for (size_t l = 0; l < k.lanes; ++l)
        a[0][l] += data[tail + l];
  float t[8] = {};
  for (size_t l = 0; l < k.lanes; ++l) {
    if (k.accumulators == 1)
      t[l] = a[0][l];
    else if (variant == kCrossPairs)
      t[l] = (a[0][l] + a[2][l]) + (a[1][l] + a[3][l]);
    else
      t[l] = (a[0][l] + a[1][l]) + (a[2][l] + a[3][l]);
  }
  if (variant == kPairwise)
    for (size_t width = k.lanes / 2; width >= 1; width /= 2)
      for (size_t l = 0; l < width; ++l)
        t[l] = t[2 * l] + t[2 * l + 1];
  float s = t[0];
  if (variant != kPairwise)
    for (size_t l = 1; l < k.lanes; ++l)
      s += t[l];
  if (variant != kDropTail)
    for (; tail < count; ++tail)
      s += data[tail];
  return s;
}

// Whole numbers from 1 to 63 with a pair of ±2^100 placed for the kernel's
// shape. A huge value swallows every small one added to it until it is
// cancelled, so the sum depends on the order of the additions. With +H in
// lane 1 and -H in lane 2 of the first vector, the pair cancels early only
// if the lanes are added left to right; with +H in lane 0 of a0 and -H in
// lane 0 of a1 (or of the second block), only if a0 and a1 are combined
// first. Every partial sum is exact in single, double and x87 extended
// precision alike, so the results do not depend on how wide a target keeps
// its intermediate sums.
enum Placing { kInLanes, kInAccumulators };

struct OrderSensitiveData {
  alignas(32) float v[4096];
  OrderSensitiveData(const Kernel &k, Placing placing) {
    unsigned state = 12345;
    for (float &x : v) {
      state = state * 1103515245u + 12345u;
      x = float(1 + (state >> 16) % 63);
    }
    const float huge = std::ldexp(1.0f, 100);
    const size_t plus = placing == kInLanes ? 1 : 0;
    const size_t minus = placing == kInLanes ? 2 : k.lanes;
    v[plus] = huge;
    v[minus] = -huge;
  }
};

const float *data_for(size_t kernel, Placing placing) {
  static std::vector<OrderSensitiveData> all;
  if (all.empty())
    for (const Kernel &k : kKernels)
      for (Placing p : {kInLanes, kInAccumulators})
        all.emplace_back(k, p);
  return all[2 * kernel + placing].v;
}

struct Case {
  size_t kernel;
  size_t count;
  Placing placing;
};

std::string case_name(const testing::TestParamInfo<Case> &info) {
  const Case &c = info.param;
  return std::string(kKernels[c.kernel].name) + "_" + std::to_string(c.count) +
         (c.placing == kInLanes ? "_lanes" : "_accumulators");
}

class KernelOrder : public testing::TestWithParam<Case> {};

TEST_P(KernelOrder, AddsInTheStatedOrder) {
  const Case &c = GetParam();
  const Kernel &k = kKernels[c.kernel];
  if (!runnable(k))
    GTEST_SKIP() << k.name << " cannot run on this processor";
  const float *data = data_for(c.kernel, c.placing);
  EXPECT_EQ(k.kernel(data, c.count), model(k, data, c.count));
}

// 0, 1, under one block of every kernel, exactly one block of each, the
// counts with mixed blocks and tails, tails of 15 and 31, and the whole
// buffer.
const size_t kCounts[] = {0,  1,  3,  4,  7,  8,  15,   16,
                          19, 31, 32, 45, 47, 63, 4095, 4096};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (size_t k = 0; k < std::size(kKernels); ++k)
    for (size_t count : kCounts)
      for (Placing p : {kInLanes, kInAccumulators})
        cases.push_back({k, count, p});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Counts, KernelOrder, testing::ValuesIn(all_cases()),
                         case_name);

// Guards the fixture: if the data stopped telling a mistake from the stated
// order, the table above would pass for a kernel that makes it.
TEST(KernelOrderFixture, TellsTheCommonMistakesApart) {
  for (size_t i = 1; i < std::size(kKernels); ++i) {
    const Kernel &k = kKernels[i];
    const size_t block = k.lanes * k.accumulators;
    std::vector<Variant> mistakes = {kSequential, kPairwise};
    if (k.accumulators == 4)
      mistakes.push_back(kCrossPairs);
    for (size_t count : kCounts) {
      if (count < 2 * block)
        continue;
      std::vector<Variant> told = mistakes;
      if (count % block)
        told.push_back(kDropTail);
      if (count % block >= k.lanes)
        told.push_back(kVectorTail);
      for (Variant mistake : told) {
        bool apart = false;
        for (Placing p : {kInLanes, kInAccumulators}) {
          const float *data = data_for(i, p);
          apart |= model(k, data, count) != model(k, data, count, mistake);
        }
        EXPECT_TRUE(apart) << k.name << " count " << count << " mistake "
                           << mistake;
      }
    }
  }
}

// Nothing to add, or a lone -0.0 added to the accumulator's +0.0: the sum is
// +0.0. A count of 0 must not read its (null) data.
TEST(Kernels, GivePositiveZeroForNothingAndForMinusZero) {
  alignas(32) static const float minus_zero[1] = {-0.0f};
  const struct {
    const float *data;
    size_t count;
  } cases[] = {{nullptr, 0}, {minus_zero, 1}};
  for (const Kernel &k : kKernels) {
    if (!runnable(k))
      continue;
    for (const auto &c : cases) {
      const float sum = k.kernel(c.data, c.count);
      EXPECT_EQ(sum, 0.0f) << k.name << " count " << c.count;
      EXPECT_FALSE(std::signbit(sum)) << k.name << " count " << c.count;
    }
  }
}

// The program's own kind of data: every kernel gives the exact integer sum.
TEST(Kernels, AllGiveTheExactSumOfSmallWholeNumbers) {
  alignas(32) static float data[4096];
  long exact = 0;
  srand(7);
  for (float &x : data) {
    const int r = rand() & 0x3f;
    x = float(r);
    exact += r;
  }
  for (const Kernel &k : kKernels) {
    if (runnable(k)) {
      EXPECT_EQ(k.kernel(data, 4096), float(exact)) << k.name;
    }
  }
}

} // namespace
