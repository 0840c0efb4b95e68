// The per-cycle counters every benchmark of korvane_bench reports, one
// thread or many, from the core's clock measured around its timed loop.
#ifndef KORVANE_BENCH_CYCLE_COUNTERS_H
#define KORVANE_BENCH_CYCLE_COUNTERS_H

#include "core_clock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

// Said once per run, from whichever thread meets it first.
inline std::atomic<bool> korvane_clock_warned{false};

// The per-cycle counters, from the clock measured before the benchmark
// (before_hz) and now, after it; `floats` is what this thread summed in the
// timed loop. Averaged over threads, so that a benchmark of many threads
// shows the figures of one core. Where the two clocks cannot stand for the
// run, no per-cycle counter at all: a guess would pass for a measurement.
inline bool korvane_cycle_counters(benchmark::State &state, double before_hz,
                                   double floats) {
  const double after_hz = korvane_core_hz();
  const double float_add = korvane_float_add_cycles(after_hz);
  if (!korvane_core_clock_sensible(before_hz, after_hz, float_add)) {
    if (!korvane_clock_warned.exchange(true))
      fprintf(stderr,
              "korvane_bench: the core's clock cannot be measured here "
              "(%.0f MHz before a benchmark, %.0f MHz after, a float add in "
              "%.1f of its cycles): no per-cycle counters where that "
              "happens\n",
              before_hz / 1e6, after_hz / 1e6, float_add);
    return false;
  }
  typedef benchmark::Counter C;
  const double hz = (before_hz + after_hz) / 2;
  state.counters["core_mhz"] = C(hz / 1e6, C::kAvgThreads);
  state.counters["core_mhz_change"] =
      C(after_hz / before_hz - 1, C::kAvgThreads);
  // Divided by the benchmark's seconds, as items_per_second is.
  state.counters["floats_per_cycle"] = C(floats / hz, C::kAvgThreadsRate);
  return true;
}

#endif
