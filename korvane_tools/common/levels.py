"""Working-set sizes: the ones korvane_bench registers, the plateau of each
cache level, and the sets a run measures in."""

import re

# The kernels of the pictures over the working set and of every core at
# once: korvane's own, and where the processor has AVX-512, korvane_bench's
# 512-bit sums with one and four accumulators beside korvane_avx and
# korvane_avx_4loop. The ladder's other rungs (KIND_acc/A/BYTES) and the
# limits are not the sweep's.
SWEEP_KERNEL = r"(korvane_[a-z0-9_]+|avx512_acc/[14])"
SWEEP_NAMES = f"^{SWEEP_KERNEL}/"
POINT_NAME = re.compile(f"^{SWEEP_KERNEL}/([0-9]+)")
THREAD_NAME = re.compile(f"^{SWEEP_KERNEL}/([0-9]+)/real_time/threads:([0-9]+)$")
AVX512 = ("avx512_acc/1", "avx512_acc/4")
# What every core at once calls its set beyond the caches: shown to be
# so, or only the largest it could try.
MEMORY = "memory set"
LARGEST = "largest set, not shown to be beyond the caches"
# A check's memory set, not searched for: this many times the last-level
# caches of all the CPUs (the memory search found memory at 2 GiB on this
# project's machine, 64 times its CPUs' one L3).
CHECK_MEMORY = 64


def point_of(name):
    """(kernel, bytes) of a sweep or thread benchmark's name."""
    m = POINT_NAME.match(name)
    return m[1], int(m[2])


def sweep_sizes(names):
    """The working-set sizes of sweep benchmark names (KERNEL/BYTES...)."""
    return sorted({point_of(name)[1] for name in names})


def plateaus(cache_list):
    """The sizes that lie well inside each level, [(level, low, high)]: up
    to half of it, from twice the level below; memory from four times the
    last level on."""
    bounds, low = [], 0
    for name, size in cache_list:
        bounds.append((name, low, size // 2))
        low = 2 * size
    top = 4 * cache_list[-1][1] if cache_list else 1 << 28
    bounds.append(("memory", top, float("inf")))
    return bounds


def inside(level, cache_list, sizes):
    """The largest of sizes in the plateau of level, or None."""
    for name, low, high in plateaus(cache_list):
        if name == level:
            fits = [s for s in sizes if low <= s <= high]
            return max(fits) if fits else None
    return None


def thread_key(name):
    """(kernel, bytes, threads) of a thread benchmark's name."""
    m = THREAD_NAME.match(name)
    return m[1], int(m[2]), int(m[3])


def thread_points(names):
    """{(kernel, bytes, threads)} of korvane_bench's thread benchmark names,
    and their kernels in its order."""
    points, kernels = set(), []
    for name in names:
        if THREAD_NAME.match(name):
            key = thread_key(name)
            points.add(key)
            if key[0] not in kernels:
                kernels.append(key[0])
    return points, kernels


def thread_name(kernel, size, threads):
    return f"{kernel}/{size}/real_time/threads:{threads}"


def l2_sets(points, l2, counts):
    """{threads: bytes}: for each count, the largest registered size whose
    slices are each at most half of one L2; None for a count that has none."""
    sizes = {}
    for n in counts:
        fit = sorted({b for _, b, t in points if t == n and b <= n * l2 // 2})
        sizes[n] = fit[-1] if fit else None
    return sizes


def top_sizes(points, counts):
    """{threads: the largest size registered for that count}."""
    return {n: max(b for _, b, t in points if t == n) for n in counts}


def human(size):
    """A size in bytes as people write it: 16 KiB, 3 MiB, 1 GiB."""
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return f"{size >> shift} {unit}"
    return f"{size} B"


def memory_top(curves, cache_list):
    """The kernel and the last two sizes of the memory plateau, where the
    sweep shows whether it reached memory: korvane_avx_4loop (or the last
    kernel, where it does not run); None where the plateau holds fewer
    than two sizes. curves: {kernel: its sizes (bytes)}, in the sweep's
    order."""
    kernel = "korvane_avx_4loop" if "korvane_avx_4loop" in curves else list(curves)[-1]
    low = plateaus(cache_list)[-1][1]
    top = sorted(s for s in curves[kernel] if s >= low)[-2:]
    return (kernel, *top) if len(top) == 2 else None
