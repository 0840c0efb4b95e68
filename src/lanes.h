// What every vector kernel does after its loop, shared by korvane's kernels
// and the accumulator ladder of korvane_bench, so that kernels of the same
// shape add in the same order: the tail one float at a time, and the lanes
// of the last vector left to right.
//
// The horizontal sums stay in registers: a store and reloads of the lanes
// would cost a store-forwarding stall on every call. Forced inline, so their
// vector instructions never leave the kernels.
#ifndef KORVANE_LANES_H
#define KORVANE_LANES_H

#include "platform.h"

#include <cstddef>

// Adds data[0..count) to s one float at a time, in order. Ordinary scalar
// code: the vector kernels use it for their tails.
static inline float add_in_order(float s, const float *data, size_t count) {
  for (size_t i = 0; i < count; ++i)
    s += data[i];
  return s;
}

// Lane 0 of the result is ((v0 + v1) + v2) + v3.
KORVANE_TARGET("sse") KORVANE_ALWAYS_INLINE __m128 sum_lanes(__m128 v) {
  __m128 s = _mm_add_ss(v, _mm_shuffle_ps(v, v, 1));
  s = _mm_add_ss(s, _mm_shuffle_ps(v, v, 2));
  return _mm_add_ss(s, _mm_shuffle_ps(v, v, 3));
}

// Lane 0 of the result is (((s0 + v0) + v1) + v2) + v3.
KORVANE_TARGET("sse")
KORVANE_ALWAYS_INLINE __m128 add_lanes(__m128 s, __m128 v) {
  s = _mm_add_ss(s, v);
  s = _mm_add_ss(s, _mm_shuffle_ps(v, v, 1));
  s = _mm_add_ss(s, _mm_shuffle_ps(v, v, 2));
  return _mm_add_ss(s, _mm_shuffle_ps(v, v, 3));
}

// Lane 0 of the result is v0 + v1 + ... + v7, left to right.
KORVANE_TARGET("avx") KORVANE_ALWAYS_INLINE __m128 sum_lanes(__m256 v) {
  return add_lanes(sum_lanes(_mm256_castps256_ps128(v)),
                   _mm256_extractf128_ps(v, 1));
}

// Lane 0 of the result is v0 + v1 + ... + v15, left to right: the low half
// as above, then lanes 8 to 15 one at a time. korvane_bench's only. The
// parts come out zero-masked with every lane kept, the same instructions as
// the plain cast and extracts: GCC 12's forms of those start from a value
// initialised with itself, and warn wherever they are inlined.
KORVANE_TARGET("avx512f") KORVANE_ALWAYS_INLINE __m128 sum_lanes(__m512 v) {
  const __mmask8 every = 0xf; // each part has four lanes
  const __m256 low = _mm256_castpd_ps(
      _mm512_maskz_extractf64x4_pd(every, _mm512_castps_pd(v), 0));
  const __m128 s =
      add_lanes(sum_lanes(low), _mm512_maskz_extractf32x4_ps(every, v, 2));
  return add_lanes(s, _mm512_maskz_extractf32x4_ps(every, v, 3));
}

#endif
