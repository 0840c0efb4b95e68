// Whether a kernel or an adder that needs an instruction set runs here, by
// korvane's own rule: a test skips what korvane would not run.
#ifndef KORVANE_TESTS_BENCH_RUNS_HERE_H
#define KORVANE_TESTS_BENCH_RUNS_HERE_H

#include "kernels.h"
#include "simd.h"

inline bool runnable(korvane_isa needs) {
  return korvane_kernel_runs(needs, simd_sse_level(), simd_avx_level());
}

#endif
