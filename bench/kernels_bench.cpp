// The korvane kernels under Google Benchmark: the same compiled functions
// korvane times, on the same kind of buffer, so the two sets of figures can
// be held against each other (KERNEL, on 16 KiB); and the working-set sweep
// (KERNEL/BYTES), on one large buffer; and the sweep on several cores at
// once (KERNEL/BYTES/real_time/threads:N, threads.cpp).
#include "kernels.h"
#include "sweep.h"
#include "threads.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

const size_t kLen = 4096;
alignas(32) float data[kLen];

// Also reports the kernel's shape, from which a reader can tell its bound:
// lanes x accumulators floats per add latency.
void sum(benchmark::State &state, const korvane_kernel_entry *k) {
  const korvane_kernel kernel = k->kernel;
  for (auto _ : state) {
    // Hide which kernel this is, as korvane's harness does, so the call can
    // be neither inlined nor hoisted.
    benchmark::DoNotOptimize(kernel);
    benchmark::DoNotOptimize(kernel(data, kLen));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLen));
  state.counters["lanes"] = double(k->lanes);
  state.counters["accumulators"] = double(k->accumulators);
}

// The sweep's buffer: hundreds of MiB to fill, so made only once a sweep
// benchmark runs, not for a listing or the 16 KiB set.
size_t g_sweep_top = 0;
const float *g_sweep = nullptr;

void sweep(benchmark::State &state, korvane_kernel kernel) {
  if (!g_sweep)
    g_sweep = korvane_sweep_buffer(g_sweep_top);
  if (!g_sweep) {
    state.SkipWithError(
        ("cannot allocate " + std::to_string(g_sweep_top) + " bytes").c_str());
    return;
  }
  const size_t bytes = size_t(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel);
    benchmark::DoNotOptimize(korvane_sweep_point(kernel, g_sweep, bytes));
  }
  const int64_t runs = int64_t(state.iterations());
  state.SetBytesProcessed(runs * int64_t(bytes));
  state.SetItemsProcessed(runs * int64_t(bytes / sizeof(float)));
}

} // namespace

int main(int argc, char **argv) {
  srand((unsigned)time(nullptr));
  for (float &x : data)
    x = float(rand() & 0x3f);

  g_sweep_top = korvane_sweep_top(korvane_sweep_largest_cache());
  const std::vector<size_t> sizes = korvane_sweep_sizes(g_sweep_top);

  static const std::vector<korvane_kernel_entry> kernels =
      korvane_runnable_kernels();
  for (const korvane_kernel_entry &k : kernels)
    benchmark::RegisterBenchmark(k.name, sum, &k);
  for (const korvane_kernel_entry &k : kernels) {
    benchmark::internal::Benchmark *b =
        benchmark::RegisterBenchmark(k.name, sweep, k.kernel);
    for (size_t bytes : sizes)
      b->Arg(int64_t(bytes));
  }
  korvane_register_threads(kernels, sizes);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
