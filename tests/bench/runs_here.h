// Whether a kernel or an adder that needs an instruction set runs here, by
// korvane's own rule, with the AVX-512 level korvane_bench adds: a test
// skips what korvane_bench would not run.
#ifndef KORVANE_TESTS_BENCH_RUNS_HERE_H
#define KORVANE_TESTS_BENCH_RUNS_HERE_H

#include "kernels.h"
#include "simd.h"

inline bool runnable(korvane_isa needs) {
  return korvane_kernel_runs(needs, simd_sse_level(), simd_avx_level(),
                             simd_avx512_level());
}

// A test's name for the set a kernel or an adder needs.
inline const char *isa_name(korvane_isa needs) {
  switch (needs) {
  case KORVANE_NEEDS_NOTHING:
    return "scalar";
  case KORVANE_NEEDS_SSE:
    return "sse";
  case KORVANE_NEEDS_AVX:
    return "avx";
  case KORVANE_NEEDS_AVX512:
    return "avx512";
  }
  return "unknown";
}

#endif
