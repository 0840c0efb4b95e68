// What the threads of one benchmark measured of their cores' clocks, and
// what the benchmark's counters make of it: apart from Google Benchmark, so
// that a test can feed it records.
#ifndef KORVANE_BENCH_THREAD_CLOCKS_H
#define KORVANE_BENCH_THREAD_CLOCKS_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

// What one thread measured around its timed loop.
struct korvane_thread_clock {
  double before_hz, after_hz, float_add;
  bool sensible;
  double floats; // what the thread summed in its loop
  std::chrono::steady_clock::time_point ready, done;
};

// What the last thread makes of every thread's record.
struct korvane_benchmark_clock {
  // From the moment the last thread reached the loop, when they all start,
  // to the moment the first left it, when they all stop.
  double seconds;
  int threads;
  int failed; // the threads whose clock could not be read
  // Where none failed and the seconds are more than 0: the cycles of every
  // thread's core over those seconds, and the counters. Otherwise 0.
  double cycles;
  double core_mhz;         // the mean of the threads' clocks
  double core_mhz_change;  // the largest of the threads' changes, either way
  double floats_per_cycle; // all floats over all cycles
  const korvane_thread_clock *failure; // the first that failed, or null
};

inline korvane_benchmark_clock
korvane_combine_clocks(const korvane_thread_clock *first, int count) {
  korvane_benchmark_clock b = {0, count, 0, 0, 0, 0, 0, nullptr};
  if (count < 1)
    return b;
  std::chrono::steady_clock::time_point start = first->ready,
                                        stop = first->done;
  double hz = 0, floats = 0;
  for (const korvane_thread_clock *c = first; c != first + count; ++c) {
    start = std::max(start, c->ready);
    stop = std::min(stop, c->done);
    hz += (c->before_hz + c->after_hz) / 2;
    floats += c->floats;
    if (!c->sensible) {
      if (b.failed++ == 0)
        b.failure = c;
      continue;
    }
    const double change = c->after_hz / c->before_hz - 1;
    if (std::fabs(change) > std::fabs(b.core_mhz_change))
      b.core_mhz_change = change;
  }
  b.seconds = std::chrono::duration<double>(stop - start).count();
  if (b.failed > 0 || b.seconds <= 0) {
    b.core_mhz_change = 0;
    return b;
  }
  b.cycles = b.seconds * hz;
  b.core_mhz = hz / count / 1e6;
  b.floats_per_cycle = floats / b.cycles;
  return b;
}

struct korvane_counter {
  const char *name;
  double value;
};

// The counters a benchmark carries from its threads' clocks: the per-cycle
// ones where every thread read its own, else only how many could not, be it
// one thread of many; none where no time passed.
inline std::vector<korvane_counter>
korvane_clock_counters(const korvane_benchmark_clock &b) {
  if (b.failed > 0)
    return {{"clock_failed_threads", double(b.failed)}};
  if (b.cycles <= 0)
    return {};
  return {{"core_mhz", b.core_mhz},
          {"core_mhz_change", b.core_mhz_change},
          {"floats_per_cycle", b.floats_per_cycle}};
}

#endif
