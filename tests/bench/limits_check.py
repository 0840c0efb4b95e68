#!/usr/bin/env python3
"""Runs korvane_limits --quick and checks what it wrote, judging no figure: the
JSON holds every ladder kernel and every limit korvane_bench runs here (all
five where korvane runs its AVX kernels: the scalar latency and both
vector limits of SSE and AVX, and the AVX-512 pair too where
korvane_detect says AVX-512 is usable), and the picture is a PNG of the
expected size whose plot areas show each ladder (AVX-512's where it runs)
and korvane's kernels.

usage: limits_check.py BIN OUT
"""
import json
import os
import sys

from checks import avx512_here, colour_pixels, fail, kernels_here, read_png, run_tool
from korvane_tools.measure import programs
from korvane_tools.show import limits


def main():
    bin_dir, out = sys.argv[1], sys.argv[2]
    run_tool("limits", out, "--quick", "--bin", bin_dir)
    bench = os.path.join(bin_dir, "korvane_bench")
    runs = kernels_here(bin_dir)
    ladder = programs.listed(bench, r"^(sse|avx)_acc/[0-9]+$")
    limit_names = programs.listed(bench, "^limit/")
    isas = [isa for isa in ("sse", "avx") if f"korvane_{isa}" in runs]
    # The scalar add's latency needs nothing beyond the build's own code.
    wanted_limits = sorted(
        ["limit/add_latency/scalar"]
        + [
            f"limit/add_{kind}/{isa}"
            for isa in isas
            for kind in ("latency", "throughput")
        ]
    )
    listed_limits = wanted_limits + (
        ["limit/add_latency/avx512", "limit/add_throughput/avx512"]
        if avx512_here(bin_dir)
        else []
    )
    if sorted(limit_names) != sorted(listed_limits):
        fail(f"korvane_bench lists {limit_names}, expected {sorted(listed_limits)}")
    if "korvane_avx" in runs and len(wanted_limits) != 5:
        fail("AVX runs here, but not all five limits")

    with open(os.path.join(out, "limits.json")) as f:
        data = json.load(f)
    kernels = {r["kernel"] for r in data["kernels"]}
    missing = set(ladder + runs) - kernels
    if missing:
        fail(f"limits.json lacks {sorted(missing)}")
    for isa in isas:
        got = data["limits"].get(isa, {})
        if not (got.get("latency_cycles", 0) > 0 and got.get("adds_per_cycle", 0) > 0):
            fail(f"limits.json lacks the {isa} limits: {got}")
    names = {b["name"] for b in data["benchmarks"]}
    if not set(wanted_limits) <= names:
        fail(f"limits.json lacks the runs of {set(wanted_limits) - names}")
    print(
        f"limits.json: {len(ladder)} ladder kernels, {len(runs)} of "
        f"korvane's, {len(wanted_limits)} limits"
    )

    size = tuple(data["figure"]["pixels"])
    pixels = read_png(os.path.join(out, "limits.png"), size)
    areas = data["figure"]["plot_areas"]
    colors = data["figure"]["kernel_colors"]
    # Each of korvane's kernels in its adder's panel, korvane_base's add
    # being scalar, among the SSE ones; the AVX-512 panel holds the ladder
    # alone, korvane having no such kernel.
    panel_of = {
        "korvane_base": "sse",
        "korvane_sse": "sse",
        "korvane_sse_4loop": "sse",
        "korvane_avx": "avx",
        "korvane_avx_4loop": "avx",
    }
    drawn = isas + (["avx512"] if avx512_here(bin_dir) else [])
    for isa in drawn:
        left, top, right, bottom = areas[isa]
        frame = (top, bottom, left, right)
        wanted = [(f"the {isa} ladder", limits.LADDER_COLORS[isa], 200)] + [
            (k, colors[k], 50) for k in runs if panel_of[k] == isa
        ]
        for what, color, least in wanted:
            near = colour_pixels(pixels, frame, color)
            if near < least:
                fail(
                    f"limits.png's {isa} plot area shows no trace of {what}"
                    f" ({near} pixels)"
                )
        for i, color in limits.LADDER_COLORS.items():
            if i != isa and colour_pixels(pixels, frame, color) > 0:
                fail(f"limits.png's {isa} plot area shows another ladder")
    print(
        f"limits.png: a {size[0]} x {size[1]} PNG with each ladder and korvane's "
        "kernels in their plot areas"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
