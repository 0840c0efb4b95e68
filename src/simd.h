// Processor feature detection: which SSE and AVX generations the processor
// announces, and whether the operating system lets them run; and the same
// for AVX-512, which only korvane_bench uses.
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

// Runs probe(arg) under a temporary SIGILL handler, with SIGILL unblocked.
// Returns the probe's result, or 0 if it raised SIGILL. The earlier
// disposition and signal mask are back on both paths.
inline int simd_try_sigill(simd_probe_func probe, void *arg) {
  volatile int result = 0;
  // Read before the jump buffer is set, so the jump cannot lose it, and
  // before SIGILL is unblocked, so the mask saved is the caller's.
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
//
// Each decision can also hand back what it saw and where it stopped, for
// korvane_detect, whose explanation must never disagree with korvane: the
// registers are the ones the decision itself read, and filling them in
// changes neither the result nor the queries.

// The SSE ladder, in the order it is climbed: each rung needs all those
// below it. Every flag is in CPUID leaf 1.
struct simd_rung {
  const char *name;
  int reg; // SIMD_ECX or SIMD_EDX
  int bit;
};
inline constexpr simd_rung simd_sse_rungs[] = {
    {"SSE", SIMD_EDX, 25},  {"SSE2", SIMD_EDX, 26},   {"SSE3", SIMD_ECX, 0},
    {"SSSE3", SIMD_ECX, 9}, {"SSE4.1", SIMD_ECX, 19}, {"SSE4.2", SIMD_ECX, 20},
};
inline constexpr int simd_sse_top =
    int(sizeof simd_sse_rungs / sizeof simd_sse_rungs[0]);

inline bool simd_announces(const uint32_t *leaf1, const simd_rung &rung) {
  return simd_bit(leaf1[rung.reg], rung.bit);
}

// Where simd_sse_level stopped.
enum simd_sse_stop {
  SIMD_SSE_NO_FLAG, // CPUID does not announce SSE; nothing was tried
  SIMD_SSE_TRAPPED, // the SSE instruction raised SIGILL
  SIMD_SSE_USABLE,  // nothing failed
};

struct simd_sse_detail {
  uint32_t leaf1[4]; // CPUID leaf 1, EAX to EDX
  int ladder;        // the rung the climb reached, before the probe
  simd_sse_stop stop;
};

// 0: SSE must not be used; 1 to 6: SSE, SSE2, SSE3, SSSE3, SSE4.1, SSE4.2.
inline int simd_sse_level(simd_cpuid_func cpuid = simd_cpuid,
                          int (*sse_runs)() = simd_sse_runs,
                          simd_sse_detail *detail = nullptr) {
  simd_sse_detail unused = {};
  simd_sse_detail &d = detail ? *detail : unused;
  d = {};
  cpuid(1, 0, d.leaf1);
  if (!simd_announces(d.leaf1, simd_sse_rungs[0])) {
    d.stop = SIMD_SSE_NO_FLAG;
    return 0;
  }
  d.ladder = 1;
  while (d.ladder < simd_sse_top &&
         simd_announces(d.leaf1, simd_sse_rungs[d.ladder]))
    ++d.ladder;
  d.stop = sse_runs() ? SIMD_SSE_USABLE : SIMD_SSE_TRAPPED;
  return d.stop == SIMD_SSE_USABLE ? d.ladder : 0;
}

// The extended states AVX code needs saved: SSE (bit 1) and AVX (bit 2).
inline constexpr uint64_t simd_sse_state = 2, simd_avx_state = 4;
inline constexpr uint64_t simd_avx_states = simd_sse_state | simd_avx_state;

// The basic leaves the AVX decision reads beyond leaf 1. A processor asked
// for a leaf above its highest basic leaf (which firmware or a hypervisor
// may cap) answers with another leaf's data, so those are never asked.
inline constexpr uint32_t simd_avx2_leaf = 7, simd_states_leaf = 13;

// Where simd_avx_level stopped, in the order of its tests.
enum simd_avx_stop {
  SIMD_AVX_NO_FLAG,    // CPUID does not announce AVX
  SIMD_AVX_NO_OSXSAVE, // the system has not enabled XSAVE and XGETBV
  SIMD_AVX_LEAF13,     // leaf 13 does not list the SSE and AVX states
  SIMD_AVX_XCR0,       // XCR0 does not enable the SSE and AVX states
  SIMD_AVX_USABLE,     // nothing failed
};

// Only what was read before the stop is filled in; the rest stays 0.
struct simd_avx_detail {
  uint32_t max_leaf;   // the highest basic leaf, from leaf 0
  uint32_t leaf1_ecx;  // leaf 1 ECX, as the OSXSAVE test read it
  uint32_t leaf13_eax; // the states the processor can save
  uint64_t xcr0;       // the states the system has enabled
  int hardware;        // 1: AVX, 2: AVX and AVX2 (0 without AVX)
  simd_avx_stop stop;
};

// 0: AVX must not be used; 1: AVX; 2: AVX and AVX2.
inline int simd_avx_level(simd_cpuid_func cpuid = simd_cpuid,
                          simd_xcr0_func xcr0 = simd_xcr0,
                          simd_avx_detail *detail = nullptr) {
  simd_avx_detail unused = {};
  simd_avx_detail &d = detail ? *detail : unused;
  d = {};
  uint32_t r[4];
  cpuid(1, 0, r);
  if (!simd_bit(r[SIMD_ECX], 28)) {
    d.stop = SIMD_AVX_NO_FLAG;
    return 0;
  }
  cpuid(0, 0, r);
  d.max_leaf = r[SIMD_EAX];
  d.hardware = 1;
  if (d.max_leaf >= simd_avx2_leaf) {
    cpuid(simd_avx2_leaf, 0, r);
    if (simd_bit(r[SIMD_EBX], 5))
      d.hardware = 2;
  }
  cpuid(1, 0, r);
  d.leaf1_ecx = r[SIMD_ECX];
  if (!simd_bit(r[SIMD_ECX], 27)) {
    d.stop = SIMD_AVX_NO_OSXSAVE;
    return 0;
  }
  // Leaf 13 lists the states the processor supports; XCR0 lists the ones the
  // operating system saves. Without the SSE and AVX states in XCR0 the first
  // AVX instruction traps. Where leaf 13 is missing, XCR0 decides alone: the
  // processor refuses an XCR0 that enables a state it cannot save.
  if (d.max_leaf >= simd_states_leaf) {
    cpuid(simd_states_leaf, 0, r);
    d.leaf13_eax = r[SIMD_EAX];
    if ((r[SIMD_EAX] & simd_avx_states) != simd_avx_states) {
      d.stop = SIMD_AVX_LEAF13;
      return 0;
    }
  }
  d.xcr0 = xcr0();
  if ((d.xcr0 & simd_avx_states) != simd_avx_states) {
    d.stop = SIMD_AVX_XCR0;
    return 0;
  }
  d.stop = SIMD_AVX_USABLE;
  return d.hardware;
}

// ---- AVX-512 (korvane_bench only) -----------------------------------------
//
// korvane never asks for this level: its report and its kernels stay those
// of SSE and AVX. korvane_bench times its own AVX-512 kernels where it is
// above 0, and korvane_detect explains it.

// The states AVX-512 code needs saved: x87, SSE and AVX below it, then the
// opmask registers (bit 5), the upper halves of ZMM0-15 (ZMM_Hi256, bit 6)
// and ZMM16-31 (Hi16_ZMM, bit 7).
inline constexpr uint64_t simd_x87_state = 1, simd_opmask_state = 0x20,
                          simd_zmm_hi256_state = 0x40,
                          simd_hi16_zmm_state = 0x80;
inline constexpr uint64_t simd_zmm_states =
    simd_opmask_state | simd_zmm_hi256_state | simd_hi16_zmm_state;
inline constexpr uint64_t simd_avx512_states =
    simd_x87_state | simd_avx_states | simd_zmm_states;

// The basic leaf that announces AVX-512F, as it does AVX2: never asked
// above the highest basic leaf either.
inline constexpr uint32_t simd_avx512_leaf = 7;

// Where simd_avx512_level stopped, in the order of its tests.
enum simd_avx512_stop {
  SIMD_AVX512_NO_LEAF7,   // leaf 7 lies above the highest basic leaf
  SIMD_AVX512_NO_FLAG,    // leaf 7 does not announce AVX-512F
  SIMD_AVX512_NO_OSXSAVE, // the system has not enabled XSAVE and XGETBV
  SIMD_AVX512_XCR0,       // XCR0 lacks a state AVX-512 code needs
  SIMD_AVX512_USABLE,     // nothing failed
};

// Only what was read before the stop is filled in; the rest stays 0.
struct simd_avx512_detail {
  uint32_t max_leaf;  // the highest basic leaf, from leaf 0
  uint32_t leaf7_ebx; // leaf 7 EBX, whose bit 16 is AVX-512F
  uint32_t leaf1_ecx; // leaf 1 ECX, as the OSXSAVE test read it
  uint64_t xcr0;      // the states the system has enabled
  simd_avx512_stop stop;
};

// 0: AVX-512 must not be used; 1: AVX-512F may. Leaf 13 is not asked: the
// processor refuses an XCR0 that enables a state it cannot save.
inline int simd_avx512_level(simd_cpuid_func cpuid = simd_cpuid,
                             simd_xcr0_func xcr0 = simd_xcr0,
                             simd_avx512_detail *detail = nullptr) {
  simd_avx512_detail unused = {};
  simd_avx512_detail &d = detail ? *detail : unused;
  d = {};
  uint32_t r[4];
  cpuid(0, 0, r);
  d.max_leaf = r[SIMD_EAX];
  if (d.max_leaf < simd_avx512_leaf) {
    d.stop = SIMD_AVX512_NO_LEAF7;
    return 0;
  }
  cpuid(simd_avx512_leaf, 0, r);
  d.leaf7_ebx = r[SIMD_EBX];
  if (!simd_bit(d.leaf7_ebx, 16)) {
    d.stop = SIMD_AVX512_NO_FLAG;
    return 0;
  }
  cpuid(1, 0, r);
  d.leaf1_ecx = r[SIMD_ECX];
  if (!simd_bit(d.leaf1_ecx, 27)) {
    d.stop = SIMD_AVX512_NO_OSXSAVE;
    return 0;
  }
  d.xcr0 = xcr0();
  if ((d.xcr0 & simd_avx512_states) != simd_avx512_states) {
    d.stop = SIMD_AVX512_XCR0;
    return 0;
  }
  d.stop = SIMD_AVX512_USABLE;
  return 1;
}

#endif
