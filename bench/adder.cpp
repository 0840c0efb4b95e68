#include "adder.h"

#include "platform.h"

namespace {

// The addend and the chains' starting values are opaque to the compiler, so
// it can neither fold a chain nor merge chains that look alike; adding 1 to
// whole numbers stays away from denormals.

// Ordinary code, no KORVANE_TARGET: the scalar add korvane_base makes in
// this build, SSE's addss on x86-64 and x87's fadd in the 32-bit builds.
// Without -ffast-math the compiler may not reassociate the additions, so
// the chain stays one chain; the addend comes through a volatile read.
float scalar_latency(size_t rounds) {
  static const volatile float one_in_memory = 1.0f;
  const float one = one_in_memory;
  float a = 0;
  for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (size_t i = 0; i < korvane_adder_round_adds; ++i)
      a += one;
  }
  return a;
}

KORVANE_TARGET("sse") float sse_latency(size_t rounds) {
  __m128 a = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  SIMD_OPAQUE_XMM(one);
  for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (size_t i = 0; i < korvane_adder_round_adds; ++i)
      a = _mm_add_ps(a, one);
  }
  return _mm_cvtss_f32(a);
}

KORVANE_TARGET("avx") float avx_latency(size_t rounds) {
  __m256 a = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  SIMD_OPAQUE_XMM(one);
  for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (size_t i = 0; i < korvane_adder_round_adds; ++i)
      a = _mm256_add_ps(a, one);
  }
  return _mm256_cvtss_f32(a);
}

KORVANE_TARGET("avx512f") float avx512_latency(size_t rounds) {
  __m512 a = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  SIMD_OPAQUE_XMM(one);
  for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (size_t i = 0; i < korvane_adder_round_adds; ++i)
      a = _mm512_add_ps(a, one);
  }
  return _mm512_cvtss_f32(a);
}

KORVANE_TARGET("sse") float sse_throughput(size_t rounds) {
  __m128 a[korvane_adder_chains], one = _mm_set1_ps(1.0f);
  SIMD_OPAQUE_XMM(one);
#pragma GCC unroll 12
  for (size_t c = 0; c < korvane_adder_chains; ++c) {
    a[c] = _mm_setzero_ps();
    SIMD_OPAQUE_XMM(a[c]);
  }
  for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (size_t c = 0; c < korvane_adder_chains; ++c)
      a[c] = _mm_add_ps(a[c], one);
  }
  __m128 s = a[0];
#pragma GCC unroll 12
  for (size_t c = 1; c < korvane_adder_chains; ++c)
    s = _mm_add_ps(s, a[c]);
  return _mm_cvtss_f32(s);
}

KORVANE_TARGET("avx") float avx_throughput(size_t rounds) {
  __m256 a[korvane_adder_chains], one = _mm256_set1_ps(1.0f);
  SIMD_OPAQUE_XMM(one);
#pragma GCC unroll 12
  for (size_t c = 0; c < korvane_adder_chains; ++c) {
    a[c] = _mm256_setzero_ps();
    SIMD_OPAQUE_XMM(a[c]);
  }
  for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (size_t c = 0; c < korvane_adder_chains; ++c)
      a[c] = _mm256_add_ps(a[c], one);
  }
  __m256 s = a[0];
#pragma GCC unroll 12
  for (size_t c = 1; c < korvane_adder_chains; ++c)
    s = _mm256_add_ps(s, a[c]);
  return _mm256_cvtss_f32(s);
}

// As many chains as for SSE and AVX: x86-64's thirty-two ZMM registers
// would hold more, but these already outnumber latency times adders, and
// the same count keeps korvane_adder_round_adds one figure for all.
KORVANE_TARGET("avx512f") float avx512_throughput(size_t rounds) {
  __m512 a[korvane_adder_chains], one = _mm512_set1_ps(1.0f);
  SIMD_OPAQUE_XMM(one);
#pragma GCC unroll 12
  for (size_t c = 0; c < korvane_adder_chains; ++c) {
    a[c] = _mm512_setzero_ps();
    SIMD_OPAQUE_XMM(a[c]);
  }
  for (size_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (size_t c = 0; c < korvane_adder_chains; ++c)
      a[c] = _mm512_add_ps(a[c], one);
  }
  __m512 s = a[0];
#pragma GCC unroll 12
  for (size_t c = 1; c < korvane_adder_chains; ++c)
    s = _mm512_add_ps(s, a[c]);
  return _mm512_cvtss_f32(s);
}

} // namespace

const korvane_adder_entry korvane_adders[] = {
    {"limit/add_latency/scalar", scalar_latency, KORVANE_NEEDS_NOTHING, 1,
     true},
    {"limit/add_latency/sse", sse_latency, KORVANE_NEEDS_SSE, 4, true},
    {"limit/add_latency/avx", avx_latency, KORVANE_NEEDS_AVX, 8, true},
    {"limit/add_latency/avx512", avx512_latency, KORVANE_NEEDS_AVX512, 16,
     true},
    {"limit/add_throughput/sse", sse_throughput, KORVANE_NEEDS_SSE, 4, false},
    {"limit/add_throughput/avx", avx_throughput, KORVANE_NEEDS_AVX, 8, false},
    {"limit/add_throughput/avx512", avx512_throughput, KORVANE_NEEDS_AVX512, 16,
     false},
};
const size_t korvane_adders_size =
    sizeof korvane_adders / sizeof korvane_adders[0];
