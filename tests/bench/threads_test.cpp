#include "threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A multi-thread point sums exactly the floats it names: each thread's
// slice, made apart as each thread makes its own and summed by the kernel,
// adds up to the exact sum of the whole set. No slice is a multiple of any
// kernel's stride (4, 8, 16 or 32 floats), so every tail is taken; the sums
// of whole numbers below 64 stay exact in single precision.
TEST(Threads, SlicesSumExactlyTheWholeSet) {
  struct {
    size_t floats;
    int threads;
  } const cases[] = {{1027, 1},   {3081, 3},  {20487, 5},
                     {15442, 15}, {32762, 2}, {14374, 7}};
  for (const auto &c : cases) {
    long exact = 0;
    for (size_t i = 0; i < c.floats; ++i)
      exact += long(korvane_set_value(i));
    for (const korvane_kernel_entry &k : korvane_runnable_kernels()) {
      SCOPED_TRACE(std::string(k.name) + " over " + std::to_string(c.floats) +
                   " floats in " + std::to_string(c.threads) + " slices");
      long total = 0;
      size_t next = 0;
      for (int t = 0; t < c.threads; ++t) {
        const korvane_slice slice =
            korvane_thread_slice(c.floats, c.threads, t);
        ASSERT_EQ(slice.first, next) << "slice " << t << " follows the last";
        ASSERT_NE(slice.count % 4, 0u) << "slice " << t << " has a tail";
        next = slice.first + slice.count;
        korvane_buffer buffer =
            korvane_thread_buffer(slice, KORVANE_PAGES_HUGE);
        const float *data = buffer.data;
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % korvane_sweep_alignment,
                  0u);
        total += long(k.kernel(data, slice.count));
        korvane_unmap(&buffer);
      }
      EXPECT_EQ(next, c.floats) << "the slices end where the set does";
      EXPECT_EQ(total, exact);
    }
  }
}

// The memory search's sets of many GiB split as the small ones do, with no
// overflow in a 32-bit build.
TEST(Threads, LargeSetsSplitWhole) {
  const struct {
    size_t floats;
    int threads;
  } cases[] = {{size_t(1) << 28, 15},
               {size_t(1) << 29, 15},
               {(size_t(1) << 29) + 7, 13},
               {size_t(3) << 28, 8}};
  for (const auto &c : cases) {
    size_t next = 0;
    for (int t = 0; t < c.threads; ++t) {
      const korvane_slice slice = korvane_thread_slice(c.floats, c.threads, t);
      EXPECT_EQ(slice.first, next) << c.floats << " floats, slice " << t;
      EXPECT_LE(slice.count, c.floats / size_t(c.threads) + 1);
      EXPECT_GE(slice.count, c.floats / size_t(c.threads));
      next = slice.first + slice.count;
    }
    EXPECT_EQ(next, c.floats) << c.floats << " floats in " << c.threads;
  }
}

TEST(Threads, CountsArePowersOfTwoAndEveryCpu) {
  struct {
    int cpus;
    std::vector<int> counts;
  } const cases[] = {{1, {1}},
                     {2, {1, 2}},
                     {3, {1, 2, 3}},
                     {8, {1, 2, 4, 8}},
                     {15, {1, 2, 4, 8, 15}},
                     {16, {1, 2, 4, 8, 16}}};
  for (const auto &c : cases)
    EXPECT_EQ(korvane_thread_counts(c.cpus), c.counts) << c.cpus << " CPUs";
}

// No thread gets a slice under the sweep's first size, 4 KiB.
TEST(Threads, SizesLeaveEveryThreadAtLeast4KiB) {
  const std::vector<size_t> sizes = korvane_sweep_sizes(size_t(1) << 20);
  struct {
    int threads;
    size_t smallest;
  } const cases[] = {
      {1, 4096}, {2, 8192}, {3, 12288}, {15, 65536}, {16, 65536}};
  for (const auto &c : cases) {
    const std::vector<size_t> fit = korvane_thread_sizes(sizes, c.threads);
    ASSERT_FALSE(fit.empty()) << c.threads << " threads";
    EXPECT_EQ(fit.front(), c.smallest) << c.threads << " threads";
    EXPECT_EQ(fit.back(), sizes.back()) << c.threads << " threads";
    for (size_t bytes : sizes) {
      if (bytes >= c.smallest) {
        EXPECT_NE(std::find(fit.begin(), fit.end(), bytes), fit.end())
            << bytes << " bytes, " << c.threads << " threads";
      }
    }
  }
}

} // namespace
