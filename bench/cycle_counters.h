// The per-cycle counters of korvane_bench's benchmarks, one thread or many,
// from the core's clock that each thread measures around its own timed
// loop.
//
// Google Benchmark adds a counter up over the threads that set it, and can
// divide the sum by their number or by its time; but it cannot leave out a
// thread whose clock could not be read, and its time is the mean of the
// threads' own. So each thread only records what it measured, and the last
// of them to finish makes the benchmark's counters from every record and
// sets them on its own state alone: each counter is then its own sum, and
// needs no flag.
#ifndef KORVANE_BENCH_CYCLE_COUNTERS_H
#define KORVANE_BENCH_CYCLE_COUNTERS_H

#include "core_clock.h"
#include "thread_clocks.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

// One record per thread of the benchmark that runs: benchmarks run one at a
// time, and thread i writes only record i.
inline std::vector<korvane_thread_clock> korvane_thread_clocks(1);
inline std::atomic<int> korvane_threads_done{0};

inline void korvane_clock_reserve(size_t threads) {
  if (threads > korvane_thread_clocks.size())
    korvane_thread_clocks.resize(threads);
}

// The last thing before the timed loop: this thread's own core's clock, and
// the moment it reached the loop. Thread 0 starts the count of the threads
// done, which none can join before every thread, thread 0 too, has entered
// the loop.
inline void korvane_clock_before(const benchmark::State &state) {
  if (state.thread_index() == 0)
    korvane_threads_done.store(0);
  korvane_thread_clock &mine =
      korvane_thread_clocks[size_t(state.thread_index())];
  mine.before_hz = korvane_core_hz();
  mine.ready = std::chrono::steady_clock::now();
}

// Where some thread's clock could not be read, the benchmark is named once
// on standard error, however often Google Benchmark runs it. Only the last
// thread of a run gets here, and runs follow one another.
inline void korvane_clock_warn(const std::string &name,
                               const korvane_thread_clock &c, int failed,
                               int threads) {
  static std::set<std::string> warned;
  if (!warned.insert(name).second)
    return;
  fprintf(stderr,
          "korvane_bench: %s: the core's clock cannot be measured here "
          "(%d of %d threads; %.0f MHz before the loop, %.0f MHz after, a "
          "float add in %.1f of its cycles): no per-cycle counters\n",
          name.c_str(), failed, threads, c.before_hz / 1e6, c.after_hz / 1e6,
          c.float_add);
}

// Right after the timed loop, in every thread: the clock after it, and what
// the thread summed (floats). Returns true in the last thread to get here,
// which then holds the benchmark's figures in *out and has set them on its
// own state: core_mhz, core_mhz_change and floats_per_cycle; or, where any
// thread's clock could not be read, none of them but clock_failed_threads.
inline bool korvane_clock_after(benchmark::State &state,
                                const std::string &name, double floats,
                                korvane_benchmark_clock *out) {
  const int count = state.threads();
  korvane_thread_clock &mine =
      korvane_thread_clocks[size_t(state.thread_index())];
  mine.done = std::chrono::steady_clock::now();
  mine.floats = floats;
  mine.after_hz = korvane_core_hz();
  mine.float_add = korvane_float_add_cycles(mine.after_hz);
  mine.sensible = korvane_core_clock_sensible(mine.before_hz, mine.after_hz,
                                              mine.float_add);
  if (korvane_threads_done.fetch_add(1, std::memory_order_acq_rel) + 1 != count)
    return false;
  *out = korvane_combine_clocks(korvane_thread_clocks.data(), count);
  for (const korvane_counter &c : korvane_clock_counters(*out))
    state.counters[c.name] = c.value;
  if (out->failed > 0)
    korvane_clock_warn(name, *out->failure, out->failed, count);
  return true;
}

#endif
