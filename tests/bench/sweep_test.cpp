#include "sweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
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

// Beyond the sweep, doubling from its top while at most half of what is
// available and half of what the build addresses: a 32-bit build stops at
// 1 GiB whatever the machine has.
TEST(Sweep, SearchSizesDoubleUpToHalfTheMemory) {
  const uint64_t mib = uint64_t(1) << 20, gib = mib << 10;
  const std::vector<uint64_t> to_8g = {512 * mib, gib, 2 * gib, 4 * gib,
                                       8 * gib},
                              to_4g = {512 * mib, gib, 2 * gib, 4 * gib},
                              to_1g = {512 * mib, gib};
  const bool narrow = sizeof(size_t) == 4;
  const struct {
    uint64_t top, available;
    std::vector<uint64_t> sizes;
  } cases[] = {
      {256 * mib, 24 * gib, narrow ? to_1g : to_8g},
      {256 * mib, 16 * gib, narrow ? to_1g : to_8g},
      {256 * mib, 16 * gib - 1, narrow ? to_1g : to_4g},
      {256 * mib, gib, {512 * mib}},
      {256 * mib, gib - 1, {}},
      {256 * mib, 0, {}},
      {512 * mib, 4 * gib,
       narrow ? std::vector<uint64_t>{gib}
              : std::vector<uint64_t>{gib, 2 * gib}},
  };
  for (const auto &c : cases) {
    const std::vector<size_t> got =
        korvane_search_sizes(size_t(c.top), c.available);
    EXPECT_EQ(std::vector<uint64_t>(got.begin(), got.end()), c.sizes)
        << c.top << " top, " << c.available << " available";
  }
}

TEST(Sweep, MemAvailableReadFromMeminfo) {
  const struct {
    const char *meminfo;
    uint64_t bytes;
  } cases[] = {
      {"MemTotal:       24680644 kB\nMemFree:        22003012 kB\n"
       "MemAvailable:   24201260 kB\nBuffers:           12 kB\n",
       uint64_t(24201260) * 1024},
      {"MemAvailable: 1 kB\n", 1024},
      {"MemTotal:       24680644 kB\nMemFree:        22003012 kB\n", 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    std::istringstream meminfo(c.meminfo);
    EXPECT_EQ(korvane_mem_available(meminfo), c.bytes) << c.meminfo;
  }
}

} // namespace
