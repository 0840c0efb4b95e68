#include "korvane.h"

#include <cstdio>
#include <cstring>

alignas(32) float buf[korvane_buf_len];

void runTest(const char *name, korvane_kernel kernel) {
  const int rounds = 3;
  const int calls_per_batch = 4000;
  const double floats_per_m = 1048576;

  // The kernels are pure. Reading the pointer through a volatile and storing
  // every result to one means no build can hoist, merge or drop a call.
  korvane_kernel volatile measured = kernel;
  volatile float result = 0.0f;
  double best = 0.0;
  for (int round = 0; round < rounds; ++round) {
    const clock_t start = clock();
    int batches = 0;
    clock_t elapsed;
    do {
      for (int call = 0; call < calls_per_batch; ++call)
        result = measured(buf, korvane_buf_len);
      ++batches;
      elapsed = clock() - start;
    } while (elapsed < korvane_round_ticks);
    const double rate = (double)batches * calls_per_batch * korvane_buf_len *
                        korvane_ticks_per_second /
                        ((double)elapsed * floats_per_m);
    if (rate > best)
      best = rate;
  }
  printf("%s:\t%.0f M/s\t//%f\n", name, best, (double)result);
  fflush(stdout); // show each line as it is measured, even through a pipe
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

static void run_vector_tests() {
  if (simd_sse_level() > 0) {
    runTest("korvane_sse", korvane_sse);
    runTest("korvane_sse_4loop", korvane_sse_4loop);
  }
  if (simd_avx_level() > 0) {
    runTest("korvane_avx", korvane_avx);
    runTest("korvane_avx_4loop", korvane_avx_4loop);
  }
}

int korvane_main() {
  printf("korvane v" KORVANE_VERSION " (%dbit)\n", korvane_bits);
  printf("Compiler: %s\n", KORVANE_COMPILER);
  char brand[49] = {};
  simd_cpu_brand(brand);
  printf("CPU:\t%s\n", brand);
  printf("\n");
  fflush(stdout);

  srand((unsigned)(uint32_t)time(nullptr));
  for (size_t i = 0; i < korvane_buf_len; ++i)
    buf[i] = (float)(rand() & 0x3f);

  runTest("korvane_base", korvane_base);
  run_vector_tests();

  return korvane_report_status("korvane");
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
