// The korvane kernels under Google Benchmark: the same compiled functions
// korvane times, on the same kind of buffer, so the two sets of figures can
// be held against each other.
#include "kernels.h"
#include "simd.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

namespace {

const size_t kLen = 4096;
alignas(32) float data[kLen];

void sum(benchmark::State &state, korvane_kernel kernel) {
  for (auto _ : state) {
    // Hide which kernel this is, as korvane's harness does, so the call can
    // be neither inlined nor hoisted.
    benchmark::DoNotOptimize(kernel);
    benchmark::DoNotOptimize(kernel(data, kLen));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLen));
}

} // namespace

int main(int argc, char **argv) {
  srand((unsigned)time(nullptr));
  for (float &x : data)
    x = float(rand() & 0x3f);

  benchmark::RegisterBenchmark("korvane_base", sum, korvane_base);
  if (simd_sse_level() > 0) {
    benchmark::RegisterBenchmark("korvane_sse", sum, korvane_sse);
    benchmark::RegisterBenchmark("korvane_sse_4loop", sum, korvane_sse_4loop);
  }
  if (simd_avx_level() > 0) {
    benchmark::RegisterBenchmark("korvane_avx", sum, korvane_avx);
    benchmark::RegisterBenchmark("korvane_avx_4loop", sum, korvane_avx_4loop);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
