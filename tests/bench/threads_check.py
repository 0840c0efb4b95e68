#!/usr/bin/env python3
"""Checks the CPUs of korvane_bench's threads and the thread counts a user
can give, from real short runs, judging no figure:

- a 2-thread benchmark, run unrestricted and restricted with taskset to
  two chosen CPUs, reports no error and a rate over its wall time, and
  says that thread i ran on the i-th CPU it was given, before and after
  its loop, and on no other;
- restricted to one CPU, korvane_bench registers no benchmark of two
  threads;
- korvane_sweep --threads 2 --quick runs and draws the 2-thread benchmarks;
- korvane_sweep --threads above the allowed CPUs, 0 or no number says so in
  one line naming what was asked and how many CPUs are allowed, and exits
  2 before anything runs.

Where only one CPU is allowed, the 2-thread runs are skipped (exit 77).

usage: threads_check.py BIN WORK
"""
import json
import os
import shutil
import subprocess
import sys

from checks import SKIPPED, avx512_here, fail, kernels_here, run_tool

# What --quick must give, written here rather than asked of the script.
QUICK_SIZES = [16384, 262144, 4194304]
# Small enough to be quick, large enough for two slices of 4 KiB or more.
POINT = "korvane_base/65536/real_time/threads:2"


def restricted(cpus):
    return lambda: os.sched_setaffinity(0, cpus)


def run_point(bench, cpus):
    """The point's JSON record and korvane_bench's standard error, with
    korvane_bench restricted to cpus."""
    run = subprocess.run(
        [
            bench,
            f"--benchmark_filter=^{POINT}$",
            "--benchmark_min_time=0.001",
            "--benchmark_format=json",
        ],
        capture_output=True,
        text=True,
        preexec_fn=restricted(cpus),
    )
    if run.returncode != 0:
        fail(
            f"korvane_bench on CPUs {cpus}: exit status {run.returncode}: "
            f"{run.stderr}"
        )
    records = json.loads(run.stdout)["benchmarks"]
    if [r["name"] for r in records] != [POINT]:
        fail(
            f"korvane_bench on CPUs {cpus} ran "
            f"{[r['name'] for r in records]}, not {POINT}"
        )
    return records[0], run.stderr


def check_cpus(bench, allowed):
    # The first two, as an unrestricted run takes them, and the last two,
    # given in reverse: thread 0 takes the lower.
    for given in (allowed, [allowed[-1], allowed[-2]]):
        want = sorted(given)[:2]
        record, err = run_point(bench, given)
        if record.get("error_occurred"):
            fail(f"on CPUs {given}: {record.get('error_message')}")
        # Each thread's core clock, or a word that it could not be had.
        if "core_mhz" in record:
            if not record.get("floats_per_cycle", 0) > 0:
                fail(f"on CPUs {given}: core_mhz without floats_per_cycle")
        elif "the core's clock cannot be measured" not in err:
            fail(f"on CPUs {given}: no core_mhz, and nothing said why")
        if not record.get("wall_bytes_per_second", 0) > 0:
            fail(f"on CPUs {given}: no wall_bytes_per_second")
        label = record.get("label", "")
        expected = "cpus " + ",".join(map(str, want))
        print(f"given CPUs {given}: {POINT} reports '{label}'")
        if label != expected:
            fail(
                f"given CPUs {given}, the threads report '{label}', "
                f"not '{expected}'"
            )
    one = [allowed[-1]]
    names = subprocess.run(
        [bench, "--benchmark_list_tests=true", "--benchmark_filter=/threads:"],
        capture_output=True,
        text=True,
        check=True,
        preexec_fn=restricted(one),
    ).stdout.split()
    counts = sorted({n.rsplit(":", 1)[1] for n in names})
    print(f"given CPU {one}: thread counts registered {counts}")
    if counts != ["1"]:
        fail(f"given one CPU, korvane_bench registers thread counts {counts}")


def check_errors(bin_dir, work, allowed):
    p = len(allowed)
    # what is asked | the CPUs the process may run on
    cases = [
        (str(p + 1), allowed),
        ("0", allowed),
        ("two", allowed),
        ("-1", allowed),
        ("2", allowed[:1]),
        ("all4", allowed),
    ]
    for asked, cpus in cases:
        out = os.path.join(work, f"out-{asked}")
        shutil.rmtree(out, ignore_errors=True)
        run = run_tool(
            "sweep",
            out,
            "--threads",
            asked,
            "--bin",
            bin_dir,
            expect=2,
            preexec_fn=restricted(cpus),
        )
        lines = run.stderr.splitlines()
        if len(lines) != 1:
            fail(f"--threads {asked}: {len(lines)} lines on standard error")
        for word in (f"--threads {asked}:", f" {len(cpus)} CPU"):
            if word not in lines[0]:
                fail(f"--threads {asked}: the line does not say '{word}'")
        if run.stdout or os.path.exists(out):
            fail(f"--threads {asked}: ran before stopping")


def check_sweep(bin_dir, work):
    """korvane_sweep --threads 2 --quick runs the 2-thread benchmarks only, every
    kernel at every quick size, and draws them."""
    out = os.path.join(work, "sweep-2")
    run_tool("sweep", out, "--threads", "2", "--quick", "--bin", bin_dir)
    # korvane_bench's 512-bit sums beside korvane's kernels, where they run.
    kernels = kernels_here(bin_dir) + (
        ["avx512_acc/1", "avx512_acc/4"] if avx512_here(bin_dir) else []
    )
    with open(os.path.join(out, "sweep.json")) as f:
        data = json.load(f)
    names = sorted(b["name"] for b in data["benchmarks"])
    wanted = (
        sorted(f"{k}/{s}/real_time/threads:2" for k in kernels for s in QUICK_SIZES) * 3
    )
    wanted.sort()
    if names != wanted:
        fail(f"korvane_sweep --threads 2 ran {names}, expected three passes of each")
    # The count of threads, not of the points it ran.
    if data["threads"] != 2 or "2 threads on CPUs" not in data["title"]:
        fail(
            f"korvane_sweep --threads 2 says {data['threads']} threads: {data['title']}"
        )
    with open(os.path.join(out, "sweep.png"), "rb") as f:
        if f.read(8) != b"\x89PNG\r\n\x1a\n":
            fail("korvane_sweep --threads 2 wrote no PNG")


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    allowed = sorted(os.sched_getaffinity(0))
    check_errors(bin_dir, work, allowed)
    if len(allowed) < 2:
        print(
            f"SKIP: this process may run on one CPU only ({allowed}); "
            "the threads' CPUs need two"
        )
        return SKIPPED
    check_cpus(os.path.join(bin_dir, "korvane_bench"), allowed)
    check_sweep(bin_dir, work)
    print("every thread on the CPU it was given; every wrong count refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
