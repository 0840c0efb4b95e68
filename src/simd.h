// Processor feature detection: which SSE and AVX generations the processor
// announces, and whether the operating system lets them run.
//
// The decisions take the raw queries as parameters, defaulting to the real
// instructions, so that tests can feed register values and count the
// queries without touching the processor.
#ifndef KORVANE_SIMD_H
#define KORVANE_SIMD_H

#include "platform.h"

#include <cstdlib>
#include <cstring>

typedef void (*simd_cpuid_func)(uint32_t leaf, uint32_t subleaf, uint32_t *out);
typedef uint64_t (*simd_xcr0_func)();
typedef int (*simd_probe_func)(void *arg);

enum { SIMD_EAX, SIMD_EBX, SIMD_ECX, SIMD_EDX };

inline bool simd_bit(uint32_t reg, int bit) { return (reg >> bit) & 1u; }

// ---- Illegal-instruction trap ---------------------------------------------

// The jump buffer of the armed trap, or null when none is armed.
inline simd_jump_buffer *simd_pjump_sigill = nullptr;

inline void simd_catch_sigill(int) {
  if (simd_pjump_sigill)
    simd_longjmp(*simd_pjump_sigill, 1);
  abort(); // an illegal instruction outside a probe stays fatal
}

// Runs probe(arg) under a temporary SIGILL handler. Returns the probe's
// result, or 0 if it raised SIGILL. The earlier disposition is back on both
// paths.
inline int simd_try_sigill(simd_probe_func probe, void *arg) {
  volatile int result = 0;
  // Read before the jump buffer is set, so the jump cannot lose it.
  simd_sigill_disposition previous;
  simd_sigill_get(&previous);
  simd_jump_buffer jump;
  if (simd_setjmp(jump) == 0) {
    simd_pjump_sigill = &jump;
    simd_sigill_handle(simd_catch_sigill);
    result = probe(arg);
  }
  simd_pjump_sigill = nullptr;
  simd_sigill_put(&previous);
  return result;
}

// Executes one SSE operation: zeroes an XMM register and stores it.
KORVANE_TARGET("sse") inline int simd_try_sse_pfunc(void *) {
  alignas(16) float words[4] = {1, 1, 1, 1};
  __m128 zero = _mm_setzero_ps();
  SIMD_OPAQUE_XMM(zero);
  _mm_store_ps(words, zero);
  SIMD_OPAQUE_MEMORY(words);
  uint32_t first;
  memcpy(&first, words, sizeof first);
  return first == 0 ? 1 : 0;
}

inline int simd_sse_runs() {
  return simd_try_sigill(simd_try_sse_pfunc, nullptr);
}

// ---- Support levels -------------------------------------------------------

// 0: SSE must not be used; 1 to 6: SSE, SSE2, SSE3, SSSE3, SSE4.1, SSE4.2.
// Each rung needs all the rungs below it.
inline int simd_sse_level(simd_cpuid_func cpuid = simd_cpuid,
                          int (*sse_runs)() = simd_sse_runs) {
  uint32_t r[4];
  cpuid(1, 0, r);
  if (!simd_bit(r[SIMD_EDX], 25))
    return 0;
  const bool rungs[] = {simd_bit(r[SIMD_EDX], 26), simd_bit(r[SIMD_ECX], 0),
                        simd_bit(r[SIMD_ECX], 9), simd_bit(r[SIMD_ECX], 19),
                        simd_bit(r[SIMD_ECX], 20)};
  int level = 1;
  for (bool rung : rungs) {
    if (!rung)
      break;
    ++level;
  }
  return sse_runs() ? level : 0;
}

// 0: AVX must not be used; 1: AVX; 2: AVX and AVX2.
inline int simd_avx_level(simd_cpuid_func cpuid = simd_cpuid,
                          simd_xcr0_func xcr0 = simd_xcr0) {
  uint32_t r[4];
  cpuid(1, 0, r);
  if (!simd_bit(r[SIMD_ECX], 28))
    return 0;
  int level = 1;
  cpuid(7, 0, r);
  if (simd_bit(r[SIMD_EBX], 5))
    level = 2;
  cpuid(1, 0, r);
  if (!simd_bit(r[SIMD_ECX], 27)) // OSXSAVE
    return 0;
  cpuid(13, 0, r);
  if ((r[SIMD_EAX] & 6) != 6)
    return 0;
  // Leaf 13 lists the states the processor supports; XCR0 lists the ones the
  // operating system saves. Without the SSE and AVX states in XCR0 the first
  // AVX instruction traps.
  if ((xcr0() & 6) != 6)
    return 0;
  return level;
}

#endif
