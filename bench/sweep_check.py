#!/usr/bin/env python3
"""Runs sweep.py --quick and checks what it wrote, judging no figure: the
JSON holds every kernel korvane runs here at every size asked for, and the
picture is a PNG of the expected size that shows every kernel's line.

usage: sweep_check.py BIN OUT
"""
import json
import os
import re
import struct
import subprocess
import sys

import sweep

# What --quick must give, written here rather than asked of the script.
QUICK_SIZES = [16384, 262144, 4194304]
FIGURE_PIXELS = (900, 540)
# A line across the quick sizes covers well over a thousand pixels of its
# colour inside the plot area; one marker covers a few dozen, and the
# legend lies outside the area.
LINE_PIXELS = 300


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def plot_area(pixels):
    """The frame of the axes, as (top, bottom, left, right) pixel indices:
    the rows and columns that are dark over more than half the figure."""
    import numpy
    dark = (pixels < 0.15).all(axis=2)
    height, width = dark.shape
    rows = numpy.flatnonzero(dark.sum(axis=1) > width / 2)
    cols = numpy.flatnonzero(dark.sum(axis=0) > height / 2)
    if len(rows) < 2 or len(cols) < 2:
        fail("sweep.png has no frame around its plot area")
    return rows[0], rows[-1], cols[0], cols[-1]


def main():
    bin_dir, out = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    run = subprocess.run([sys.executable, os.path.join(here, "sweep.py"),
                          out, "--quick", "--bin", bin_dir],
                         capture_output=True, text=True)
    print(run.stdout + run.stderr)
    if run.returncode != 0:
        fail(f"sweep.py --quick: exit status {run.returncode}")

    detect = subprocess.run([os.path.join(bin_dir, "korvane_detect")],
                            capture_output=True, text=True, check=True).stdout
    kernels = re.search(r"^korvane runs: (.*)$", detect, re.M).group(1).split()
    with open(os.path.join(out, "sweep.json")) as f:
        names = [b["name"] for b in json.load(f)["benchmarks"]]
    wanted = [f"{k}/{s}" for k in kernels for s in QUICK_SIZES]
    if sorted(names) != sorted(wanted):
        fail(f"the JSON holds {sorted(names)}, expected {sorted(wanted)}")
    print(f"sweep.json: {len(kernels)} kernels x {len(QUICK_SIZES)} sizes")

    png = os.path.join(out, "sweep.png")
    with open(png, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        fail("sweep.png is not a PNG")
    size = struct.unpack(">II", head[16:24])
    if size != FIGURE_PIXELS:
        fail(f"sweep.png is {size[0]} x {size[1]}, expected "
             f"{FIGURE_PIXELS[0]} x {FIGURE_PIXELS[1]}")
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.image
    pixels = matplotlib.image.imread(png)[:, :, :3]
    top, bottom, left, right = plot_area(pixels)
    inside = pixels[top + 2:bottom - 1, left + 2:right - 1]
    for kernel in kernels:
        rgb = matplotlib.colors.to_rgb(sweep.color_of(kernel, kernels))
        near = int((abs(inside - rgb) < 2 / 255).all(axis=2).sum())
        print(f"  {kernel}: {near} pixels of its colour in the plot area")
        if near < LINE_PIXELS:
            fail(f"sweep.png shows no line of {kernel} ({near} pixels)")
    print(f"sweep.png: a {size[0]} x {size[1]} PNG with a line per kernel")
    return 0


if __name__ == "__main__":
    sys.exit(main())
