// The korvane kernels under Google Benchmark: the same compiled functions
// korvane times, on the same kind of buffer, so the two sets of figures can
// be held against each other (KERNEL, on 16 KiB); the working-set sweep
// (KERNEL/BYTES), on one large buffer; the sweep on several cores at once,
// and beyond it the memory search (KERNEL/BYTES/real_time/threads:N,
// threads.cpp); and what bounds them on this core: the adder's latency and
// throughput (limit/...) and the accumulator ladder (sse_acc/A, avx_acc/A
// on 16 KiB, and A/BYTES over the sweep's sizes). Where AVX-512 is usable,
// also its ladder, its adder's limits and, of its rungs, those of korvane's
// own shapes (A = 1 and 4) on several cores: korvane_bench's own kernels,
// which korvane never runs.
//
// Every benchmark also counts in the core's own cycles, from the clock
// measured just before and after its timed loop (core_mhz,
// floats_per_cycle; cycle_counters.h).
#include "adder.h"
#include "core_clock.h"
#include "cycle_counters.h"
#include "kernels.h"
#include "korvane.h"
#include "ladder.h"
#include "pages.h"
#include "sweep.h"
#include "threads.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

const size_t kLen = 4096;
// Aligned for the AVX-512 rungs' 64-byte loads too: a load that straddled
// two cache lines would time the split, and the other buffers (the sweep's,
// the threads') start on a page anyway.
alignas(64) float data[kLen];

// Also reports the kernel's shape, from which a reader can tell its bound:
// lanes x accumulators floats per add latency.
void sum(benchmark::State &state, const korvane_kernel_entry *k) {
  const korvane_kernel kernel = k->kernel;
  korvane_clock_before(state);
  for (auto _ : state) {
    // Hide which kernel this is, as korvane's harness does, so the call can
    // be neither inlined nor hoisted.
    benchmark::DoNotOptimize(kernel);
    benchmark::DoNotOptimize(kernel(data, kLen));
  }
  const int64_t floats = int64_t(state.iterations()) * int64_t(kLen);
  korvane_benchmark_clock clock;
  korvane_clock_after(state, k->name, double(floats), &clock);
  state.SetItemsProcessed(floats);
  state.counters["lanes"] = double(k->lanes);
  state.counters["accumulators"] = double(k->accumulators);
}

// The sweep's buffer: up to hundreds of MiB to fill, so made only once a
// sweep benchmark runs, not for a listing or the 16 KiB set, and only as
// large as the points run so far need: a run of one small point (a round of
// a judgement) fills one huge page, not the sweep's top. It grows by
// doubling, whole huge pages, so that a small set lies in a huge page as
// it does in the whole sweep's buffer; its values follow their position,
// so every size sums the same numbers. And the share of it that huge pages
// back, read once it is filled.
korvane_pages g_pages = KORVANE_PAGES_HUGE;
korvane_buffer g_sweep = {nullptr, 0, nullptr, 0};
double g_sweep_huge = 0;

bool sweep_buffer_holds(size_t bytes) {
  if (g_sweep.data && g_sweep.bytes >= bytes)
    return true;
  size_t grow = g_sweep.data ? 2 * g_sweep.bytes : korvane_huge_page;
  while (grow < bytes)
    grow *= 2;
  korvane_unmap(&g_sweep);
  g_sweep = korvane_sweep_buffer(grow, g_pages);
  if (!g_sweep.data)
    return false;
  g_sweep_huge = double(korvane_huge_bytes({korvane_range_of(g_sweep)})) /
                 double(g_sweep.bytes);
  return true;
}

