// The working-set sweep of korvane_bench: each kernel on the first BYTES of
// one large buffer, for BYTES from 4 KiB to well beyond the last-level
// cache, so that each level of the memory hierarchy shows its own rate.
#ifndef KORVANE_BENCH_SWEEP_H
#define KORVANE_BENCH_SWEEP_H

#include "kernels.h"
#include "pages.h"
#include "simd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

const size_t korvane_sweep_first = 4096;
const size_t korvane_sweep_floor = size_t(256) << 20;
// Aligned for every kernel, and to a cache line, so that a working set
// touches no line it does not use.
const size_t korvane_sweep_alignment = 64;

// The largest cache of this machine in bytes, from Linux's cache entries;
// 0 where they cannot be read.
inline size_t korvane_sweep_largest_cache() {
  size_t largest = 0;
  for (int index = 0;; ++index) {
    std::ifstream size("/sys/devices/system/cpu/cpu0/cache/index" +
                       std::to_string(index) + "/size");
    std::string text;
    if (!(size >> text))
      break;
    size_t bytes = std::strtoull(text.c_str(), nullptr, 10);
    const char unit = text.back();
    bytes <<= unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
    if (bytes > largest)
      largest = bytes;
  }
  return largest;
}

// The last size: a power of two, at least four times the largest cache and
// at least 256 MiB.
inline size_t korvane_sweep_top(size_t largest_cache) {
  size_t top = korvane_sweep_floor;
  while (top < 4 * largest_cache)
    top *= 2;
  return top;
}

// Two sizes per octave, 2^n and 1.5 x 2^n bytes, from 4 KiB to top.
inline std::vector<size_t> korvane_sweep_sizes(size_t top) {
  std::vector<size_t> sizes;
  for (size_t s = korvane_sweep_first; s <= top; s *= 2) {
    sizes.push_back(s);
    if (s + s / 2 <= top)
      sizes.push_back(s + s / 2);
  }
  return sizes;
}

// The sizes beyond the sweep for a search of memory's own rate, where only
// sets far larger than any cache show it: top x 2, top x 4, ... while at
// most half the memory available (so that the machine keeps room for the
// rest of what runs) and at most half of what this build can address.
inline std::vector<size_t> korvane_search_sizes(size_t top,
                                                uint64_t available) {
  std::vector<size_t> sizes;
  for (uint64_t s = uint64_t(top) * 2;
       top > 0 && s <= available / 2 && s <= SIZE_MAX / 2; s *= 2)
    sizes.push_back(size_t(s));
  return sizes;
}

// MemAvailable of /proc/meminfo's text in bytes; 0 where it is missing.
inline uint64_t korvane_mem_available(std::istream &meminfo) {
  std::string line;
  while (std::getline(meminfo, line)) {
    unsigned long long kb = 0;
    if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kb) == 1)
      return uint64_t(kb) * 1024;
  }
  return 0;
}

inline uint64_t korvane_mem_available() {
  std::ifstream meminfo("/proc/meminfo");
  return korvane_mem_available(meminfo);
}

// The float at `position` of a large set: a small whole number, from a hash
// of the position rather than rand(), so that hundreds of MiB fill in a
// fraction of the time a run of the benchmark takes, and so that slices
// made apart add up to one set.
inline float korvane_set_value(size_t position) {
  return float(uint32_t(uint32_t(position) * 2654435761u) >> 26);
}

// A buffer of bytes, aligned for the kernels (to a page at least), asked
// for huge pages where `pages` says so, and filled with small whole numbers,
// so that every page is touched before anything is timed.
inline korvane_buffer korvane_sweep_buffer(size_t bytes, korvane_pages pages) {
  korvane_buffer b = korvane_map(bytes, pages);
  if (b.data)
    for (size_t i = 0; i < bytes / sizeof(float); ++i)
      b.data[i] = korvane_set_value(i);
  return b;
}

// The kernels korvane itself runs on this machine, by its own rule, in its
// order.
inline std::vector<korvane_kernel_entry> korvane_runnable_kernels() {
  const int sse = simd_sse_level(), avx = simd_avx_level();
  std::vector<korvane_kernel_entry> kernels;
  for (const korvane_kernel_entry &k : korvane_kernel_table)
    if (korvane_kernel_runs(k.needs, sse, avx))
      kernels.push_back(k);
  return kernels;
}

// One point of the sweep: the kernel over the first bytes of data.
inline float korvane_sweep_point(korvane_kernel kernel, const float *data,
                                 size_t bytes) {
  return kernel(data, bytes / sizeof(float));
}

#endif
