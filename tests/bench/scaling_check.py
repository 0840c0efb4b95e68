#!/usr/bin/env python3
"""Runs korvane_sweep --scaling OUT --quick (korvane_scaling's run, handed
over) and checks what it wrote, judging no
figure: the JSON holds every kernel korvane runs here at both thread
counts of a quick run (1 and every allowed CPU) in both sets, and the
picture is a PNG of the expected size whose two panels each show every
kernel's line. Where only one CPU is allowed there is no line to draw
between two counts: skipped (exit 77).

usage: scaling_check.py BIN OUT
"""
import json
import math
import os
import sys

from checks import SKIPPED, avx512_here, colour_pixels, fail, frames, kernels_here
from checks import read_png, run_tool
from korvane_tools.show.style import color_of

FIGURE_PIXELS = (1100, 640)
AVX512 = ["avx512_acc/1", "avx512_acc/4"]
SETS = ("L2", "memory")
# A line from one thread to every CPU crosses its whole panel: several
# hundred pixels of its colour; its two markers cover a few dozen, and the
# legend lies below the panels.
LINE_PIXELS = 250
# Where two kernels reach one rate (on a processor whose L2 feeds the AVX
# and the AVX-512 kernels alike), the line drawn later covers the other:
# within this share of a panel's height at every count the earlier one may
# not show there.
COVERED = 0.02


def main():
    bin_dir, out = sys.argv[1], sys.argv[2]
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 2:
        print(
            f"SKIP: this process may run on one CPU only ({allowed}): a "
            "quick scaling run has one thread count, no line to draw"
        )
        return SKIPPED
    counts = [1, len(allowed)]
    run_tool("sweep", "--scaling", out, "--quick", "--bin", bin_dir)
    kernels = kernels_here(bin_dir) + (AVX512 if avx512_here(bin_dir) else [])
    with open(os.path.join(out, "scaling.json")) as f:
        result = json.load(f)
    if result["counts"] != counts or result["cpus"] != allowed:
        fail(
            f"the JSON holds counts {result['counts']} on CPUs "
            f"{result['cpus']}, expected {counts} on {allowed}"
        )
    for which in SETS:
        rates = result["bytes_per_second"][which]
        if list(rates) != kernels:
            fail(f"the {which} set holds {list(rates)}, expected {kernels}")
        for kernel in kernels:
            got = sorted(
                int(n)
                for n, r in rates[kernel].items()
                if 0 < r["min"] <= r["median"] <= r["max"]
            )
            if got != counts:
                fail(
                    f"{kernel} in the {which} set has rates at {got}, "
                    f"expected {counts}"
                )
    print(
        f"scaling.json: {len(kernels)} kernels x {len(counts)} thread "
        f"counts x {len(SETS)} sets"
    )

    pixels = read_png(os.path.join(out, "scaling.png"), FIGURE_PIXELS)
    # In memory the kernels that memory bounds run at one rate, and a line
    # drawn later can hide one drawn before: each kernel's line must show in
    # full in at least one panel (in the L2 set the rates lie apart).
    shown = {kernel: [] for kernel in kernels}
    for which, frame in zip(SETS, frames(pixels, len(SETS))):
        for kernel in kernels:
            near = colour_pixels(pixels, frame, color_of(kernel, kernels))
            print(f"  {which}: {kernel}: {near} pixels of its colour")
            shown[kernel].append(near)
    for kernel, per_panel in shown.items():
        hidden = [
            under
            for which, near in zip(SETS, per_panel)
            if near < LINE_PIXELS
            for under in [covered_by(result, which, kernels, kernel)]
        ]
        if max(per_panel) < LINE_PIXELS and not all(hidden):
            fail(f"no panel shows a line of {kernel} ({per_panel} pixels)")
        for which, under in zip(SETS, hidden):
            if under:
                print(f"  {kernel} lies under {under} in the {which} set")
    print(
        f"scaling.png: a {FIGURE_PIXELS[0]} x {FIGURE_PIXELS[1]} PNG, two "
        "panels with a line per kernel"
    )
    return 0


def covered_by(result, which, kernels, kernel):
    """The kernel drawn after kernel whose line lies on kernel's at every
    count in this set's panel (GB/s on a log scale in L2, linear from 0 in
    memory), or None."""
    rates = result["bytes_per_second"][which]
    medians = {
        k: [rates[k][n]["median"] for n in sorted(rates[k], key=int)] for k in kernels
    }
    everything = [r for rs in medians.values() for r in rs]
    if which == "L2":
        span = math.log(max(everything) / min(everything)) or 1

        def apart(a, b):
            return abs(math.log(a / b)) / span

    else:

        def apart(a, b):
            return abs(a - b) / max(everything)

    later = kernels[kernels.index(kernel) + 1 :]
    for other in later:
        pairs = zip(medians[kernel], medians[other])
        if all(apart(a, b) < COVERED for a, b in pairs):
            return other
    return None


if __name__ == "__main__":
    sys.exit(main())
