// The core's own clock, without performance counters: a chain of dependent
// integer additions takes one cycle per add on every x86 core korvane runs
// on, so timing a known number of them gives the cycles per second of the
// core that ran them, at that moment. The time-stamp counter cannot tell
// it: on current processors it ticks at a fixed rate, not the core's.
//
// Nothing here is shared: a thread that calls korvane_core_hz() measures the
// core it runs on, so a benchmark of many threads can measure each one.
#ifndef KORVANE_BENCH_CORE_CLOCK_H
#define KORVANE_BENCH_CORE_CLOCK_H

#include "platform.h"

#include <chrono>
#include <cstdint>

// A chain long enough that the clock's own cost and resolution vanish
// (some 60 microseconds at 3.5 GHz), short enough to be taken between two
// time slices; the fastest of a few tries, since an interrupt only slows
// one down.
#define KORVANE_CHAIN_ROUND_ADDS 100
const uint32_t korvane_chain_rounds = 2000;
const uint32_t korvane_chain_round_adds = KORVANE_CHAIN_ROUND_ADDS;
const int korvane_chain_tries = 5;

// Below and above any x86 core's clock: a figure outside says that what
// ran the chain was not one core at one add per cycle (an emulator, for
// example).
const double korvane_core_hz_low = 200e6, korvane_core_hz_high = 10e9;
// Before and after a benchmark further apart than this, the core's clock
// changed so much that neither stands for the benchmark.
const double korvane_core_hz_spread = 0.25;
// A dependent scalar float add takes 2 to 6 cycles on every x86 core. An
// emulator can run the integer chain at its host's pace, one add per host
// cycle, and so pass the range above, but it computes floats in software,
// tens of host cycles an add: only the two chains together tell.
const double korvane_float_add_cycles_low = 1.5,
             korvane_float_add_cycles_high = 8;
const uint32_t korvane_float_chain_rounds = 1000;
const uint32_t korvane_float_chain_round_adds = 10;

// ---- Platform: the chain itself --------------------------------------------
// Inline assembly, so that no compiler can fold the additions; a register
// addend, since some cores execute a chain of immediate adds faster than
// one per cycle. The loop's own count is an independent chain and runs
// beside it. What the chain added up is the count of adds it made, so the
// clock divides by what ran, not by what the round was meant to hold.
// Without GCC's assembly syntax, no chain: 0 adds.
inline uint64_t korvane_core_chain(uint32_t rounds) {
#if (defined(__GNUC__) || defined(__clang__)) &&                               \
    (defined(__x86_64__) || defined(__i386__))
  // 32 bits, one register in either width: no chain of the clock comes
  // near 2^32 adds.
  uint32_t x = 0, one = 1, n = rounds;
  __asm__ volatile(
      "1:\n\t"
      ".rept " KORVANE_STR(KORVANE_CHAIN_ROUND_ADDS) "\n\t"
                                                     "add %2, %0\n\t"
                                                     ".endr\n\t"
                                                     "dec %1\n\t"
                                                     "jnz 1b"
      : "+r"(x), "+r"(n)
      : "r"(one)
      : "cc");
  return uint64_t(x);
#else
  (void)rounds;
  return 0;
#endif
}

// The core's cycles per second now, or 0 where no chain can be timed.
inline double korvane_core_hz() {
  typedef std::chrono::steady_clock clock;
  double best = 0;
  for (int i = 0; i < korvane_chain_tries; ++i) {
    const clock::time_point start = clock::now();
    const uint64_t adds = korvane_core_chain(korvane_chain_rounds);
    const double seconds =
        std::chrono::duration<double>(clock::now() - start).count();
    if (adds == 0 || seconds <= 0)
      return 0;
    if (double(adds) / seconds > best)
      best = double(adds) / seconds;
  }
  return best;
}

// A chain of dependent scalar float adds, ordinary code: the compiler may
// not reorder float additions, and `one` is read from memory it cannot see
// through.
inline float korvane_float_chain(uint32_t rounds, const volatile float *one) {
  const float step = *one;
  float s = 0;
  for (uint32_t r = 0; r < rounds; ++r)
    for (uint32_t i = 0; i < korvane_float_chain_round_adds; ++i)
      s += step;
  return s;
}

// How many cycles of a core at hz one dependent scalar float add takes, the
// fastest of a few tries; 0 where hz is 0.
inline double korvane_float_add_cycles(double hz) {
  typedef std::chrono::steady_clock clock;
  static const volatile float one = 1.0f;
  double best = 0;
  for (int i = 0; hz > 0 && i < korvane_chain_tries; ++i) {
    const clock::time_point start = clock::now();
    volatile float sink = korvane_float_chain(korvane_float_chain_rounds, &one);
    (void)sink;
    const double seconds =
        std::chrono::duration<double>(clock::now() - start).count();
    const double cycles =
        seconds * hz /
        (double(korvane_float_chain_rounds) * korvane_float_chain_round_adds);
    if (best == 0 || cycles < best)
      best = cycles;
  }
  return best;
}

// Whether two measurements of the clock, before and after a benchmark, can
// stand for the clock it ran at, given what a float add took in cycles of
// the later one.
inline bool korvane_core_clock_sensible(double before_hz, double after_hz,
                                        double float_add_cycles) {
  const double low = before_hz < after_hz ? before_hz : after_hz;
  const double high = before_hz < after_hz ? after_hz : before_hz;
  return low >= korvane_core_hz_low && high <= korvane_core_hz_high &&
         high - low <= korvane_core_hz_spread * low &&
         float_add_cycles >= korvane_float_add_cycles_low &&
         float_add_cycles <= korvane_float_add_cycles_high;
}

#endif
