#!/usr/bin/env python3
"""Checks the pages korvane_bench asks for, from real short runs:

- KORVANE_BENCH_PAGES unset, "huge" or "system" names itself in Google
  Benchmark's context as pages, beside the system's transparent_hugepage
  setting as /sys gives it;
- every sweep, ladder-sweep and thread benchmark carries huge_pages, a
  share from 0 to 1, and no 16 KiB benchmark or limit does; where the
  system gives huge pages only to who asks ("madvise") or to nobody
  ("never"), "system" gets none; where huge pages are asked and the
  sweep's buffer got them, a thread's slice of 4 MiB has them too;
- any other value is refused in one line on standard error, exit status 1,
  before anything runs.

usage: pages_check.py BIN WORK
"""
import json
import os
import re
import subprocess
import sys

from checks import fail

# One of each kind: a sweep point, a ladder-sweep point, a thread point
# whose slice spans huge pages, and two that carry no buffer of their own.
CARRY = [
    "korvane_base/4096",
    "sse_acc/1/4096",
    "korvane_base/4194304/real_time/threads:1",
]
NONE = ["korvane_base", "limit/add_latency/scalar"]


def setting():
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            found = re.search(r"\[(\w+)\]", f.read())
    except OSError:
        return "unknown"
    return found.group(1) if found else "unknown"


def run(bench, value, *args):
    env = dict(os.environ)
    env.pop("KORVANE_BENCH_PAGES", None)
    if value is not None:
        env["KORVANE_BENCH_PAGES"] = value
    return subprocess.run(
        [bench, *args], capture_output=True, text=True, env=env, check=False
    )


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    bench = os.path.join(bin_dir, "korvane_bench")
    thp = setting()
    pattern = "^(" + "|".join(map(re.escape, CARRY + NONE)) + ")$"
    for value in (None, "huge", "system"):
        asked = value or "huge"
        out = os.path.join(work, f"pages-{value}.json")
        done = run(
            bench,
            value,
            f"--benchmark_filter={pattern}",
            "--benchmark_min_time=0.01",
            f"--benchmark_out={out}",
            "--benchmark_out_format=json",
        )
        if done.returncode != 0:
            fail(f"KORVANE_BENCH_PAGES={value}: exit status {done.returncode}")
        with open(out) as f:
            data = json.load(f)
        context = data["context"]
        if (context.get("pages"), context.get("transparent_hugepage")) != (asked, thp):
            fail(
                f"KORVANE_BENCH_PAGES={value}: the context says pages "
                f"{context.get('pages')}, transparent_hugepage "
                f"{context.get('transparent_hugepage')}; expected {asked}, {thp}"
            )
        records = {r["name"]: r for r in data["benchmarks"]}
        if sorted(records) != sorted(CARRY + NONE):
            fail(f"KORVANE_BENCH_PAGES={value} ran {sorted(records)}")
        for name in CARRY:
            share = records[name].get("huge_pages")
            if share is None or not 0 <= share <= 1:
                fail(f"KORVANE_BENCH_PAGES={value}: {name} huge_pages {share}")
            if asked == "system" and thp in ("madvise", "never") and share != 0:
                fail(f"{name}: huge_pages {share} though none were asked for")
            print(f"pages {asked}, THP {thp}: {name} huge_pages {share:.3f}")
        for name in NONE:
            if "huge_pages" in records[name]:
                fail(f"{name} has no buffer of its own, but carries huge_pages")
        # The sweep's buffer and a thread's slice ask for huge pages alike
        # and are read back alike once filled: where the system gave the one
        # huge pages, the other has them too (read before its first touch,
        # a slice would say none).
        sweep, slice_ = (records[n]["huge_pages"] for n in (CARRY[0], CARRY[2]))
        if asked == "huge" and sweep > 0.5 and slice_ < 0.5:
            fail(
                f"{CARRY[2]}: huge_pages {slice_:.3f}, though the sweep's buffer had "
                f"{sweep:.3f} of its own in huge pages"
            )

    for value in ("", "Huge", "never"):
        done = run(bench, value, "--benchmark_list_tests")
        lines = done.stderr.splitlines()
        if (
            done.returncode != 1
            or done.stdout
            or len(lines) != 1
            or "KORVANE_BENCH_PAGES" not in lines[0]
        ):
            fail(
                f"KORVANE_BENCH_PAGES={value!r}: exit status {done.returncode}, "
                f"{len(done.stdout)} bytes on standard output, standard error "
                f"{lines}"
            )
        print(f"KORVANE_BENCH_PAGES={value!r} refused: {lines[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
