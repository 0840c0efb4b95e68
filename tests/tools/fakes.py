"""Fake korvane, korvane_detect, korvane_bench and likwid-bench, for running
the commands whole in a second: each prints what its real program prints,
with figures that meet every target, and logs its start. Which one it is
comes from the name it was started by.

  FAKE_LOG   every start appends "start NAME PID ARGS..." to this file
  FAKE_HOLD  NAME (or korvane_bench:list, korvane_bench:run): that program,
             when started so, logs "hold NAME PID" and sleeps, so that a
             test can stop the command while it runs

Beyond 128 MiB the kernels run at memory's rate, as far as these say:

  FAKE_CACHE     sets up to this many bytes still run three times as fast,
                 from a cache that holds them
  FAKE_DECAY     each doubling beyond 256 MiB runs this share slower
  FAKE_NO_MEMORY sets of this many bytes or more cannot be allocated: an
                 error result, as korvane_bench reports one

  FAKE_LIKWID_FACTOR  likwid-bench this many times as fast as korvane_bench
  FAKE_SPEED     every kernel of korvane and korvane_bench, and likwid-bench,
                 this many times as fast: another machine

  FAKE_NO_CLOCK  benchmarks whose name this matches measure no core clock (no
                 per-cycle figure), as korvane_bench leaves them out
  FAKE_CLOCK_MOVED  the first this many runs of korvane_bench that measure
                 see the core's clock move during every benchmark

  FAKE_AVX512    1: the processor has AVX-512, and korvane_bench its 512-bit
                 ladder, limits and threads of rungs 1 and 4; 512-bit work
                 runs at FAKE_AVX512_MHZ (default: the same clock)
"""

import json
import math
import os
import re
import sys
import time

KERNELS = {
    # kernel: (lanes, accumulators, floats per second on 16 KiB)
    "korvane_base": (1, 1, 1.0e9),
    "korvane_sse": (4, 1, 4.0e9),
    "korvane_sse_4loop": (4, 4, 16.0e9),
    "korvane_avx": (8, 1, 8.0e9),
    "korvane_avx_4loop": (8, 4, 32.0e9),
}
AVX512 = os.environ.get("FAKE_AVX512") == "1"
LADDER = {
    f"{isa}_acc/{a}": (lanes, a)
    for isa, lanes in (("sse", 4), ("avx", 8)) + ((("avx512", 16),) if AVX512 else ())
    for a in (1, 4, 8)
}
SIZES = [4096, 16384, 262144, 4194304, 16777216, 201326592, 268435456]
PROBE_SIZES = [536870912, 1073741824, 2147483648, 4294967296]
LIMITS = [
    "limit/add_latency/scalar",
    "limit/add_latency/sse",
    "limit/add_latency/avx",
    "limit/add_throughput/sse",
    "limit/add_throughput/avx",
] + (["limit/add_latency/avx512", "limit/add_throughput/avx512"] if AVX512 else [])
MEMORY_RATE = 5.0e9  # floats per second of one core beyond 128 MiB
MHZ = 3000.0


def names():
    found = list(KERNELS)
    found += [f"{k}/{s}" for k in KERNELS for s in SIZES]
    found += LIMITS
    found += list(LADDER)
    found += [f"{k}/{s}" for k in LADDER for s in SIZES]
    cpus = len(os.sched_getaffinity(0))
    counts = [1 << i for i in range(cpus.bit_length()) if 1 << i < cpus] + [cpus]
    for n in counts:
        found += [
            f"{k}/{s}/real_time/threads:{n}"
            for s in SIZES + PROBE_SIZES
            for k in list(KERNELS)
            + (["avx512_acc/1", "avx512_acc/4"] if AVX512 else [])
        ]
    return found


def shape(kernel):
    """(lanes, accumulators) of a kernel or a ladder rung."""
    return KERNELS[kernel][:2] if kernel in KERNELS else LADDER[kernel]


def speed():
    return float(os.environ.get("FAKE_SPEED", "1"))


