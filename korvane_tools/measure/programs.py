"""Starting korvane's programs and likwid-bench, and reading what they
print. Every program goes through run(), so that a failure is reported the
same way everywhere: its name, its exit status and the last lines of its
standard error (exit status 3 of the command), never a traceback."""

import json
import os
import re
import signal
import subprocess
import tempfile
import time

from ..common.exits import BenchmarkError, Failed

# What the environment of every likwid-bench run adds: its topology probe
# (hwloc's x86 back end) otherwise binds it for a moment to every CPU of the
# machine, outside the CPUs it was given.
LIKWID_ENV = {"HWLOC_COMPONENTS": "-x86"}


def run(command, env=None, on_line=None):
    """Runs command (a list) and returns its standard output; on_line, where
    given, sees each line of it as it comes. Raises Failed where the program
    cannot start or ends with another status than 0. However this ends
    (a signal to this process included), the program has ended too."""
    name = os.path.basename(command[0])
    with tempfile.TemporaryFile(mode="w+") as err:
        try:
            proc = subprocess.Popen(
                command, stdout=subprocess.PIPE, stderr=err, text=True, env=env
            )
        except OSError as e:
            raise Failed(name, f"could not be started: {e.strerror}") from None
        try:
            lines = []
            for line in proc.stdout:
                lines.append(line)
                if on_line:
                    on_line(line)
            status = proc.wait()
        finally:
            stop(proc)
        err.seek(0)
        stderr = err.read()
    if status != 0:
        if status < 0:
            status = f"was killed by {signal.Signals(-status).name}"
        raise Failed(name, status, stderr)
    return "".join(lines)


def stop(proc):
    """Ends a program this process started, and waits for it: asked first,
    then killed."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    proc.stdout.close()


# ---- korvane and korvane_detect ---------------------------------------------


def korvane_report(out):
    """korvane's report: (the processor's brand, {kernel: M/s} in its
    order)."""
    brand = re.search(r"^CPU:\t(.*)$", out, re.M)
    rates = {
        m[1]: float(m[2])
        for m in re.finditer(r"^(korvane_\w+):\t(\d+) M/s\t//", out, re.M)
    }
    if brand is None or not rates:
        raise Failed("korvane", "printed no report", out)
    return brand.group(1), rates, None


def korvane(path):
    """One whole korvane run: (the processor's brand, {kernel: M/s} in
    korvane's order, the run's wall time in seconds)."""
    start = time.monotonic()
    out = run([path])
    wall = time.monotonic() - start
    brand, rates, _ = korvane_report(out)
    return brand, rates, wall


def parse_detect(out):
    """korvane_detect's report as {topic: fact}."""
    return dict(re.findall(r"^([^:\n]+): (.*)$", out, re.M))


def detect(path):
    """korvane_detect's report as {topic: fact}."""
    return parse_detect(run([path]))


def kernels_of(detect_path):
    """The kernels korvane runs here, in its order, as korvane_detect says."""
    return detect(detect_path).get("korvane runs", "").split()


def brand(detect_path):
    """The processor's name, as korvane_detect reads it."""
    return detect(detect_path).get("cpu", "").strip() or "unknown processor"


# ---- korvane_bench -----------------------------------------------------------


def bench(
    path, pattern, repetitions=1, min_time=0.1, out=None, on_result=None, pages=None
):
    """Runs the benchmarks of korvane_bench whose name matches pattern and
    returns Google Benchmark's JSON; out, where given, receives it as
    written. on_result, where given, is called with each benchmark's name as
    its result comes (Google Benchmark's console report, which the JSON
    leaves free). pages, where given, is KORVANE_BENCH_PAGES for the run
    ("system": the pages an ordinary program gets)."""
    with tempfile.TemporaryDirectory() as folder:
        json_path = os.path.join(folder, "out.json")

        def line(text):
            name = result_name(text)
            if name:
                on_result(name)

        run(
            [
                path,
                f"--benchmark_filter={pattern}",
                f"--benchmark_repetitions={repetitions}",
                f"--benchmark_min_time={min_time}",
                f"--benchmark_out={json_path}",
                "--benchmark_out_format=json",
            ],
            on_line=line if on_result else None,
            env=dict(os.environ, KORVANE_BENCH_PAGES=pages) if pages else None,
        )
        with open(json_path) as f:
            text = f.read()
    data = json.loads(text)
    if out:
        with open(out, "w") as f:
            f.write(text)
    return data


def result_name(line):
    """The benchmark a line of Google Benchmark's console report gives the
    result of (its time, or its error), else None."""
    words = line.split()
    if len(words) >= 3 and (words[2] in ("ns", "us", "ms", "s") or words[1] == "ERROR"):
        return words[0]
    return None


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


# likwid-bench reads a size given in bytes as a 32-bit integer, so a set of
# 2 GiB or more goes in its kB, which are 1000 bytes; it then rounds each
# thread's part down to whole loop strides (256 floats at most), so the
# size given covers the set with that to spare.
LIKWID_BYTES_BELOW = 1 << 31
LIKWID_SPARE = 1024


def likwid_size(size, threads=1):
    """A set of size bytes as likwid-bench's -W takes it: 16384B, or
    2147485kB from 2 GiB on, rounded up so that it covers the set."""
    if size < LIKWID_BYTES_BELOW:
        return f"{size}B"
    return f"{-(-(size + LIKWID_SPARE * threads) // 1000)}kB"


class LikwidRun:
    """What one likwid-bench run reports: its rate in bytes per second,
    the hardware threads its threads ran on, the bytes it summed, the
    seconds it timed and the iterations each thread made."""

    def __init__(self, rate, cpus, size, seconds, iterations):
        self.rate, self.cpus, self.size = rate, cpus, size
        self.seconds, self.iterations = seconds, iterations


def parse_likwid(text):
    """likwid-bench's report, as a LikwidRun."""

    def number(label, kind=float):
        m = re.search(rf"^{re.escape(label)}:\s+([0-9.e+-]+)", text, re.M)
        return kind(float(m.group(1))) if m else None

    rate = number("MByte/s")
    if rate is None:
        raise Failed("likwid-bench", "printed no MByte/s line", text)
    cpus = [int(c) for c in re.findall(r"Thread \d+ running on hwthread (\d+)", text)]
    return LikwidRun(
        rate * 1e6,
        cpus,
        number("Size (Byte)", int),
        number("Time"),
        number("Iterations per thread", int),
    )


def likwid(test, size, threads=1, iterations=None):
    """likwid-bench's test on threads threads of its domain S0 over size
    bytes in all, each thread making and first touching its own part (-W,
    as korvane_bench's threads do), for iterations per thread, or as many
    as a second takes (its own choice): a LikwidRun."""
    env = dict(os.environ, **LIKWID_ENV)
    command = [
        "likwid-bench",
        "-t",
        test,
        "-W",
        f"S0:{likwid_size(size, threads)}:{threads}",
    ]
    if iterations:
        command += ["-i", str(iterations)]
    return parse_likwid(run(command, env=env))


def likwid_domain():
    """The CPUs of likwid-bench's domain S0, in its order."""
    out = run(["likwid-bench", "-p"], env=dict(os.environ, **LIKWID_ENV))
    m = re.search(r"^\s*Tag S0:\s*([0-9 ]+)$", out, re.M)
    if not m:
        raise Failed("likwid-bench", "names no domain S0", out)
    return [int(c) for c in m.group(1).split()]
