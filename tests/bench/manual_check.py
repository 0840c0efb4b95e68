#!/usr/bin/env python3
"""Holds korvane_bench(1) against the program: every counter that a short
run of one benchmark of each family reports, and every counter --help
names, is described in the page's Counters, with the label of the thread
benchmarks; and the page keeps its sections.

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
]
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
