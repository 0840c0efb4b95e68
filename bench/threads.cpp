// The multi-thread benchmarks of korvane_bench. Google Benchmark starts the
// threads and times them together; each thread pins itself, makes its own
// slice and sums it.
#include "threads.h"

#include "cycle_counters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

// Taken once at the start, before any thread is pinned: a pinned thread's
// own mask would name only its CPU.
cpu_set_t g_mask;
std::vector<int> g_cpus;

// Each thread's slice, kept across Google Benchmark's repeated runs of one
// benchmark (and across kernels at the same size), so that a large set is
// filled once, not every run. Between runs only release_unmatched touches
// them; in a run only thread `index` touches slot `index`, and thread
// `index` always runs on g_cpus[index].
struct slot {
  int cpu;
  korvane_slice slice;
  korvane_buffer buffer;
  size_t huge; // of its bytes, huge pages back this many, once filled
};
std::vector<slot> g_slots;
korvane_pages g_pages = KORVANE_PAGES_HUGE;

bool matches(const slot &s, int cpu, korvane_slice slice) {
  return s.buffer.data && s.cpu == cpu && s.slice.first == slice.first &&
         s.slice.count == slice.count;
}

void release(slot *s) {
  korvane_unmap(&s->buffer);
  s->huge = 0;
}

// Before each run's threads start: every slice the coming run cannot use
// as it is goes now, before any thread makes its own, so that the memory
// held at once is one set, not the last one and the next.
void release_unmatched(const benchmark::State &state) {
  const int count = state.threads();
  const size_t floats = size_t(state.range(0)) / sizeof(float);
  for (size_t i = 0; i < g_slots.size(); ++i)
    if (i >= size_t(count) ||
        !matches(g_slots[i], g_cpus[i],
                 korvane_thread_slice(floats, count, int(i))))
      release(&g_slots[i]);
}

// The CPU each thread was found on after its loop, for the label, which
// the last thread to finish writes.
std::vector<int> g_seen;

std::string cpus_label(const std::vector<int> &seen, int count) {
  std::string label = "cpus";
  for (size_t i = 0; i < size_t(count); ++i)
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

void threads(benchmark::State &state, korvane_kernel kernel,
             const std::string &name) {
  const int index = state.thread_index(), count = state.threads();
  const int want = g_cpus[size_t(index)];
  const korvane_slice slice = korvane_thread_slice(
      size_t(state.range(0)) / sizeof(float), count, index);
  // Before the start of the timed loop, which no other thread passes
  // before this one reaches it.
  if (index == 0)
    std::fill(g_seen.begin(), g_seen.begin() + count, -1);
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
  if (!matches(own, want, slice)) {
    release(&own);
    own = {want, slice, korvane_thread_buffer(slice, g_pages), 0};
    // This buffer is a mapping of its own: what the others hold, filled or
    // not, does not change what is read of it.
    if (own.buffer.data)
      own.huge = korvane_huge_bytes({korvane_range_of(own.buffer)});
  }
  if (!own.buffer.data) {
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
  const float *data = own.buffer.data;
  const size_t floats = slice.count;
  // This thread's own core, after pinning, outside the timed loop.
  korvane_clock_before(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel);
    benchmark::DoNotOptimize(kernel(data, floats));
  }
  const int after = sched_getcpu();
  if (after != want)
    state.SkipWithError(wrong_cpu(index, after, want, "after").c_str());
  g_seen[size_t(index)] = after;
  // Google Benchmark adds these up over the threads: the whole set's rate,
  // over the mean of the threads' times.
  const int64_t runs = int64_t(state.iterations());
  state.SetBytesProcessed(runs * int64_t(floats * sizeof(float)));
  state.SetItemsProcessed(runs * int64_t(floats));
  korvane_benchmark_clock clock;
  if (korvane_clock_after(state, name, double(runs) * double(floats), &clock)) {
    // The whole set over the time all threads took together: a thread that
    // lags holds up the set.
    if (clock.seconds > 0)
      state.counters["wall_bytes_per_second"] =
          double(state.range(0)) * double(runs) / clock.seconds;
    state.SetLabel(cpus_label(g_seen, count));
    size_t huge = 0, bytes = 0;
    for (size_t i = 0; i < size_t(count); ++i) {
      huge += g_slots[i].huge;
      bytes += g_slots[i].buffer.bytes;
    }
    if (bytes > 0)
      state.counters["huge_pages"] = double(huge) / double(bytes);
  }
  unpin();
}

} // namespace

void korvane_register_threads(const std::vector<korvane_kernel_entry> &kernels,
                              const std::vector<size_t> &sizes,
                              korvane_pages pages) {
  g_pages = pages;
  CPU_ZERO(&g_mask);
  if (sched_getaffinity(0, sizeof g_mask, &g_mask) != 0)
    return;
  g_cpus = korvane_allowed_cpus();
  g_slots.assign(g_cpus.size(), slot{-1, {0, 0}, {nullptr, 0, nullptr, 0}, 0});
  g_seen.assign(g_cpus.size(), -1);
  korvane_clock_reserve(g_cpus.size());
  // Thread count and size outside, kernel inside: the kernels at one point
  // run one after another on the same slices.
  for (int n : korvane_thread_counts(int(g_cpus.size())))
    for (size_t bytes : korvane_thread_sizes(sizes, n))
      for (const korvane_kernel_entry &k : kernels)
        benchmark::RegisterBenchmark(
            k.name, threads, k.kernel,
            std::string(k.name) + "/" + std::to_string(bytes) +
                "/real_time/threads:" + std::to_string(n))
            ->Arg(int64_t(bytes))
            ->Threads(n)
            ->UseRealTime()
            ->Setup(release_unmatched);
}

void korvane_release_threads() {
  for (slot &s : g_slots)
    release(&s);
}
