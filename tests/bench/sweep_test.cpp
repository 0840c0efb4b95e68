#include "sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A point sums exactly the floats it names, tails included: the sizes are
// no multiple of any kernel's stride (4, 8, 16 or 32 floats), and every
// partial sum of whole numbers below 64 stays exact in single precision.
TEST(Sweep, PointSumsExactlyThePrefixItNames) {
  const size_t bytes_in_buffer = size_t(64) << 10;
  korvane_buffer buffer =
      korvane_sweep_buffer(bytes_in_buffer, KORVANE_PAGES_HUGE);
  const float *data = buffer.data;
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % korvane_sweep_alignment, 0u);
  for (size_t floats :
       {size_t(1), size_t(1027), size_t(4096 + 31), bytes_in_buffer / 4 - 1}) {
    long exact = 0;
    for (size_t i = 0; i < floats; ++i) {
      ASSERT_EQ(data[i], float(long(data[i]))) << "a whole number";
      exact += long(data[i]);
    }
    for (const korvane_kernel_entry &k : korvane_runnable_kernels()) {
      SCOPED_TRACE(std::string(k.name) + " over " + std::to_string(floats) +
                   " floats");
      EXPECT_EQ(korvane_sweep_point(k.kernel, data, floats * 4), float(exact));
    }
  }
  korvane_unmap(&buffer);
}

TEST(Sweep, SizesTwoPerOctaveFrom4KiBToTheTop) {
  const std::vector<size_t> sizes = korvane_sweep_sizes(size_t(1) << 20);
  const std::vector<size_t> expected = {
      4096,  6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,
      98304, 131072, 196608, 262144, 393216, 524288, 786432, 1048576};
  EXPECT_EQ(sizes, expected);
  // At least 256 MiB, and at least four times the largest cache.
  EXPECT_EQ(korvane_sweep_top(0), size_t(256) << 20);
  EXPECT_EQ(korvane_sweep_top(size_t(32) << 20), size_t(256) << 20);
  EXPECT_EQ(korvane_sweep_top(size_t(96) << 20), size_t(512) << 20);
}

} // namespace
