// The five summation kernels. All share one signature, so the harness can
// time any of them through a plain function pointer.
//
// A kernel sums `count` floats from `data` in the order it states and keeps
// no state. The SSE kernels need `data` aligned to 16 bytes, the AVX kernels
// to 32; the scalar kernel needs a float's natural alignment.
#ifndef KORVANE_KERNELS_H
#define KORVANE_KERNELS_H

#include <cstddef>

typedef float (*korvane_kernel)(const float *data, size_t count);

float korvane_base(const float *data, size_t count);
float korvane_sse(const float *data, size_t count);
float korvane_sse_4loop(const float *data, size_t count);
float korvane_avx(const float *data, size_t count);
float korvane_avx_4loop(const float *data, size_t count);

#endif
