// Prints what korvane's detection decides on this processor, for the tests
// that run it on emulated ones.
#include "simd.h"

#include <cstdio>

int main() {
  printf("sse=%d avx=%d\n", simd_sse_level(), simd_avx_level());
  return 0;
}
