// The working-set sweep on several cores at once: one working set split
// into one slice per thread, each thread pinned to its own CPU and summing
// its own slice, as likwid-bench splits its -w size.
#ifndef KORVANE_BENCH_THREADS_H
#define KORVANE_BENCH_THREADS_H

#include "kernels.h"
#include "pages.h"
#include "sweep.h"

#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// The CPUs this process may run on, in ascending order: thread i of a
// benchmark runs on the i-th of them, so taskset chooses them.
inline std::vector<int> korvane_allowed_cpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set))
      cpus.push_back(cpu);
  return cpus;
}

// 1, 2, 4, 8, ... below cpus, and cpus itself.
inline std::vector<int> korvane_thread_counts(int cpus) {
  std::vector<int> counts;
  for (int n = 1; n < cpus; n *= 2)
    counts.push_back(n);
  if (cpus > 0)
    counts.push_back(cpus);
  return counts;
}

// The sweep's sizes that give every one of threads a slice of at least the
// sweep's first size: smaller slices would time the call, not the sum.
inline std::vector<size_t>
korvane_thread_sizes(const std::vector<size_t> &sizes, int threads) {
  std::vector<size_t> fit;
  for (size_t bytes : sizes)
    if (bytes / sizeof(float) / size_t(threads) * sizeof(float) >=
        korvane_sweep_first)
      fit.push_back(bytes);
  return fit;
}

// Thread `index` of `threads` takes floats [first, first + count) of the
// whole set: even shares, none missing and none twice.
struct korvane_slice {
  size_t first;
  size_t count;
};

// In 64 bits: in a 32-bit build a set of a GiB and more times the thread
// count would not fit in size_t.
inline korvane_slice korvane_thread_slice(size_t floats, int threads,
                                          int index) {
  const uint64_t first = uint64_t(floats) * uint64_t(index) / uint64_t(threads);
  const uint64_t end =
      uint64_t(floats) * uint64_t(index + 1) / uint64_t(threads);
  return {size_t(first), size_t(end - first)};
}

// A slice's own buffer, a mapping of its own, so that no two threads share
// a cache line or a page; asked for huge pages where `pages` says so and it
// spans one; filled, and so first touched, by the thread that calls this.
inline korvane_buffer korvane_thread_buffer(korvane_slice slice,
                                            korvane_pages pages) {
  korvane_buffer b = korvane_map(slice.count * sizeof(float), pages);
  if (b.data)
    for (size_t i = 0; i < slice.count; ++i)
      b.data[i] = korvane_set_value(slice.first + i);
  return b;
}

// Registers KERNEL/BYTES/real_time/threads:N for every kernel, every size
// whose slices are large enough (the sweep's, then the memory search's) and
// every count of korvane_thread_counts over the allowed CPUs.
void korvane_register_threads(const std::vector<korvane_kernel_entry> &kernels,
                              const std::vector<size_t> &sizes,
                              korvane_pages pages);
// Unmaps every thread's slice.
void korvane_release_threads();

#endif
