"""What the checks of quick runs share: running a command of korvane_tools
and korvane_detect (what it says korvane runs, and whether AVX-512 is
usable for korvane_bench), failing with one line, and of the pictures, a PNG of
the expected size, the framed plot areas in it, and how many pixels of a
colour lie inside one of them. A check judges pixels inside the plot areas
only, where a legend cannot add to them."""
import os
import re
import struct
import subprocess
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
SKIPPED = 77


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def run_tool(module, *args, expect=0, **kw):
    """Runs python3 -m korvane_tools.MODULE with args, prints what it said,
    and fails unless it exits with status expect (any, where expect is
    None)."""
    run = subprocess.run(
        [sys.executable, "-m", f"korvane_tools.{module}", *args],
        capture_output=True,
        text=True,
        **kw,
    )
    print(run.stdout + run.stderr)
    if expect is not None and run.returncode != expect:
        fail(f"{module} {' '.join(args)}: exit status {run.returncode}")
    return run


def detect_here(bin_dir):
    """korvane_detect's report on this machine."""
    return subprocess.run(
        [os.path.join(bin_dir, "korvane_detect")],
        capture_output=True,
        text=True,
        check=True,
    ).stdout


def kernels_here(bin_dir):
    """The kernels korvane runs here, as korvane_detect says."""
    detect = detect_here(bin_dir)
    return re.search(r"^korvane runs: (.*)$", detect, re.M).group(1).split()


def avx512_here(bin_dir):
    """Whether korvane_bench runs its AVX-512 benchmarks here, as
    korvane_detect says."""
    detect = detect_here(bin_dir)
    return (
        re.search(r"^avx512 \(korvane-bench only\): usable: ", detect, re.M) is not None
    )


def read_png(path, size):
    """The picture's pixels (rows of RGB), once its header shows a PNG of
    size (width, height)."""
    name = os.path.basename(path)
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != PNG_SIGNATURE or head[12:16] != b"IHDR":
        fail(f"{name} is not a PNG")
    got = struct.unpack(">II", head[16:24])
    if got != tuple(size):
        fail(f"{name} is {got[0]} x {got[1]}, expected {size[0]} x {size[1]}")
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.image

    return matplotlib.image.imread(path)[:, :, :3]


def runs(flags):
    """[(start, end)] of the runs of True in a sequence of flags."""
    found, start = [], None
    for i, flag in enumerate(list(flags) + [False]):
        if flag and start is None:
            start = i
        elif not flag and start is not None:
            found.append((start, i - 1))
            start = None
    return found


def frames(pixels, count):
    """The frames of count plot areas side by side, left to right, as
    (top, bottom, left, right) pixel indices: columns dark over more than
    half the height pair up into each area's sides, and rows dark over more
    than half of one area's share of the width are the top and bottom."""
    import numpy

    dark = (pixels < 0.15).all(axis=2)
    height, width = dark.shape
    rows = numpy.flatnonzero(dark.sum(axis=1) > width / (2 * count))
    sides = runs(dark.sum(axis=0) > height / 2)
    if len(rows) < 2 or len(sides) != 2 * count:
        fail(f"no {count} framed plot areas ({len(sides)} frame sides)")
    return [
        (rows[0], rows[-1], sides[i][1], sides[i + 1][0])
        for i in range(0, len(sides), 2)
    ]


def colour_pixels(pixels, frame, color):
    """How many pixels of color lie strictly inside frame."""
    import matplotlib.colors

    top, bottom, left, right = frame
    inside = pixels[top + 2 : bottom - 1, left + 2 : right - 1]
    rgb = matplotlib.colors.to_rgb(color)
    return int((abs(inside - rgb) < 2 / 255).all(axis=2).sum())
