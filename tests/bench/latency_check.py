#!/usr/bin/env python3
"""Holds each latency benchmark of korvane_bench against the kernel made of
one chain of the same add, timed in the same run on the same CPU: a chain
of 16 KiB of loads waits for the adder as the chain in registers does, so
the two must count about the same cycles per add.

  limit/add_latency/sse     against sse_acc/1
  limit/add_latency/avx     against avx_acc/1
  limit/add_latency/scalar  against korvane_base

The latency benchmark's cycles_per_add (its lowest over a few repetitions)
must lie within 25 % of the kernel's cycles per add, lanes over
floats_per_cycle (at its highest). Only the pairs this processor runs are
held. Where the core's clock cannot be measured (no core_mhz, as under an
emulator) there are no cycles to compare: the check says so and is skipped
(exit 77).

usage: latency_check.py BIN WORK
"""
import json
import os
import re
import subprocess
import sys

from checks import SKIPPED, fail

PAIRS = {
    "limit/add_latency/sse": "sse_acc/1",
    "limit/add_latency/avx": "avx_acc/1",
    "limit/add_latency/scalar": "korvane_base",
}
AGREEMENT = 0.25
REPETITIONS = 3


def pinned(cpu):
    return lambda: os.sched_setaffinity(0, [cpu])


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    bench = os.path.join(bin_dir, "korvane_bench")
    names = sorted(set(PAIRS) | set(PAIRS.values()))
    pattern = "^(" + "|".join(map(re.escape, names)) + ")$"
    listed = subprocess.run(
        [bench, "--benchmark_list_tests=true", f"--benchmark_filter={pattern}"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()
    pairs = {lat: one for lat, one in PAIRS.items() if lat in listed}
    for lat, one in pairs.items():
        if one not in listed:
            fail(f"korvane_bench lists {lat} but not {one}")
    if "limit/add_latency/scalar" not in pairs:
        fail("korvane_bench lists no limit/add_latency/scalar")
    # One CPU for both sides of every pair, the last this process may use.
    cpu = sorted(os.sched_getaffinity(0))[-1]
    out = os.path.join(work, "latency.json")
    run = subprocess.run(
        [
            bench,
            f"--benchmark_filter={pattern}",
            f"--benchmark_repetitions={REPETITIONS}",
            "--benchmark_min_time=0.1",
            f"--benchmark_out={out}",
            "--benchmark_out_format=json",
        ],
        capture_output=True,
        text=True,
        preexec_fn=pinned(cpu),
    )
    if run.returncode != 0:
        fail(f"korvane_bench: exit status {run.returncode}: {run.stderr}")
    with open(out) as f:
        records = [
            r for r in json.load(f)["benchmarks"] if r.get("run_type") == "iteration"
        ]
    for r in records:
        if r.get("error_occurred"):
            fail(f"{r['name']}: {r.get('error_message')}")
    clocked = {}
    for r in records:
        if "core_mhz" in r:
            clocked.setdefault(r["name"], []).append(r)
    unclocked = [n for n in listed if n not in clocked]
    if unclocked:
        print(
            f"SKIP: the core's clock cannot be measured here: no core_mhz "
            f"for {', '.join(unclocked)} in {REPETITIONS} repetitions"
        )
        return SKIPPED

    for lat, one in sorted(pairs.items()):
        latency = min(r["cycles_per_add"] for r in clocked[lat])
        best = max(clocked[one], key=lambda r: r["floats_per_cycle"])
        chain = best["lanes"] / best["floats_per_cycle"]
        print(
            f"CPU {cpu}: {lat} {latency:.2f} cycles per add, {one} "
            f"{chain:.2f} ({best['lanes']:.0f} lanes at "
            f"{best['floats_per_cycle']:.3f} floats per cycle)"
        )
        if abs(latency / chain - 1) > AGREEMENT:
            fail(
                f"{lat} counts {latency:.2f} cycles per add, {one} "
                f"{chain:.2f}: more than {AGREEMENT:.0%} apart"
            )
    print(f"every latency within {AGREEMENT:.0%} of its one-chain kernel")
    return 0


if __name__ == "__main__":
    sys.exit(main())
