#!/usr/bin/env python3
"""Checks the thread benchmarks of korvane_bench's memory search, the sizes
beyond the sweep's top, from its listing and real short runs:

- for every kernel (and every AVX-512 rung on threads) and every thread
  count the sizes beyond the top are
  top x 2, top x 4, ... in order, none above half of this machine's memory;
- a set that cannot be had (the address space held below it) is an error
  result that names its bytes, and korvane_bench goes on to the next
  benchmark and exits 0;
- the slices of one benchmark are gone before the next one's are made: one
  and two threads at the top size, run in random order, never hold more
  than one set at once (the peak resident size of the process).

The last needs two CPUs: where only one is allowed it is skipped, and the
check says so (exit 77) once the others have passed.

usage: memory_check.py BIN WORK
"""
import json
import os
import re
import resource
import subprocess
import sys

from checks import SKIPPED, fail

MIB = 1 << 20
# korvane's kernels and, where AVX-512 is usable, the rungs avx512_acc/1
# and avx512_acc/4, which take the same sizes.
THREADS = re.compile(r"^(korvane_\w+|avx512_acc/\d+)/(\d+)/real_time/threads:(\d+)$")


def listed(bench, pattern):
    return subprocess.run(
        [bench, "--benchmark_list_tests=true", f"--benchmark_filter={pattern}"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()


def mem_total():
    with open("/proc/meminfo") as f:
        return int(re.search(r"^MemTotal:\s+(\d+) kB", f.read(), re.M).group(1)) * 1024


def check_sizes(bench, top):
    sizes = {}
    for name in listed(bench, "/threads:"):
        kernel, size, threads = THREADS.match(name).groups()
        sizes.setdefault((kernel, int(threads)), []).append(int(size))
    beyond = None
    for key, found in sorted(sizes.items()):
        above = [s for s in found if s > top]
        want = [top << k for k in range(1, len(above) + 1)]
        if above != want:
            fail(f"{key[0]} on {key[1]} threads: sizes beyond {top}: {above}")
        if above and above[-1] > mem_total() // 2:
            fail(f"{key[0]} on {key[1]} threads: {above[-1]} bytes, above half")
        if beyond is not None and above != beyond:
            fail(f"{key}: search sizes {above}, others {beyond}")
        beyond = above
    print(
        f"{len(sizes)} kernels x thread counts, each with the sizes beyond "
        f"{top >> 20} MiB: {[s >> 20 for s in beyond]} MiB"
    )
    return max(s for found in sizes.values() for s in found)


def check_unallocatable(bench, work, largest):
    """With 128 MiB of address space, the largest set cannot be had, for
    either kernel that runs one after the other on it."""
    points = [
        f"{k}/{largest}/real_time/threads:1" for k in ("korvane_base", "korvane_sse")
    ]
    out = os.path.join(work, "unallocatable.json")

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (128 * MIB, 128 * MIB))

    run = subprocess.run(
        [
            bench,
            "--benchmark_filter=^(" + "|".join(map(re.escape, points)) + ")$",
            "--benchmark_min_time=0.001",
            f"--benchmark_out={out}",
            "--benchmark_out_format=json",
        ],
        capture_output=True,
        text=True,
        preexec_fn=limited,
    )
    if run.returncode != 0:
        fail(f"{points} in 128 MiB: exit status {run.returncode}: {run.stderr}")
    with open(out) as f:
        records = {r["name"]: r for r in json.load(f)["benchmarks"]}
    for point in points:
        record = records.get(point, {})
        message = record.get("error_message", "")
        if not record.get("error_occurred") or (
            f"cannot allocate {largest} bytes" not in message
        ):
            fail(f"{point} in 128 MiB: {record}")
        print(f"{point} in 128 MiB of address space: '{message}'")


def peak_rss(command, path):
    """Runs command, its standard output into path; its peak resident size
    in bytes."""
    with open(path, "w") as out:
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        fail(f"{command}: exit status {process.returncode}")
    return usage.ru_maxrss * 1024


def check_one_set(bench, work, top):
    names = [f"korvane_base/{top}/real_time/threads:{n}" for n in (1, 2)]
    base = peak_rss([bench, "--benchmark_list_tests"], os.path.join(work, "list"))
    # Six runs of each in random order: a run of one thread after one of two
    # comes in all but 1 of 924 orders.
    peak = peak_rss(
        [
            bench,
            "--benchmark_filter=^(" + "|".join(map(re.escape, names)) + ")$",
            "--benchmark_repetitions=6",
            "--benchmark_enable_random_interleaving=true",
            "--benchmark_min_time=0.001",
            "--benchmark_format=json",
        ],
        os.path.join(work, "one-set.json"),
    )
    print(
        f"one and two threads at {top >> 20} MiB, random order: peak "
        f"{peak >> 20} MiB, {base >> 20} MiB without a set"
    )
    if peak > base + top * 5 // 4:
        fail(f"a peak of {peak >> 20} MiB: more than one set of {top >> 20} MiB")


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    bench = os.path.join(bin_dir, "korvane_bench")
    top = max(int(n.split("/")[1]) for n in listed(bench, "^korvane_base/[0-9]+$"))
    largest = check_sizes(bench, top)
    check_unallocatable(bench, work, largest)
    if len(os.sched_getaffinity(0)) < 2:
        print("SKIP: one CPU allowed; one set at a time needs two threads")
        return SKIPPED
    check_one_set(bench, work, top)
    return 0


if __name__ == "__main__":
    sys.exit(main())
