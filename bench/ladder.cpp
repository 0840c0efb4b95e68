#include "ladder.h"

#include "lanes.h"

// The largest power of two below n (n > 1).
static constexpr size_t left_part(size_t n, size_t p = 1) {
  return 2 * p >= n ? p : left_part(n, 2 * p);
}

// Outside the anonymous namespace: KORVANE_ALWAYS_INLINE makes them static.
// The sum of acc[first, first + n) in adjacent pairs, then pairs of pairs:
// for four accumulators (a0 + a1) + (a2 + a3), as korvane's four-accumulator
// kernels combine them. Recursion with constant indices and no loop, so the
// accumulators stay in registers: through memory, each call would pay a
// store-forwarding stall.
template <size_t first, size_t n>
KORVANE_TARGET("sse")
KORVANE_ALWAYS_INLINE __m128 combine(const __m128 *acc) {
  if constexpr (n == 1) {
    return acc[first];
  } else {
    constexpr size_t left = left_part(n);
    return _mm_add_ps(combine<first, left>(acc),
                      combine<first + left, n - left>(acc));
  }
}

template <size_t first, size_t n>
KORVANE_TARGET("avx")
KORVANE_ALWAYS_INLINE __m256 combine(const __m256 *acc) {
  if constexpr (n == 1) {
    return acc[first];
  } else {
    constexpr size_t left = left_part(n);
    return _mm256_add_ps(combine<first, left>(acc),
                         combine<first + left, n - left>(acc));
  }
}

template <size_t first, size_t n>
KORVANE_TARGET("avx512f")
KORVANE_ALWAYS_INLINE __m512 combine(const __m512 *acc) {
  if constexpr (n == 1) {
    return acc[first];
  } else {
    constexpr size_t left = left_part(n);
    return _mm512_add_ps(combine<first, left>(acc),
                         combine<first + left, n - left>(acc));
  }
}

namespace {

template <size_t A>
KORVANE_TARGET("sse")
float sse_acc(const float *data, size_t count) {
  static_assert(A <= KORVANE_VECTOR_REGISTERS,
                "a rung spills its accumulators");
  const size_t block = 4 * A, blocks = count / block;
  __m128 acc[A];
#pragma GCC unroll 16
  for (size_t j = 0; j < A; ++j)
    acc[j] = _mm_setzero_ps();
  for (size_t b = 0; b < blocks; ++b) {
    const float *p = data + block * b;
#pragma GCC unroll 16
    for (size_t j = 0; j < A; ++j)
      acc[j] = _mm_add_ps(acc[j], _mm_load_ps(p + 4 * j));
  }
  const float *rest = data + block * blocks;
  const size_t vectors = (count - block * blocks) / 4;
#pragma GCC unroll 16
  for (size_t j = 0; j + 1 < A; ++j)
    if (j < vectors)
      acc[j] = _mm_add_ps(acc[j], _mm_load_ps(rest + 4 * j));
  return add_in_order(_mm_cvtss_f32(sum_lanes(combine<0, A>(acc))),
                      rest + 4 * vectors, count - block * blocks - 4 * vectors);
}

template <size_t A>
KORVANE_TARGET("avx")
float avx_acc(const float *data, size_t count) {
  static_assert(A <= KORVANE_VECTOR_REGISTERS,
                "a rung spills its accumulators");
  const size_t block = 8 * A, blocks = count / block;
  __m256 acc[A];
#pragma GCC unroll 16
  for (size_t j = 0; j < A; ++j)
    acc[j] = _mm256_setzero_ps();
  for (size_t b = 0; b < blocks; ++b) {
    const float *p = data + block * b;
#pragma GCC unroll 16
    for (size_t j = 0; j < A; ++j)
      acc[j] = _mm256_add_ps(acc[j], _mm256_load_ps(p + 8 * j));
  }
  const float *rest = data + block * blocks;
  const size_t vectors = (count - block * blocks) / 8;
#pragma GCC unroll 16
  for (size_t j = 0; j + 1 < A; ++j)
    if (j < vectors)
      acc[j] = _mm256_add_ps(acc[j], _mm256_load_ps(rest + 8 * j));
  return add_in_order(_mm_cvtss_f32(sum_lanes(combine<0, A>(acc))),
                      rest + 8 * vectors, count - block * blocks - 8 * vectors);
}

// The ZMM registers are counted apart: x86-64 has thirty-two of them, so
// every rung fits there; 32-bit x86 has eight, as for the others.
template <size_t A>
KORVANE_TARGET("avx512f")
float avx512_acc(const float *data, size_t count) {
  static_assert(A <= KORVANE_ZMM_REGISTERS, "a rung spills its accumulators");
  const size_t block = 16 * A, blocks = count / block;
  __m512 acc[A];
#pragma GCC unroll 16
  for (size_t j = 0; j < A; ++j)
    acc[j] = _mm512_setzero_ps();
  for (size_t b = 0; b < blocks; ++b) {
    const float *p = data + block * b;
#pragma GCC unroll 16
    for (size_t j = 0; j < A; ++j)
      acc[j] = _mm512_add_ps(acc[j], _mm512_load_ps(p + 16 * j));
  }
  const float *rest = data + block * blocks;
  const size_t vectors = (count - block * blocks) / 16;
#pragma GCC unroll 16
  for (size_t j = 0; j + 1 < A; ++j)
    if (j < vectors)
      acc[j] = _mm512_add_ps(acc[j], _mm512_load_ps(rest + 16 * j));
  return add_in_order(_mm_cvtss_f32(sum_lanes(combine<0, A>(acc))),
                      rest + 16 * vectors,
                      count - block * blocks - 16 * vectors);
}

} // namespace

