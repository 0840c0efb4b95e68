#!/usr/bin/env python3
"""Checks what korvane_bench's threads report when something else gets in
their way, from real runs of a 2-thread benchmark:

- with busy loops on the second thread's CPU, that thread takes two to
  three times as long as the first: the rate over the wall time,
  wall_bytes_per_second, lies well below Google Benchmark's
  bytes_per_second, which divides by the mean of the threads' times (at
  most 0.95 of it);
- a worker thread moved to another CPU from outside while it sums (once it
  has pinned itself: its Cpus_allowed_list is one CPU) is caught after its
  loop: the benchmark reports error_occurred, "... after its loop".

Both need two CPUs: where fewer are allowed the check is skipped (exit 77).

usage: threads_load_check.py BIN WORK
"""
import json
import os
import subprocess
import sys
import time

from checks import SKIPPED, fail

POINT = "korvane_base/65536/real_time/threads:2"
WALL_SHARE = 0.95
# A worker pinned this long is inside its loop, well past its first check.
SETTLED = 0.3


def bench_command(bench, out, *args):
    return [
        bench,
        f"--benchmark_filter=^{POINT}$",
        f"--benchmark_out={out}",
        "--benchmark_out_format=json",
        *args,
    ]


def records(path):
    with open(path) as f:
        return [r for r in json.load(f)["benchmarks"] if r["name"] == POINT]


def check_busy(bench, work, allowed):
    # Two, so that thread 1 gets a third of its CPU, far from a half that
    # the scheduler could round up.
    busy = [
        subprocess.Popen(
            [sys.executable, "-c", "while True: pass"],
            preexec_fn=lambda: os.sched_setaffinity(0, [allowed[1]]),
        )
        for _ in range(2)
    ]
    out = os.path.join(work, "busy.json")
    try:
        # Spinning before the benchmark starts, not still starting up.
        while min(cpu_seconds(b.pid) for b in busy) < 0.2:
            time.sleep(0.05)
        run = subprocess.run(
            bench_command(
                bench,
                out,
                "--benchmark_min_time=0.2",
                "--benchmark_repetitions=5",
            ),
            capture_output=True,
            text=True,
        )
    finally:
        for b in busy:
            b.kill()
            b.wait()
    if run.returncode != 0:
        fail(f"korvane_bench: exit status {run.returncode}: {run.stderr}")
    shares = []
    for r in records(out):
        if r.get("run_type") != "iteration":
            continue
        if r.get("error_occurred"):
            fail(f"{POINT} beside busy loops: {r.get('error_message')}")
        shares.append(r["wall_bytes_per_second"] / r["bytes_per_second"])
    shares.sort()
    print(
        f"busy loops on CPU {allowed[1]}: wall_bytes_per_second over "
        f"bytes_per_second {', '.join(f'{s:.3f}' for s in shares)}"
    )
    if not shares or shares[len(shares) // 2] > WALL_SHARE:
        fail(
            f"beside busy loops on thread 1's CPU, the wall rate is "
            f"{shares} of Google Benchmark's: a lagging thread is not seen"
        )


def cpu_seconds(pid):
    """The CPU time process pid has had so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def single_cpu(pid, tid):
    """The one CPU thread tid may run on, or None."""
    try:
        with open(f"/proc/{pid}/task/{tid}/status") as f:
            for line in f:
                if line.startswith("Cpus_allowed_list:"):
                    cpus = line.split(":", 1)[1].strip()
                    return int(cpus) if cpus.isdigit() else None
    except OSError:
        return None
    return None


def check_moved(bench, work, allowed):
    out = os.path.join(work, "moved.json")
    process = subprocess.Popen(
        bench_command(bench, out, "--benchmark_min_time=3"),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    pinned_since, moved = {}, {}
    deadline = time.monotonic() + 120
    while process.poll() is None:
        if time.monotonic() > deadline:
            process.kill()
            process.wait()
            fail(f"{POINT} with --benchmark_min_time=3 ran over two minutes")
        try:
            tids = [int(t) for t in os.listdir(f"/proc/{process.pid}/task")]
        except OSError:
            break
        now = time.monotonic()
        for tid in tids:
            cpu = single_cpu(process.pid, tid)
            if tid == process.pid or tid in moved or cpu is None:
                continue
            pinned_since.setdefault(tid, now)
            if now - pinned_since[tid] >= SETTLED:
                to = next(c for c in allowed if c != cpu)
                try:
                    os.sched_setaffinity(tid, [to])
                except OSError:
                    continue
                moved[tid] = (cpu, to)
        time.sleep(0.02)
    process.wait()
    if not moved:
        fail(f"no worker thread of {POINT} was seen pinned to one CPU")
    found = records(out)
    messages = [r.get("error_message", "") for r in found if r.get("error_occurred")]
    print(
        f"moved worker threads {moved} (from CPU, to CPU); "
        f"{POINT} reports {messages}"
    )
    if not any("after its loop" in m for m in messages):
        fail(f"{POINT}, its worker moved during its loop, reports no error after it")


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 2:
        print(
            f"SKIP: this process may run on one CPU only ({allowed}); two threads need two"
        )
        return SKIPPED
    bench = os.path.join(bin_dir, "korvane_bench")
    check_busy(bench, work, allowed)
    check_moved(bench, work, allowed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
