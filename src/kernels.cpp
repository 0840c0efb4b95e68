#include "kernels.h"

#include "lanes.h"

float korvane_base(const float *data, size_t count) {
  return add_in_order(0.0f, data, count);
}

KORVANE_TARGET("sse")
float korvane_sse(const float *data, size_t count) {
  const size_t blocks = count >> 2;
  __m128 acc = _mm_setzero_ps();
  for (size_t b = 0; b < blocks; ++b)
    acc = _mm_add_ps(acc, _mm_load_ps(data + 4 * b));
  // With count 11, blocks is 2: the loop takes data[0..8), the tail data[8..11).
  return add_in_order(_mm_cvtss_f32(sum_lanes(acc)), data + 4 * blocks,
                      count & 3);
}

KORVANE_TARGET("sse")
float korvane_sse_4loop(const float *data, size_t count) {
  const size_t blocks = count >> 4;
  // Each accumulator depends only on itself, so the four adds of a block can overlap instead of
  // waiting for each other.
  __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  for (size_t b = 0; b < blocks; ++b) {
    const float *p = data + 16 * b;
    a0 = _mm_add_ps(a0, _mm_load_ps(p));
    a1 = _mm_add_ps(a1, _mm_load_ps(p + 4));
    a2 = _mm_add_ps(a2, _mm_load_ps(p + 8));
    a3 = _mm_add_ps(a3, _mm_load_ps(p + 12));
  }
  // Regrouping these adds could change the rounded result.
  const __m128 t = _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3));
  return add_in_order(_mm_cvtss_f32(sum_lanes(t)), data + 16 * blocks,
                      count & 15);
}

KORVANE_TARGET("avx")
float korvane_avx(const float *data, size_t count) {
  const size_t blocks = count >> 3;
  __m256 acc = _mm256_setzero_ps();
  for (size_t b = 0; b < blocks; ++b)
    acc = _mm256_add_ps(acc, _mm256_load_ps(data + 8 * b));
  return add_in_order(_mm_cvtss_f32(sum_lanes(acc)), data + 8 * blocks,
                      count & 7);
}

// The next 32 floats into the four accumulators, eight each.
KORVANE_TARGET("avx")
KORVANE_ALWAYS_INLINE void add_avx_block(__m256 *acc, const float *p) {
  acc[0] = _mm256_add_ps(acc[0], _mm256_load_ps(p));
  acc[1] = _mm256_add_ps(acc[1], _mm256_load_ps(p + 8));
  acc[2] = _mm256_add_ps(acc[2], _mm256_load_ps(p + 16));
  acc[3] = _mm256_add_ps(acc[3], _mm256_load_ps(p + 24));
}

// Two blocks a trip, so that korvane's 16 KiB take 64 trips, not 128. At
// 128 trips the loop ran at full speed or some 5 % slower by where it and
// its caller's branches happened to lie, a cost per call as of a loop exit
// the core failed to foresee: the same source then differed by that much
// from one binary to the next. At 64 trips it runs alike wherever it lies.
// The blocks are still added one after the other, into the same
// accumulators.
KORVANE_TARGET("avx")
float korvane_avx_4loop(const float *data, size_t count) {
  const size_t blocks = count >> 5;
  __m256 acc[4];
  acc[0] = acc[1] = acc[2] = acc[3] = _mm256_setzero_ps();
  size_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    add_avx_block(acc, data + 32 * b);
    add_avx_block(acc, data + 32 * b + 32);
  }
  if (b < blocks)
    add_avx_block(acc, data + 32 * b);
  const __m256 t = _mm256_add_ps(_mm256_add_ps(acc[0], acc[1]),
                                 _mm256_add_ps(acc[2], acc[3]));
  return add_in_order(_mm_cvtss_f32(sum_lanes(t)), data + 32 * blocks,
                      count & 31);
}
