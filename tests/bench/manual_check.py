#!/usr/bin/env python3
"""Holds korvane_bench(1) against the program: every counter that a short
run of one benchmark of each family reports, and every counter --help
names, is described in the page's Counters, with the label of the thread
benchmarks; every set of the ladder and of the limits that it lists is
named among the page's Benchmarks; the AVX-512 benchmarks are listed
exactly where --help does not say, in the line the page shows and for
korvane_detect's reason, that they are absent; and the page keeps its
sections.

usage: manual_check.py BIN PAGE WORK
"""
import json
import os
import re
import subprocess
import sys

from checks import fail

# Google Benchmark's own fields of a record, not counters.
RECORD_FIELDS = {
    "name",
    "family_index",
    "per_family_instance_index",
    "run_name",
    "run_type",
    "repetitions",
    "repetition_index",
    "threads",
    "iterations",
    "real_time",
    "cpu_time",
    "time_unit",
    "label",
    "error_occurred",
    "error_message",
}
ONE_OF_EACH = [
    "korvane_base",
    "korvane_base/4096",
    "korvane_base/65536/real_time/threads:1",
    "limit/add_latency/scalar",
    "limit/add_throughput/sse",
    "sse_acc/1",
    "sse_acc/1/4096",
    # Where AVX-512 is usable; elsewhere they match nothing.
    "avx512_acc/1",
    "avx512_acc/1/4096",
    "avx512_acc/1/65536/real_time/threads:1",
    "limit/add_latency/avx512",
    "limit/add_throughput/avx512",
]
ABSENT = "AVX-512 benchmarks absent here: avx512 "
DETECT_AVX512 = "avx512 (korvane-bench only)"
SECTIONS = [
    "NAME",
    "SYNOPSIS",
    "DESCRIPTION",
    "OPTIONS",
    "ENVIRONMENT",
    "EXIT STATUS",
    "EXAMPLES",
    "SEE ALSO",
]


def check_names(bench, text, help_text, detect):
    """The ladder's and the limits' sets that korvane_bench lists, against
    the page's Benchmarks, and the AVX-512 ones against --help."""
    names = subprocess.run(
        [bench, "--benchmark_list_tests=true"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()
    benchmarks = text.split(".SS Benchmarks", 1)[1].split(".SS ", 1)[0]
    ladder = {m[1] for n in names if (m := re.match(r"^([a-z0-9]+)_acc/\d+$", n))}
    # ".IB ISA _acc/ A" and the sets named in bold below it.
    said = set(re.findall(r"^\.BR? ([a-z0-9]+)\b", benchmarks, re.M))
    if ladder - said:
        fail(f"korvane_bench(1) does not name the ladder sets {sorted(ladder - said)}")
    for kind in ("add_latency", "add_throughput"):
        listed = {n.rsplit("/", 1)[1] for n in names if n.startswith(f"limit/{kind}/")}
        m = re.search(rf"^\.BR limit/{kind}/ \{{ (.*) \}}$", benchmarks, re.M)
        named = set(m[1].split(" , ")) if m else set()
        if listed - named:
            fail(
                f"korvane_bench(1) names limit/{kind}/ of {sorted(named)}, not {sorted(listed)}"
            )
    print(
        f"korvane_bench(1) names the ladder sets {sorted(ladder)} and the limits' sets"
    )

    avx512 = [n for n in names if n.startswith("avx512_acc/") or n.endswith("/avx512")]
    absent = [line for line in help_text.splitlines() if line.startswith(ABSENT)]
    if ABSENT not in text:
        fail("korvane_bench(1) does not show the line that says AVX-512 is absent")
    fact = detect.get(DETECT_AVX512, "")
    if fact.startswith("usable: "):
        threads = {
            m[1]
            for n in avx512
            if (m := re.match(r"^avx512_acc/(\d+)/\d+/real_time/threads:\d+$", n))
        }
        if absent or not avx512 or threads != {"1", "4"}:
            fail(
                f"AVX-512 usable, but --help says {absent}, and korvane_bench lists "
                f"{len(avx512)} AVX-512 benchmarks, on threads the rungs {sorted(threads)}"
            )
        print(f"AVX-512 usable here: {len(avx512)} AVX-512 benchmarks listed")
    else:
        if avx512 or absent != [ABSENT + fact]:
            fail(
                f"AVX-512 {fact!r}, but korvane_bench lists {avx512[:3]} and --help "
                f"says {absent}"
            )
        print(f"AVX-512 absent here, as --help says: {absent[0]}")


def main():
    bin_dir, page, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    bench = os.path.join(bin_dir, "korvane_bench")
    with open(page) as f:
        text = f.read()
    sections = re.findall(r"^\.SH (.*)$", text, re.M)
    if [s for s in sections if s in SECTIONS] != SECTIONS:
        fail(f"korvane_bench(1) has the sections {sections}, not {SECTIONS}")
    # The tags of the Counters subsection's paragraphs, one or two names
    # each.
    counters = text.split(".SS Counters", 1)[-1].split(".SH ", 1)[0]
    tags = re.findall(r"^\.TP\n(.*)$", counters, re.M)
    described = {w for tag in tags for w in re.findall(r"\b[a-z]+(?:_[a-z]+)*\b", tag)}

    out = os.path.join(work, "one-of-each.json")
    subprocess.run(
        [
            bench,
            "--benchmark_filter=^(" + "|".join(map(re.escape, ONE_OF_EACH)) + ")$",
            "--benchmark_min_time=0.01",
            f"--benchmark_out={out}",
            "--benchmark_out_format=json",
        ],
        capture_output=True,
        check=True,
    )
    with open(out) as f:
        records = json.load(f)["benchmarks"]
    seen = {k for r in records for k in r if k not in RECORD_FIELDS}
    if any(r.get("label", "").startswith("cpus ") for r in records):
        seen.add("cpus")
    help_text = subprocess.run(
        [bench, "--help"], capture_output=True, text=True, check=True
    ).stdout.split("Google Benchmark's options:")[0]
    named = set(
        re.findall(r"\b([a-z]+(?:_[a-z]+)+)\b", help_text.split("Counters:")[1])
    )
    print(f"counters reported: {sorted(seen)}")
    print(f"counters --help names: {sorted(named)}")
    missing = sorted((seen | named) - described)
    if missing:
        fail(f"korvane_bench(1) does not describe {missing}")
    if "cpus" in seen and not any(t.startswith('.RB "label " "cpus "') for t in tags):
        fail("korvane_bench(1) does not describe the cpus label")
    print(f"korvane_bench(1) describes all {len(seen | named)} of them")
    detect = subprocess.run(
        [os.path.join(bin_dir, "korvane_detect")],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    check_names(
        bench, text, help_text, dict(re.findall(r"^([^:\n]+): (.*)$", detect, re.M))
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
