// The multi-thread benchmarks of korvane_bench. Google Benchmark starts the
// threads and times them together; each thread pins itself, makes its own
// slice and sums it.
#include "threads.h"

#include "cycle_counters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

namespace {

// Taken once at the start, before any thread is pinned: a pinned thread's
// own mask would name only its CPU.
cpu_set_t g_mask;
std::vector<int> g_cpus;

// Each thread's slice, kept across Google Benchmark's repeated runs of one
// benchmark (and across kernels at the same size), so that a large set is
// filled once, not every run. Only thread `index` touches slot `index`,
// and thread `index` always runs on g_cpus[index].
struct slot {
  int cpu;
  korvane_slice slice;
  float *data;
};
std::vector<slot> g_slots;

// When each thread reached its loop. Google Benchmark's real time is the
// mean of the threads' own times, which is less than the wall time when
// one thread takes longer; but its threads leave the loop together, when
// the last is done, and start it together, when the last has arrived. So
// thread 0 gets the wall time from outside the loop: from the last of
// these to its own end.
std::vector<std::chrono::steady_clock::time_point> g_ready;

// The CPU each thread was found on after its loop, for the label: the
// threads that finish last write it whole.
std::mutex g_seen_lock;
std::vector<int> g_seen;

std::string cpus_label(const std::vector<int> &seen) {
  std::string label = "cpus";
  for (size_t i = 0; i < seen.size(); ++i)
    label += (i ? "," : " ") + (seen[i] < 0 ? "?" : std::to_string(seen[i]));
  return label;
}

std::string wrong_cpu(int index, int cpu, int want, const char *when) {
  return "thread " + std::to_string(index) + " on CPU " + std::to_string(cpu) +
         ", not CPU " + std::to_string(want) + ", " + when + " its loop";
}

// Thread 0 is the program's own: it must not stay pinned for what runs
// next.
void unpin() { sched_setaffinity(0, sizeof g_mask, &g_mask); }

void threads(benchmark::State &state, korvane_kernel kernel) {
  const int index = state.thread_index(), count = state.threads();
  const int want = g_cpus[size_t(index)];
  const korvane_slice slice = korvane_thread_slice(
      size_t(state.range(0)) / sizeof(float), count, index);
  if (index == 0) {
    // Before the start of the timed loop, which no other thread passes
    // before this one reaches it.
    const std::lock_guard<std::mutex> hold(g_seen_lock);
    g_seen.assign(size_t(count), -1);
  }
  cpu_set_t mine;
  CPU_ZERO(&mine);
  CPU_SET(want, &mine);
  if (sched_setaffinity(0, sizeof mine, &mine) != 0) {
    state.SkipWithError(("cannot pin thread " + std::to_string(index) +
                         " to CPU " + std::to_string(want))
                            .c_str());
    unpin();
    return;
  }
  slot &own = g_slots[size_t(index)];
  if (!own.data || own.cpu != want || own.slice.first != slice.first ||
      own.slice.count != slice.count) {
    free(own.data);
    own = {want, slice, korvane_thread_buffer(slice)};
  }
  if (!own.data) {
    state.SkipWithError(("cannot allocate " +
                         std::to_string(slice.count * sizeof(float)) +
                         " bytes for thread " + std::to_string(index))
                            .c_str());
    unpin();
    return;
  }
  const int before = sched_getcpu();
  if (before != want) {
    state.SkipWithError(wrong_cpu(index, before, want, "before").c_str());
    unpin();
    return;
  }
  const float *data = own.data;
  const size_t floats = slice.count;
  // This thread's own core, after pinning, outside the timed loop.
  const double before_hz = korvane_core_hz();
  g_ready[size_t(index)] = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel);
    benchmark::DoNotOptimize(kernel(data, floats));
  }
  if (index == 0 && state.iterations() > 0) {
    const std::chrono::duration<double> wall =
        std::chrono::steady_clock::now() -
        *std::max_element(g_ready.begin(), g_ready.begin() + count);
    // Set by one thread only, so Google Benchmark's sum over the threads
    // is this figure.
    state.counters["wall_bytes_per_second"] =
        double(state.range(0)) * double(state.iterations()) / wall.count();
  }
  const int after = sched_getcpu();
  if (after != want)
    state.SkipWithError(wrong_cpu(index, after, want, "after").c_str());
  // Google Benchmark adds these up over the threads: the whole set's rate.
  const int64_t runs = int64_t(state.iterations());
  state.SetBytesProcessed(runs * int64_t(floats * sizeof(float)));
  state.SetItemsProcessed(runs * int64_t(floats));
  korvane_cycle_counters(state, before_hz, double(runs) * double(floats));
  {
    const std::lock_guard<std::mutex> hold(g_seen_lock);
    g_seen[size_t(index)] = after;
    state.SetLabel(cpus_label(g_seen));
  }
  unpin();
}

} // namespace

void korvane_register_threads(const std::vector<korvane_kernel_entry> &kernels,
                              const std::vector<size_t> &sizes) {
  CPU_ZERO(&g_mask);
  if (sched_getaffinity(0, sizeof g_mask, &g_mask) != 0)
    return;
  g_cpus = korvane_allowed_cpus();
  g_slots.assign(g_cpus.size(), slot{-1, {0, 0}, nullptr});
  g_ready.resize(g_cpus.size());
  // Thread count and size outside, kernel inside: the kernels at one point
  // run one after another on the same slices.
  for (int n : korvane_thread_counts(int(g_cpus.size())))
    for (size_t bytes : korvane_thread_sizes(sizes, n))
      for (const korvane_kernel_entry &k : kernels)
        benchmark::RegisterBenchmark(k.name, threads, k.kernel)
            ->Arg(int64_t(bytes))
            ->Threads(n)
            ->UseRealTime();
}