def floats_per_second(kernel, size, threads=1):
    lanes, acc = shape(kernel)
    rate = lanes * acc * 1.0e9 * speed()
    if size >= 128 << 20:
        memory = MEMORY_RATE * speed()
        if size <= int(os.environ.get("FAKE_CACHE", "0")):
            memory *= 3
        # Counted from the nearest doubling: likwid-bench's sizes, rounded
        # down to whole strides, lie a little below korvane_bench's.
        doublings = max(0, round(math.log2(size / (256 << 20))))
        memory *= (1 - float(os.environ.get("FAKE_DECAY", "0"))) ** doublings
        rate = min(rate, memory)
    return rate * threads


def record(name):
    parts = name.split("/")
    r = {"name": name, "run_name": name, "run_type": "iteration", "iterations": 1000}
    r.update(threads=1, real_time=1000.0, cpu_time=1000.0, time_unit="ns")
    mhz = float(os.environ.get("FAKE_AVX512_MHZ", MHZ)) if "avx512" in name else MHZ
    r.update(core_mhz=mhz, core_mhz_change=0.0)
    if name.startswith("limit/"):
        lanes = {"scalar": 1, "sse": 4, "avx": 8, "avx512": 16}[parts[2]]
        r["lanes"] = lanes
        if parts[1] == "add_latency":
            r["cycles_per_add"] = 3.0
        else:
            r["adds_per_cycle"] = 2.0
        return r
    kernel = parts[0] if parts[0] in KERNELS else "/".join(parts[:2])
    rest = parts[1:] if parts[0] in KERNELS else parts[2:]
    size = int(rest[0]) if rest else 16384
    threads = int(name.rsplit(":", 1)[1]) if "threads:" in name else 1
    lanes, acc = shape(kernel)
    if size >= int(os.environ.get("FAKE_NO_MEMORY", str(1 << 62))):
        r.update(error_occurred=True, error_message=f"cannot allocate {size} bytes")
        return r
    items = floats_per_second(kernel, size, threads)
    r.update(lanes=lanes, accumulators=acc, items_per_second=items)
    r["floats_per_cycle"] = items / threads / (mhz * 1e6)
    if rest:
        r["bytes_per_second"] = 4 * items
    if size >= 2 << 20:
        r["huge_pages"] = 1.0
    if threads > 1 or "threads:" in name:
        r.update(threads=threads, cpu_time=1000.0 * threads)
        r["wall_bytes_per_second"] = 4 * items
        r["label"] = "cpus " + ",".join(
            map(str, sorted(os.sched_getaffinity(0))[:threads])
        )
    return r


def clock_moved():
    """Whether this run is among the first FAKE_CLOCK_MOVED, counted in a
    file beside the log."""
    moved = int(os.environ.get("FAKE_CLOCK_MOVED", "0"))
    if not moved:
        return False
    count = os.environ["FAKE_LOG"] + ".runs"
    done = int(open(count).read()) if os.path.exists(count) else 0
    with open(count, "w") as f:
        f.write(str(done + 1))
    return done < moved


def log(text):
    with open(os.environ["FAKE_LOG"], "a") as f:
        f.write(text + "\n")


def hold(what):
    if os.environ.get("FAKE_HOLD") == what:
        log(f"hold {what} {os.getpid()}")
        time.sleep(120)


def korvane():
    print("korvane v1.00 (64bit)\nCompiler: GCC 12.2.0\nCPU:\tFake CPU\n")
    for kernel, (_, _, rate) in KERNELS.items():
        print(f"{kernel}:\t{rate * speed() / 1048576:.0f} M/s\t//128896.000000")


def korvane_detect():
    print("korvane_detect v1.00 (64bit, GCC 12.2.0)\ncpu: Fake CPU")
    print(
        "avx512 (korvane-bench only): "
        + (
            "usable: fake"
            if AVX512
            else "not usable: CPUID leaf 7 does not announce it"
        )
    )
    print("korvane runs: " + " ".join(KERNELS) + "\nkorvane skips: none")


