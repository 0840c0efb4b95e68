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


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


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
    cpu = min(os.sched_getaffinity(0))
    sizes = sweep.quick_sizes(
        sweep.caches(cpu), sweep.sweep_sizes(os.path.join(bin_dir,
                                                          "korvane_bench")))

    with open(os.path.join(out, "sweep.json")) as f:
        names = [b["name"] for b in json.load(f)["benchmarks"]]
    wanted = [f"{k}/{s}" for k in kernels for s in sizes]
    if sorted(names) != sorted(wanted):
        fail(f"the JSON holds {sorted(names)}, expected {sorted(wanted)}")
    print(f"sweep.json: {len(kernels)} kernels x {len(sizes)} sizes")

    png = os.path.join(out, "sweep.png")
    with open(png, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        fail("sweep.png is not a PNG")
    size = struct.unpack(">II", head[16:24])
    if size != sweep.FIGURE_PIXELS:
        fail(f"sweep.png is {size[0]} x {size[1]}, expected "
             f"{sweep.FIGURE_PIXELS[0]} x {sweep.FIGURE_PIXELS[1]}")
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.image
    pixels = matplotlib.image.imread(png)[:, :, :3]
    for kernel in kernels:
        rgb = matplotlib.colors.to_rgb(sweep.COLORS[kernel])
        near = (abs(pixels - rgb) < 2 / 255).all(axis=2).sum()
        if near < 50:
            fail(f"sweep.png shows no line of {kernel} ({near} pixels)")
    print(f"sweep.png: a {size[0]} x {size[1]} PNG with a line per kernel")
    return 0


if __name__ == "__main__":
    sys.exit(main())
