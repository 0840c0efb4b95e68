#include "korvane.h"

#include <cstdio>
#include <cstring>

alignas(32) float buf[korvane_buf_len];

static int korvane_clock_unavailable() {
  fprintf(stderr, "korvane: the processor-time clock is not available\n");
  return 1;
}

int runTest(const char *name, korvane_kernel kernel, korvane_clock_func now) {
  const int rounds = 3;
  const int calls_per_batch = 4000;
  const double floats_per_m = 1048576;

  // The kernels are pure. Reading the pointer through a volatile and storing
  // every result to one means no build can hoist, merge or drop a call.
  korvane_kernel volatile measured = kernel;
  volatile float result = 0.0f;
  double best = 0.0;
  for (int round = 0; round < rounds; ++round) {
    const clock_t start = now();
    if (start == korvane_clock_failed)
      return korvane_clock_unavailable();
    int batches = 0;
    clock_t reading;
    do {
      for (int call = 0; call < calls_per_batch; ++call)
        result = measured(buf, korvane_buf_len);
      ++batches;
      reading = now();
      // A failed reading would otherwise never end the round, or be taken
      // for a time.
      if (reading == korvane_clock_failed)
        return korvane_clock_unavailable();
    } while (reading - start < korvane_round_ticks);
    const clock_t elapsed = reading - start;
    const double rate = (double)batches * calls_per_batch * korvane_buf_len *
                        korvane_ticks_per_second /
                        ((double)elapsed * floats_per_m);
    if (rate > best)
      best = rate;
  }
  printf("%s:\t%.0f M/s\t//%f\n", name, best, (double)result);
  fflush(stdout); // show each line as it is measured, even through a pipe
  return 0;
}

int simd_cpu_brand(char *out, simd_cpuid_func cpuid) {
  if (!out)
    return 0;
  uint32_t r[4];
  cpuid(0x80000000u, 0, r);
  if (r[SIMD_EAX] < 0x80000004u)
    return 0;
  for (size_t i = 0; i < 3; ++i) {
    cpuid(0x80000002u + (uint32_t)i, 0, r);
    memcpy(out + 16 * i, r, 16); // x86 is little-endian
  }
  out[48] = '\0';
  return 48;
}

// Each test is run only if every one before it could be timed. Each level
// is asked for once, when the first kernel that needs it is due: the SSE
// level after the scalar line, the AVX level after the SSE pair.
static int run_tests() {
  int sse = -1, avx = -1;
  for (const korvane_kernel_entry &k : korvane_kernel_table) {
    if (k.needs == KORVANE_NEEDS_SSE && sse < 0)
      sse = simd_sse_level();
    if (k.needs == KORVANE_NEEDS_AVX && avx < 0)
      avx = simd_avx_level();
    if (korvane_kernel_runs(k.needs, sse, avx) && runTest(k.name, k.kernel))
      return 1;
  }
  return 0;
}

int korvane_main() {
  printf("korvane v" KORVANE_VERSION " (%dbit)\n", korvane_bits);
  printf("Compiler: %s\n", KORVANE_COMPILER);
  char brand[49] = {};
  simd_cpu_brand(brand);
  printf("CPU:\t%s\n", brand);
  printf("\n");
  // Seconds of timing would be wasted on a report nobody can read.
  if (korvane_report_status("korvane"))
    return 1;

  srand((unsigned)(uint32_t)time(nullptr));
  for (size_t i = 0; i < korvane_buf_len; ++i)
    buf[i] = (float)(rand() & 0x3f);

  const int timed = run_tests();
  const int reported = korvane_report_status("korvane");
  return timed ? timed : reported;
}

// A report that did not reach its reader is not a successful run.
int korvane_report_status(const char *program) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "%s: could not write the report to standard output\n",
            program);
    return 1;
  }
  return 0;
}
