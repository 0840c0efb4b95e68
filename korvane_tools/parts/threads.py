"""The working-set sweep with N threads (korvane_bench's
KERNEL/BYTES/real_time/threads:N): one set split into one slice per
thread, thread i on the i-th CPU this process may run on, rates for all
threads together, the caches of the CPUs used added up. It judges
nothing. sweep() returns what its sweep.json holds."""

import re

from ..common.cpus import cpu_list, cpus_text
from ..common.exits import Usage
from ..common.figures import PASSES
from ..common.levels import SWEEP_NAMES, sweep_sizes
from ..measure import machine, passes, programs
from .run import FULL, QUICK, title
from .sweep import QUICK_SIZES, benchmarks_json, measure_curves, points_json


def thread_count(asked, allowed):
    """--threads as a number of threads, or one line and exit status 2."""
    count = len(allowed) if asked == "all" else None
    if count is None and re.fullmatch(r"[0-9]+", asked):
        count = int(asked)
    if count is None or not 1 <= count <= len(allowed):
        raise Usage(
            f"--threads {asked}: give 1 to {len(allowed)} or all; this process "
            f"may run on {cpus_text(allowed)}"
        )
    return count


def where(cpus):
    threads = "1 thread" if len(cpus) == 1 else f"{len(cpus)} threads"
    return f"{threads} on CPUs {cpu_list(cpus)}"


def sweep(run, count, profile):
    """The sweep with count threads on the first count allowed CPUs: a
    quick run's few sizes with short passes, else every size."""
    quick = profile == QUICK
    bench = run.path("korvane_bench")
    cpus = machine.allowed_cpus()[:count]
    cache_list = machine.caches(cpus)
    suffix = f"/real_time/threads:{count}"
    # The sweep's own sizes: beyond its top lie only the memory search's.
    top = max(sweep_sizes(programs.listed(bench, SWEEP_NAMES + "[0-9]+$")))
    sizes = [s for s in sweep_sizes(programs.listed(bench, f"{suffix}$")) if s <= top]
    asked = [s for s in QUICK_SIZES if s in sizes] if quick else sizes
    if quick and not asked:
        asked = sizes[:1]
    pattern = SWEEP_NAMES + "(" + "|".join(map(str, asked)) + ")" + suffix + "$"
    named = len(programs.listed(bench, pattern))
    run.start([("thread point", named * PASSES)])
    curves, runs = measure_curves(
        run, pattern, named, 0.01 if quick else 0.2, "thread point"
    )
    brand = programs.brand(run.path("korvane_detect"))
    pages, thp = passes.pages_of(runs)
    result = {
        "processor": brand,
        "title": title(
            f"korvane kernels by working set, {where(cpus)}: {brand} ({pages} pages)",
            QUICK if quick else FULL,
        ),
        "cpus": cpus,
        "threads": count,
        "quick": quick,
        "caches": cache_list,
        "pages": pages,
        "transparent_hugepage": thp,
        "points": points_json(curves),
        "benchmarks": benchmarks_json(runs),
    }
    run.ready("table", result)
    return result