// A rung needs as many vector registers as accumulators: twelve and
// sixteen only x86-64 has; with eight, those rungs would time spills
// instead. AVX-512's rungs go up to sixteen, twice the eight a core with
// two adders four cycles deep needs.
const korvane_kernel_entry korvane_ladder[] = {
    {"sse_acc/1", sse_acc<1>, KORVANE_NEEDS_SSE, 4, 1},
    {"sse_acc/2", sse_acc<2>, KORVANE_NEEDS_SSE, 4, 2},
    {"sse_acc/3", sse_acc<3>, KORVANE_NEEDS_SSE, 4, 3},
    {"sse_acc/4", sse_acc<4>, KORVANE_NEEDS_SSE, 4, 4},
    {"sse_acc/6", sse_acc<6>, KORVANE_NEEDS_SSE, 4, 6},
    {"sse_acc/8", sse_acc<8>, KORVANE_NEEDS_SSE, 4, 8},
#if KORVANE_VECTOR_REGISTERS >= 16
    {"sse_acc/12", sse_acc<12>, KORVANE_NEEDS_SSE, 4, 12},
    {"sse_acc/16", sse_acc<16>, KORVANE_NEEDS_SSE, 4, 16},
#endif
    {"avx_acc/1", avx_acc<1>, KORVANE_NEEDS_AVX, 8, 1},
    {"avx_acc/2", avx_acc<2>, KORVANE_NEEDS_AVX, 8, 2},
    {"avx_acc/3", avx_acc<3>, KORVANE_NEEDS_AVX, 8, 3},
    {"avx_acc/4", avx_acc<4>, KORVANE_NEEDS_AVX, 8, 4},
    {"avx_acc/6", avx_acc<6>, KORVANE_NEEDS_AVX, 8, 6},
    {"avx_acc/8", avx_acc<8>, KORVANE_NEEDS_AVX, 8, 8},
#if KORVANE_VECTOR_REGISTERS >= 16
    {"avx_acc/12", avx_acc<12>, KORVANE_NEEDS_AVX, 8, 12},
    {"avx_acc/16", avx_acc<16>, KORVANE_NEEDS_AVX, 8, 16},
#endif
    {"avx512_acc/1", avx512_acc<1>, KORVANE_NEEDS_AVX512, 16, 1},
    {"avx512_acc/2", avx512_acc<2>, KORVANE_NEEDS_AVX512, 16, 2},
    {"avx512_acc/3", avx512_acc<3>, KORVANE_NEEDS_AVX512, 16, 3},
    {"avx512_acc/4", avx512_acc<4>, KORVANE_NEEDS_AVX512, 16, 4},
    {"avx512_acc/6", avx512_acc<6>, KORVANE_NEEDS_AVX512, 16, 6},
    {"avx512_acc/8", avx512_acc<8>, KORVANE_NEEDS_AVX512, 16, 8},
#if KORVANE_ZMM_REGISTERS >= 16
    {"avx512_acc/12", avx512_acc<12>, KORVANE_NEEDS_AVX512, 16, 12},
    {"avx512_acc/16", avx512_acc<16>, KORVANE_NEEDS_AVX512, 16, 16},
#endif
};
const size_t korvane_ladder_size =
    sizeof korvane_ladder / sizeof korvane_ladder[0];
