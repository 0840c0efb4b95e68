#!/usr/bin/env python3
"""Runs korvane_sweep --quick and checks what it wrote, judging no figure: the
JSON holds every kernel korvane runs here at every size asked for (and
korvane_bench's 512-bit sums where the processor has AVX-512), and the
picture is a PNG of the expected size that shows every kernel's line.

usage: sweep_check.py BIN OUT
"""
import json
import os
import sys

from checks import avx512_here, colour_pixels, fail, frames, kernels_here, read_png
from checks import run_tool
from korvane_tools.show.style import color_of

# What --quick must give, written here rather than asked of the script.
QUICK_SIZES = [16384, 262144, 4194304]
FIGURE_PIXELS = (1100, 620)
# Beside korvane's kernels, where the processor has AVX-512.
AVX512 = ["avx512_acc/1", "avx512_acc/4"]
# A line across the quick sizes covers well over a thousand pixels of its
# colour inside the plot area; one marker covers a few dozen, and the
# legend lies outside the area.
LINE_PIXELS = 300


def main():
    bin_dir, out = sys.argv[1], sys.argv[2]
    run_tool("sweep", out, "--quick", "--bin", bin_dir)
    kernels = kernels_here(bin_dir) + (AVX512 if avx512_here(bin_dir) else [])
    with open(os.path.join(out, "sweep.json")) as f:
        data = json.load(f)
    got = sorted(f"{k}/{s}" for k, sizes in data["points"].items() for s in sizes)
    wanted = sorted(f"{k}/{s}" for k in kernels for s in QUICK_SIZES)
    if got != wanted:
        fail(f"the JSON holds points {got}, expected {wanted}")
    passes = sorted(b["name"] for b in data["benchmarks"])
    if passes != sorted(wanted * 3):
        fail(f"the JSON holds the runs {passes}, expected three passes of {wanted}")
    for kernel, sizes in data["points"].items():
        for size, point in sizes.items():
            if not point["min"] <= point["median"] <= point["max"]:
                fail(f"{kernel}/{size}: median {point['median']} outside its range")
    print(f"sweep.json: {len(kernels)} kernels x {len(QUICK_SIZES)} sizes, 3 passes")

    pixels = read_png(os.path.join(out, "sweep.png"), FIGURE_PIXELS)
    frame = frames(pixels, 1)[0]
    for kernel in kernels:
        near = colour_pixels(pixels, frame, color_of(kernel, kernels))
        print(f"  {kernel}: {near} pixels of its colour in the plot area")
        if near < LINE_PIXELS:
            fail(f"sweep.png shows no line of {kernel} ({near} pixels)")
    print(
        f"sweep.png: a {FIGURE_PIXELS[0]} x {FIGURE_PIXELS[1]} PNG with a "
        "line per kernel"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