void sweep(benchmark::State &state, const korvane_kernel_entry *k) {
  const size_t bytes = size_t(state.range(0));
  if (!sweep_buffer_holds(bytes)) {
    state.SkipWithError(("cannot allocate " + std::to_string(bytes) +
                         " bytes or more for the sweep")
                            .c_str());
    return;
  }
  const korvane_kernel kernel = k->kernel;
  korvane_clock_before(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel);
    benchmark::DoNotOptimize(korvane_sweep_point(kernel, g_sweep.data, bytes));
  }
  const int64_t runs = int64_t(state.iterations());
  const int64_t floats = runs * int64_t(bytes / sizeof(float));
  korvane_benchmark_clock clock;
  korvane_clock_after(state, std::string(k->name) + "/" + std::to_string(bytes),
                      double(floats), &clock);
  state.SetBytesProcessed(runs * int64_t(bytes));
  state.SetItemsProcessed(floats);
  state.counters["lanes"] = double(k->lanes);
  state.counters["accumulators"] = double(k->accumulators);
  state.counters["huge_pages"] = g_sweep_huge;
}

// Rounds per call: some 3,000 adds, so that the loop around the call
// weighs nothing.
const size_t kAdderRounds = 256;

void adder(benchmark::State &state, const korvane_adder_entry *a) {
  const korvane_adder run = a->adder;
  korvane_clock_before(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(run);
    benchmark::DoNotOptimize(run(kAdderRounds));
  }
  const double adds = double(state.iterations()) * double(kAdderRounds) *
                      double(korvane_adder_round_adds);
  korvane_benchmark_clock clock;
  korvane_clock_after(state, a->name, adds * double(a->lanes), &clock);
  state.counters["lanes"] = double(a->lanes);
  if (clock.cycles <= 0)
    return;
  if (a->latency)
    state.counters["cycles_per_add"] = clock.cycles / adds;
  else
    state.counters["adds_per_cycle"] = adds / clock.cycles;
}

// Where AVX-512 is not usable, what --help says instead of its benchmarks.
korvane_fact g_avx512_absent = {};

// What --help prints before Google Benchmark's own options.
void help() {
  fputs("korvane_bench: korvane's kernels timed with Google Benchmark "
        "(korvane_bench(1)).\n"
        "\n"
        "Benchmarks, picked with --benchmark_filter=REGEX:\n"
        "  KERNEL                  16 KiB, as korvane sums it\n"
        "  KERNEL/BYTES            the first BYTES of one buffer: the sweep\n"
        "  KERNEL/BYTES/real_time/threads:N\n"
        "                          BYTES in N slices, one per pinned thread: "
        "the\n"
        "                          sweep's sizes, then the memory search's\n"
        "  limit/add_latency/{scalar,sse,avx,avx512}   one chain of dependent "
        "adds\n"
        "  limit/add_throughput/{sse,avx,avx512}       chains for every "
        "adder\n"
        "  {sse,avx,avx512}_acc/A, {sse,avx,avx512}_acc/A/BYTES\n"
        "                          the ladder: A accumulators, 16 KiB or "
        "BYTES\n"
        "  avx512_acc/{1,4}/BYTES/real_time/threads:N\n"
        "                          the same for the AVX-512 rungs of "
        "korvane's\n"
        "                          shapes\n",
        stdout);
  if (g_avx512_absent.text[0])
    printf("AVX-512 benchmarks absent here: avx512 %s\n", g_avx512_absent.text);
  fputs("\n"
        "Counters:\n"
        "  items_per_second, bytes_per_second   floats, bytes summed per "
        "second\n"
        "  wall_bytes_per_second   threads: the whole set over the wall time\n"
        "  core_mhz, core_mhz_change            the core's clock, its change\n"
        "  floats_per_cycle        floats summed per cycle of the core\n"
        "  cycles_per_add, adds_per_cycle       limits: latency, throughput\n"
        "  lanes, accumulators     the kernel's shape\n"
        "  huge_pages              share of the buffers on huge pages\n"
        "  clock_failed_threads    threads whose clock could not be measured:\n"
        "                          then no per-cycle counter at all\n"
        "  label \"cpus A,B,...\"    threads: the CPU each one ran on\n"
        "\n"
        "Environment: KORVANE_BENCH_PAGES=huge (unset: the same) or system.\n"
        "\n"
        "Google Benchmark's options:\n",
        stdout);
  benchmark::PrintDefaultHelp();
}

} // namespace

