// What a machine really offers, read without korvane's decisions: the raw
// CPUID bits the detection relies on, XCR0, and whether an SSE, an AVX and
// an AVX-512 instruction execute, each tried in a child process so that a
// trap ends only the child. The real-kernel tests check this first, so that no
// scenario can pass because a kernel stopped honouring its boot option.
#include "platform.h"

#include <cinttypes>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

KORVANE_TARGET("sse") void sse_instruction() {
  __m128 v = _mm_setzero_ps();
  SIMD_OPAQUE_XMM(v);
}

KORVANE_TARGET("avx") void avx_instruction() {
  __m256 v = _mm256_setzero_ps();
  SIMD_OPAQUE_XMM(v);
}

// A vaddps on zmm registers, which the processor executes only where XCR0
// enables the opmask and both ZMM states.
KORVANE_TARGET("avx512f") void avx512_instruction() {
  __m512 v = _mm512_setzero_ps();
  SIMD_OPAQUE_XMM(v);
  v = _mm512_add_ps(v, v);
  SIMD_OPAQUE_XMM(v);
}

// "runs", "sigill", or how else the child ended.
void try_in_child(const char *name, void (*instruction)()) {
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    instruction();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child)
    printf("%s instruction: not tried\n", name);
  else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    printf("%s instruction: runs\n", name);
  else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGILL)
    printf("%s instruction: sigill\n", name);
  else
    printf("%s instruction: ended with status 0x%x\n", name, status);
}

int bit(uint32_t reg, int n) { return int((reg >> n) & 1u); }

} // namespace

int main() {
  uint32_t leaf0[4], leaf1[4], leaf13[4];
  simd_cpuid(0, 0, leaf0);
  simd_cpuid(1, 0, leaf1);
  simd_cpuid(13, 0, leaf13);
  // Above the highest leaf, CPUID answers with another leaf's values.
  printf("cpuid highest leaf: %" PRIu32 "\n", leaf0[0]);
  printf("cpuid sse: %d\n", bit(leaf1[3], 25));
  printf("cpuid avx: %d\n", bit(leaf1[2], 28));
  printf("cpuid osxsave: %d\n", bit(leaf1[2], 27));
  printf("cpuid leaf 13 sse state: %d\n", bit(leaf13[0], 1));
  printf("cpuid leaf 13 avx state: %d\n", bit(leaf13[0], 2));
  uint32_t leaf7[4] = {0, 0, 0, 0};
  if (leaf0[0] >= 7)
    simd_cpuid(7, 0, leaf7);
  printf("cpuid avx512f: %d\n", bit(leaf7[1], 16));
  // XGETBV itself traps unless the system has enabled XSAVE.
  if (bit(leaf1[2], 27)) {
    const uint64_t xcr0 = simd_xcr0();
    printf("xcr0: 0x%" PRIx64 "\n", xcr0);
    printf("xcr0 avx state: %d\n", int((xcr0 >> 2) & 1));
    // The opmask, the upper halves of zmm0-15 and zmm16-31.
    printf("xcr0 zmm states: %d\n", int((xcr0 & 0xe0) == 0xe0));
  } else {
    printf("xcr0: not readable\n");
  }
  try_in_child("sse", sse_instruction);
  try_in_child("avx", avx_instruction);
  // Tried whatever CPUID and XCR0 say: where they forbid it, the trap is the
  // evidence that a program relying on them alone would have died.
  try_in_child("avx512", avx512_instruction);
  return 0;
}
