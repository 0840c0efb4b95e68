// The benchmark driver: the shared buffer, the timing harness, the brand
// string and the run sequence.
#ifndef KORVANE_KORVANE_H
#define KORVANE_KORVANE_H

#include "kernels.h"
#include "simd.h"

const size_t korvane_buf_len = 4096;

// Filled once by korvane_main before the first test, read-only afterwards.
extern float buf[korvane_buf_len];

// Times kernel on buf in three rounds and prints its result line.
void runTest(const char *name, korvane_kernel kernel);

// Stores the 48-byte processor brand string and a terminating zero in out,
// which holds at least 49 bytes. Returns 48, or 0 when the processor has no
// brand string or out is null; out is then left as it was.
int simd_cpu_brand(char *out, simd_cpuid_func cpuid = simd_cpuid);

// The whole run; returns the exit status.
int korvane_main();

#endif
