"""Starting korvane's programs and likwid-bench, and reading what they
print. Every program goes through run(), so that a failure is reported the
same way everywhere: its name, its exit status and the last lines of its
standard error (exit status 3 of the command), never a traceback."""

import json
import os
import re
import signal
import subprocess
import time

from .exits import BenchmarkError, Failed


def run(command, env=None):
    """Runs command (a list), returns its standard output; raises Failed
    where it cannot start or ends with another status than 0."""
    name = os.path.basename(command[0])
    try:
        done = subprocess.run(
            command, capture_output=True, text=True, env=env, check=False
        )
    except OSError as e:
        raise Failed(name, f"could not be started: {e.strerror}") from None
    if done.returncode != 0:
        status = done.returncode
        if status < 0:
            status = f"was killed by {signal.Signals(-status).name}"
        raise Failed(name, status, done.stderr)
    return done.stdout


# ---- korvane and korvane_detect ---------------------------------------------


def korvane(path):
    """One whole korvane run: (the processor's brand, {kernel: M/s} in
    korvane's order, the run's wall time in seconds)."""
    start = time.monotonic()
    out = run([path])
    wall = time.monotonic() - start
    brand = re.search(r"^CPU:\t(.*)$", out, re.M)
    rates = {
        m[1]: float(m[2])
        for m in re.finditer(r"^(korvane_\w+):\t(\d+) M/s\t//", out, re.M)
    }
    if brand is None or not rates:
        raise Failed(os.path.basename(path), "printed no report", out)
    return brand.group(1), rates, wall


def detect(path):
    """korvane_detect's report as {topic: fact}."""
    out = run([path])
    return dict(re.findall(r"^([^:\n]+): (.*)$", out, re.M))


def brand(detect_path):
    """The processor's name, as korvane_detect reads it."""
    return detect(detect_path).get("cpu", "").strip() or "unknown processor"


# ---- korvane_bench -----------------------------------------------------------


def bench(path, pattern, repetitions=1, min_time=0.1, out=None):
    """Runs the benchmarks of korvane_bench whose name matches pattern and
    returns Google Benchmark's JSON; out, where given, receives it as
    written."""
    text = run(
        [
            path,
            f"--benchmark_filter={pattern}",
            f"--benchmark_repetitions={repetitions}",
            f"--benchmark_min_time={min_time}",
            "--benchmark_format=json",
        ]
    )
    data = json.loads(text)
    if out:
        with open(out, "w") as f:
            f.write(text)
    return data


def records(data):
    """The runs of a korvane_bench JSON, without Google Benchmark's
    aggregates (mean, median, ...): one record per repetition. A benchmark
    that reported an error stops here: it has no figure to give."""
    found = []
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        if b.get("error_occurred"):
            raise BenchmarkError(
                b.get("run_name", b["name"]), b.get("error_message", "")
            )
        found.append(b)
    return found


def by_name(data):
    """{name: [records]}, in the order korvane_bench ran them."""
    runs = {}
    for b in records(data):
        runs.setdefault(b.get("run_name", b["name"]), []).append(b)
    return runs


def listed(path, pattern):
    """The names of korvane_bench's benchmarks that match pattern, in its
    order; nothing is run."""
    out = run([path, "--benchmark_list_tests=true", f"--benchmark_filter={pattern}"])
    return out.split()


# ---- likwid-bench ------------------------------------------------------------


def parse_likwid(text):
    """likwid-bench's report: (bytes per second, the hardware threads its
    threads ran on, in its order)."""
    rate = re.search(r"^MByte/s:\s+([0-9.]+)", text, re.M)
    if rate is None:
        raise Failed("likwid-bench", "printed no MByte/s line", text)
    cpus = [int(c) for c in re.findall(r"Thread \d+ running on hwthread (\d+)", text)]
    return float(rate.group(1)) * 1e6, cpus


def likwid(test, size, threads=1):
    """likwid-bench's test on threads threads of its domain S0 over size
    bytes in all: (bytes per second, the CPUs its threads ran on)."""
    return parse_likwid(
        run(["likwid-bench", "-t", test, "-w", f"S0:{size}B:{threads}"])
    )


def likwid_domain():
    """The CPUs of likwid-bench's domain S0, in its order."""
    out = run(["likwid-bench", "-p"])
    m = re.search(r"^\s*Tag S0:\s*([0-9 ]+)$", out, re.M)
    if not m:
        raise Failed("likwid-bench", "names no domain S0", out)
    return [int(c) for c in m.group(1).split()]