def korvane_bench(args):
    options = dict(a[2:].split("=", 1) for a in args if a.startswith("--") and "=" in a)
    pattern = re.compile(options.get("benchmark_filter", "."))
    chosen = [n for n in names() if pattern.search(n)]
    if "--benchmark_list_tests=true" in args or "--benchmark_list_tests" in args:
        hold("korvane_bench:list")
        print("\n".join(chosen))
        return
    hold("korvane_bench:run")
    runs = [record(n) for n in chosen]
    for r in runs:
        if re.search(os.environ.get("FAKE_NO_CLOCK", "$^"), r["name"]):
            for counter in ("core_mhz", "core_mhz_change", "floats_per_cycle"):
                r.pop(counter, None)
            r["clock_failed_threads"] = 1
    if clock_moved():
        for r in runs:
            r["core_mhz_change"] = 0.2
    context = {"pages": "huge", "transparent_hugepage": "madvise"}
    with open(options["benchmark_out"], "w") as f:
        json.dump({"context": context, "benchmarks": runs}, f)
    for r in runs:
        print(f"{r['name']:<40} {r['real_time']:.0f} ns {r['cpu_time']:.0f} ns 1000")


def likwid_size(text):
    """likwid-bench's <size>, read as the real one reads it: a number and
    one of its units, B (read as a 32-bit integer: 2^31 bytes or more are
    refused), kB, MB or GB (of 1000); None for anything else."""
    m = re.fullmatch(r"([0-9]+)(B|kB|MB|GB)", text)
    if not m:
        return None
    number, unit = int(m[1]), m[2]
    if unit == "B" and number >= 1 << 31:
        return None
    return number * {"B": 1, "kB": 1000, "MB": 1000**2, "GB": 1000**3}[unit]


def likwid_bench(args):
    cpus = sorted(os.sched_getaffinity(0))
    if "-p" in args:
        print("Number of Domains 1\nDomain 0:\n\tTag S0: " + " ".join(map(str, cpus)))
        return
    hold("likwid-bench")
    test = args[args.index("-t") + 1]
    stream = re.fullmatch(r"S0:([^:]+):([0-9]+)", args[args.index("-W") + 1])
    size = likwid_size(stream[1]) if stream else None
    if size is None:
        print("Stream size cannot be read, should look like <domain>:<size>")
        sys.exit(1)
    threads = int(stream[2])
    # Whole loop strides of 32 floats per thread, as the real one rounds.
    stride = 32 * 4 * threads
    size = size // stride * stride
    iterations = int(args[args.index("-i") + 1]) if "-i" in args else 1000
    kernel = "avx512_acc/4" if test.endswith("avx512") else "korvane_avx_4loop"
    rate = 4 * floats_per_second(kernel, size, threads)
    rate *= float(os.environ.get("FAKE_LIKWID_FACTOR", "1"))
    if test == "load_avx":
        rate *= 1.3
    for i in range(threads):
        print(
            f"Group: 0 Thread {i} Global Thread {i} running on hwthread {cpus[i]} - x"
        )
    print(f"Time:\t\t\t{size * iterations / rate:e} sec")
    print(f"Iterations:\t\t{iterations * threads}")
    print(f"Iterations per thread:\t{iterations}")
    print(f"Size (Byte):\t\t{size}")
    print(f"MByte/s:\t\t{rate / 1e6:.2f}")


def main():
    name = os.path.basename(sys.argv[0])
    log(f"start {name} {os.getpid()} {' '.join(sys.argv[1:])}")
    if name == "likwid-bench":
        log(f"env {name} HWLOC_COMPONENTS={os.environ.get('HWLOC_COMPONENTS', '')}")
    {
        "korvane": lambda args: korvane(),
        "korvane_detect": lambda args: korvane_detect(),
        "korvane_bench": korvane_bench,
        "likwid-bench": likwid_bench,
    }[name](sys.argv[1:])
