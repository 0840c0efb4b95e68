#!/usr/bin/env python3
"""Checks that the real likwid-bench takes a set of 2 GiB, the size from
which it refuses a size in bytes (it reads one as a 32-bit integer), as
korvane_tools gives it: one thread, one iteration of load_avx, and the
size it says it used covers the set and stays within one kB per byte
rounding and its spare room.

Skipped (exit 77), and said so, where likwid-bench is not installed or
the machine has too little memory available for the set.

usage: likwid_check.py
"""
import re
import shutil
import sys

from checks import SKIPPED, fail
from korvane_tools.measure import programs

SET = 2 << 30


def mem_available():
    with open("/proc/meminfo") as f:
        found = re.search(r"^MemAvailable:\s+(\d+) kB", f.read(), re.M)
    return int(found.group(1)) * 1024


def main():
    if shutil.which("likwid-bench") is None:
        print("skipped: likwid-bench is not installed")
        return SKIPPED
    if mem_available() < SET + (1 << 30):
        print(f"skipped: less than {SET + (1 << 30)} bytes of memory available")
        return SKIPPED
    given = programs.likwid_size(SET, 1)
    if given.endswith("B") and not given.endswith("kB"):
        fail(f"2 GiB given to likwid-bench in bytes: {given}")
    try:
        run = programs.likwid("load_avx", SET, 1, iterations=1)
    except programs.Failed as e:
        fail(f"likwid-bench -W S0:{given}:1 failed: {e}")
    print(
        f"likwid-bench summed {run.size} bytes given {given}: {run.rate / 1e9:.1f} GB/s"
    )
    if run.size < SET:
        fail(f"likwid-bench summed {run.size} bytes, less than the set of {SET}")
    if run.size > SET + programs.LIKWID_SPARE + 1000:
        fail(f"likwid-bench summed {run.size} bytes, far more than the set of {SET}")
    if not run.rate > 0:
        fail(f"likwid-bench gave no rate: {run.rate}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
