// The five summation kernels. All share one signature, so the harness can
// time any of them through a plain function pointer.
//
// A kernel sums `count` floats from `data` in the order it states and keeps
// no state. The SSE kernels need `data` aligned to 16 bytes, the AVX kernels
// to 32 (korvane_bench's AVX-512 ones to 64); the scalar kernel needs a
// float's natural alignment.
#ifndef KORVANE_KERNELS_H
#define KORVANE_KERNELS_H

#include <cstddef>

typedef float (*korvane_kernel)(const float *data, size_t count);

float korvane_base(const float *data, size_t count);
float korvane_sse(const float *data, size_t count);
float korvane_sse_4loop(const float *data, size_t count);
float korvane_avx(const float *data, size_t count);
float korvane_avx_4loop(const float *data, size_t count);

// What a kernel needs besides ordinary code: the SSE pair runs where the SSE
// level is above 0, the AVX pair where the AVX level is. AVX-512 is
// korvane_bench's alone: no kernel of korvane's table needs it.
enum korvane_isa {
  KORVANE_NEEDS_NOTHING,
  KORVANE_NEEDS_SSE,
  KORVANE_NEEDS_AVX,
  KORVANE_NEEDS_AVX512
};

// `lanes` floats per vector and `accumulators` independent vectors give the
// shape of a kernel's order of additions, and the floats in flight at once.
struct korvane_kernel_entry {
  const char *name; // what the report prints, the function's own name
  korvane_kernel kernel;
  korvane_isa needs;
  size_t lanes;
  size_t accumulators;
};

// Every kernel, in the order korvane times and prints them. Everything that
// runs, lists or tests kernels takes them from here.
inline constexpr korvane_kernel_entry korvane_kernel_table[] = {
    {"korvane_base", korvane_base, KORVANE_NEEDS_NOTHING, 1, 1},
    {"korvane_sse", korvane_sse, KORVANE_NEEDS_SSE, 4, 1},
    {"korvane_sse_4loop", korvane_sse_4loop, KORVANE_NEEDS_SSE, 4, 4},
    {"korvane_avx", korvane_avx, KORVANE_NEEDS_AVX, 8, 1},
    {"korvane_avx_4loop", korvane_avx_4loop, KORVANE_NEEDS_AVX, 8, 4},
};

// Whether a kernel that needs `needs` runs, given the levels. korvane
// never asks for the AVX-512 level, so for it that level stays 0, and a
// kernel that needs AVX-512 would not run.
inline bool korvane_kernel_runs(korvane_isa needs, int sse_level, int avx_level,
                                int avx512_level = 0) {
  return needs == KORVANE_NEEDS_SSE      ? sse_level > 0
         : needs == KORVANE_NEEDS_AVX    ? avx_level > 0
         : needs == KORVANE_NEEDS_AVX512 ? avx512_level > 0
                                         : true;
}

#endif
