// The benchmark driver: the shared buffer, the timing harness, the brand
// string and the run sequence.
#ifndef KORVANE_KORVANE_H
#define KORVANE_KORVANE_H

#include "kernels.h"
#include "simd.h"

#include <climits>

#define KORVANE_VERSION "1.00"

// The pointer width of this build, in bits.
const int korvane_bits = int(sizeof(void *) * CHAR_BIT);

const size_t korvane_buf_len = 4096;

// Filled once by korvane_main before the first test, read-only afterwards.
extern float buf[korvane_buf_len];

// The processor-time clock, as clock() reads it.
typedef clock_t (*korvane_clock_func)();

// Times kernel on buf in three rounds and prints its result line; returns
// 0. When the clock fails instead, it prints nothing on standard output,
// says so on standard error and returns 1.
int runTest(const char *name, korvane_kernel kernel,
            korvane_clock_func now = clock);

// Stores the 48-byte processor brand string and a terminating zero in out,
// which holds at least 49 bytes. Returns 48, or 0 when the processor has no
// brand string or out is null; out is then left as it was.
int simd_cpu_brand(char *out, simd_cpuid_func cpuid = simd_cpuid);

// The whole run; returns the exit status.
int korvane_main();

// korvane_detect: each step of the detection on this machine, where it
// stopped and why, and which kernels korvane runs here, all from the very
// decisions korvane makes. Returns the exit status.
int korvane_detect_main(simd_cpuid_func cpuid = simd_cpuid,
                        simd_xcr0_func xcr0 = simd_xcr0,
                        int (*sse_runs)() = simd_sse_runs);

// The fact of korvane_detect's AVX-512 line, "usable: ..." or "not usable:
// ...", from what simd_avx512_level saw: also what korvane_bench says where
// its AVX-512 benchmarks are absent.
struct korvane_fact {
  char text[200];
};
korvane_fact korvane_avx512_fact(const simd_avx512_detail &d);

// Ends a program's report: 0 when all of it reached standard output,
// otherwise 1, after one line naming program on standard error.
int korvane_report_status(const char *program);

#endif
