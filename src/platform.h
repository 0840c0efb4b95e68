// Everything that differs between the toolchains and systems korvane is
// built for lives here, and only here: the compiler line of the header, the
// instruction-set attribute, the raw CPUID and XGETBV instructions, the jump
// and signal primitives of the SIGILL trap, and the clock's tick rate.
#ifndef KORVANE_PLATFORM_H
#define KORVANE_PLATFORM_H

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <ctime>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#include <immintrin.h>

// ---- Compiler line -------------------------------------------------------
// Clang also defines the GCC macros, and MinGW's GCC defines both, so the
// order of the tests matters.
#define KORVANE_STR2(x) #x
#define KORVANE_STR(x) KORVANE_STR2(x)
#if defined(__clang__)
#define KORVANE_COMPILER                                                       \
  "Clang " KORVANE_STR(__clang_major__) "." KORVANE_STR(                       \
      __clang_minor__) "." KORVANE_STR(__clang_patchlevel__)
#elif defined(__GNUC__) && defined(__MINGW32__)
#define KORVANE_COMPILER                                                       \
  "GCC(MinGW) " KORVANE_STR(__GNUC__) "." KORVANE_STR(                         \
      __GNUC_MINOR__) "." KORVANE_STR(__GNUC_PATCHLEVEL__)
#elif defined(__GNUC__)
#define KORVANE_COMPILER                                                       \
  "GCC " KORVANE_STR(__GNUC__) "." KORVANE_STR(                                \
      __GNUC_MINOR__) "." KORVANE_STR(__GNUC_PATCHLEVEL__)
#elif defined(_MSC_VER)
#define KORVANE_COMPILER "Microsoft Visual C++ (" KORVANE_STR(_MSC_FULL_VER) ")"
#else
#error "korvane is built with GCC, Clang, MinGW's GCC or Microsoft's compiler"
#endif

// ---- Instruction-set boundary ---------------------------------------------
// A function marked KORVANE_TARGET("avx") or, in korvane_bench only,
// KORVANE_TARGET("avx512f") is the only kind of function that may contain
// VEX-encoded instructions, and the AVX-512 one the only kind with EVEX
// ones; KORVANE_TARGET("sse") marks the only functions with packed SSE in
// 32-bit builds, whose ordinary code is x87.
// Microsoft's compiler emits any intrinsic anywhere, so it needs no marker.
// Helpers of the vector kernels are forced inline, so their instructions
// end up inside the kernels whatever the optimisation level.
#if defined(__GNUC__) || defined(__clang__)
#define KORVANE_TARGET(isa) __attribute__((target(isa)))
#define KORVANE_ALWAYS_INLINE static inline __attribute__((always_inline))
#else
#define KORVANE_TARGET(isa)
#define KORVANE_ALWAYS_INLINE static __forceinline
#endif

// ---- Vector registers -----------------------------------------------------
// x86-64 has sixteen XMM (and YMM) registers, 32-bit x86 eight: the most
// independent chains a loop holds before the compiler spills them to
// memory, where a chain would time its stores, not its adds. AVX-512 code
// has thirty-two ZMM registers on x86-64, and still eight in 32-bit x86.
#if defined(__x86_64__) || defined(_M_X64)
#define KORVANE_VECTOR_REGISTERS 16
#define KORVANE_ZMM_REGISTERS 32
#else
#define KORVANE_VECTOR_REGISTERS 8
#define KORVANE_ZMM_REGISTERS 8
#endif

// ---- Raw processor queries ------------------------------------------------
// The bare instructions, with no decisions: simd.h decides on their results.

// CPUID with the registers delivered as EAX, EBX, ECX, EDX.
inline void simd_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t *out) {
  if (!out)
    return;
#if defined(_MSC_VER) && !defined(__clang__)
  int regs[4];
  __cpuidex(regs, (int)leaf, (int)subleaf);
  for (int i = 0; i < 4; ++i)
    out[i] = (uint32_t)regs[i];
#else
  unsigned a, b, c, d;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
#endif
}

// XCR0, the state components the operating system has enabled. Only valid
// once CPUID has shown OSXSAVE; XGETBV is not a VEX instruction.
KORVANE_TARGET("xsave") inline uint64_t simd_xcr0() { return _xgetbv(0); }

// Keep the compiler from knowing what an SSE register holds, or from
// forwarding a store past a read of memory, so the probe's zeroing and store
// stay instructions executed at run time.
#if defined(__GNUC__) || defined(__clang__)
#define SIMD_OPAQUE_XMM(v) __asm__ volatile("" : "+x"(v))
#define SIMD_OPAQUE_MEMORY(p) __asm__ volatile("" : : "r"(p) : "memory")
#else
#define SIMD_OPAQUE_XMM(v) _ReadWriteBarrier()
#define SIMD_OPAQUE_MEMORY(p) _ReadWriteBarrier()
#endif

// ---- SIGILL trap primitives -----------------------------------------------
// POSIX: a launcher may hand korvane a mask that blocks SIGILL, and a
// faulting instruction whose SIGILL is blocked kills the process outright,
// so the armed trap unblocks it. What is saved is the whole earlier state:
// the disposition (flags and mask too, which signal() cannot put back) and
// the signal mask, read before the jump buffer is set so that the jump puts
// back the caller's own mask, and restored on both paths.
// Windows: signals come from the C runtime, which has only signal() and no
// signal mask.
#if defined(_WIN32)
typedef jmp_buf simd_jump_buffer;
#define simd_setjmp(b) setjmp(b)
#define simd_longjmp(b, v) longjmp(b, v)
typedef void (*simd_sigill_disposition)(int);
inline void simd_sigill_get(simd_sigill_disposition *d) {
  *d = signal(SIGILL, SIG_DFL);
  signal(SIGILL, *d);
}
inline void simd_sigill_handle(void (*handler)(int)) {
  signal(SIGILL, handler);
}
inline void simd_sigill_put(const simd_sigill_disposition *d) {
  signal(SIGILL, *d);
}
#else
typedef sigjmp_buf simd_jump_buffer;
#define simd_setjmp(b) sigsetjmp(b, 1)
#define simd_longjmp(b, v) siglongjmp(b, v)
struct simd_sigill_disposition {
  struct sigaction action;
  sigset_t mask;
};
inline void simd_sigill_get(simd_sigill_disposition *d) {
  sigaction(SIGILL, nullptr, &d->action);
  sigprocmask(SIG_SETMASK, nullptr, &d->mask);
}
inline void simd_sigill_handle(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGILL, &action, nullptr);
  sigset_t sigill;
  sigemptyset(&sigill);
  sigaddset(&sigill, SIGILL);
  sigprocmask(SIG_UNBLOCK, &sigill, nullptr);
}
inline void simd_sigill_put(const simd_sigill_disposition *d) {
  sigaction(SIGILL, &d->action, nullptr);
  sigprocmask(SIG_SETMASK, &d->mask, nullptr);
}
#endif

// ---- Clock ----------------------------------------------------------------
// clock() ticks a million times a second on Linux and a thousand on Windows;
// a round lasts half a second of clock time either way. It answers
// (clock_t)-1 where the processor time is not available (a sandbox may deny
// it), on every platform.
const clock_t korvane_ticks_per_second = CLOCKS_PER_SEC;
const clock_t korvane_round_ticks = CLOCKS_PER_SEC / 2;
const clock_t korvane_clock_failed = (clock_t)-1;

#endif