int main(int argc, char **argv) {
  const char *pages = getenv("KORVANE_BENCH_PAGES");
  if (!korvane_pages_from(pages, &g_pages)) {
    fprintf(stderr,
            "korvane_bench: KORVANE_BENCH_PAGES=%s: not \"huge\" or "
            "\"system\"\n",
            pages);
    return 1;
  }
  benchmark::AddCustomContext("pages", korvane_pages_name(g_pages));
  benchmark::AddCustomContext("transparent_hugepage",
                              korvane_transparent_hugepage());
  srand((unsigned)time(nullptr));
  for (float &x : data)
    x = float(rand() & 0x3f);

  const size_t sweep_top = korvane_sweep_top(korvane_sweep_largest_cache());
  const std::vector<size_t> sizes = korvane_sweep_sizes(sweep_top);
  const int sse = simd_sse_level(), avx = simd_avx_level();
  simd_avx512_detail avx512_detail;
  const int avx512 = simd_avx512_level(simd_cpuid, simd_xcr0, &avx512_detail);
  if (!avx512)
    g_avx512_absent = korvane_avx512_fact(avx512_detail);

  static const std::vector<korvane_kernel_entry> kernels =
      korvane_runnable_kernels();
  std::vector<const korvane_kernel_entry *> ladder;
  // On several cores, korvane's kernels and the AVX-512 rungs of korvane's
  // own shapes, which show what the wider vectors change there.
  std::vector<korvane_kernel_entry> on_threads = kernels;
  for (size_t i = 0; i < korvane_ladder_size; ++i) {
    const korvane_kernel_entry &k = korvane_ladder[i];
    if (!korvane_kernel_runs(k.needs, sse, avx, avx512))
      continue;
    ladder.push_back(&k);
    if (k.needs == KORVANE_NEEDS_AVX512 &&
        (k.accumulators == 1 || k.accumulators == 4))
      on_threads.push_back(k);
  }

  for (const korvane_kernel_entry &k : kernels)
    benchmark::RegisterBenchmark(k.name, sum, &k);
  for (const korvane_kernel_entry &k : kernels) {
    benchmark::internal::Benchmark *b =
        benchmark::RegisterBenchmark(k.name, sweep, &k);
    for (size_t bytes : sizes)
      b->Arg(int64_t(bytes));
  }
  for (size_t i = 0; i < korvane_adders_size; ++i)
    if (korvane_kernel_runs(korvane_adders[i].needs, sse, avx, avx512))
      benchmark::RegisterBenchmark(korvane_adders[i].name, adder,
                                   &korvane_adders[i]);
  for (const korvane_kernel_entry *k : ladder)
    benchmark::RegisterBenchmark(k->name, sum, k);
  for (const korvane_kernel_entry *k : ladder) {
    benchmark::internal::Benchmark *b =
        benchmark::RegisterBenchmark(k->name, sweep, k);
    for (size_t bytes : sizes)
      b->Arg(int64_t(bytes));
  }
  // Sizes of many GiB are registered, but made only when run.
  std::vector<size_t> thread_sizes = sizes;
  for (size_t bytes : korvane_search_sizes(sweep_top, korvane_mem_available()))
    thread_sizes.push_back(bytes);
  korvane_register_threads(on_threads, thread_sizes, g_pages);
  benchmark::Initialize(&argc, argv, help);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // A filter that matches nothing runs nothing, which Google Benchmark says
  // in one line on standard error: a failure, not a run.
  const size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  korvane_unmap(&g_sweep);
  korvane_release_threads();
  return ran > 0 ? 0 : 1;
}
