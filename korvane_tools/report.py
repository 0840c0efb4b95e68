"""One page of what this processor does summing floats: korvane's report,
which kernels ran and why, the working-set sweep, every core at once and
the core's own limits, with their pictures, tables and targets.

It runs korvane and korvane_detect, then the sweep, the scaling run and the
limits as korvane_sweep, korvane_scaling and korvane_limits run them, each
into a folder of its own in OUT (sweep/, scaling/, limits/: its picture
and JSON, so that each can also be looked at alone), and writes

  report.html  the page: one file with nothing to fetch (its pictures
               embedded, its style inline), for a screen of any width and
               for print
  report.json  everything the page shows

--compare OTHER (the OUT of an earlier report, from this machine or
another) shows both runs: every table holds both figures and their ratio,
every picture draws the other run's lines dashed in the same colours, and
the header names both machines. What one run lacks (a kernel, a size, a
thread count) is said so.

Everything goes into OUT by renames once all of it is complete: a run that
is stopped or fails leaves an earlier report whole. --quick makes each part
quick (short, nothing checked) and says so at the top of the page. The exit
status is the parts': 1 where a target was missed or disturbed (the page is
still written, the misses at its top).
"""

import argparse
import json
import os
import sys
import time

from . import cli, machine, page, programs, scaling, summary, sweep
from . import limits as limits_part
from .exits import MET, MISSED, Usage
from .levels import human
from .targets import verdict_lines

NAME = "korvane_report"
ADVICE = {
    "missed": "the rounds show the figure short of its target, not a moment of "
    "noise: the part's table on the page shows it; a run on another machine, put "
    "beside this one (korvane_report --compare OUT OTHER), shows whether it is "
    "this machine's",
    "undecided": "run again when the machine is quieter (korvane_report OUT2), "
    "then put both side by side: korvane_report --compare OUT OUT2",
}
PARTS = (
    ("sweep", sweep.sweep, "the working-set sweep"),
    ("scaling", scaling.scaling, "every core at once"),
    ("limits", limits_part.limits, "the core's own limits"),
)
FILES = {"sweep": "sweep.json", "scaling": "scaling.json", "limits": "limits.json"}
PICTURES = {"sweep": "sweep.png", "scaling": "scaling.png", "limits": "limits.png"}


def load(folder):
    """An earlier report's report.json, or one line and exit status 2."""
    path = os.path.join(folder, "report.json")
    try:
        with open(path) as f:
            data = json.load(f)
    except FileNotFoundError:
        raise Usage(
            f"--compare {folder}: no report there (it holds no report.json)"
        ) from None
    except (OSError, ValueError) as e:
        raise Usage(f"--compare {folder}: {path} cannot be read: {e}") from None
    if not isinstance(data, dict) or not {"machine", "parts", "korvane"} <= set(data):
        raise Usage(f"--compare {folder}: {path} is no korvane report")
    return data


def caches_text(cpus):
    """The caches of one CPU, and of all of them together (a private cache
    once per CPU, a shared one once)."""
    one = ", ".join(f"{n} {human(s)}" for n, s in machine.caches(cpus[:1]))
    if len(cpus) == 1:
        return f"{one} (CPU {cpus[0]})"
    every = ", ".join(f"{n} {human(s)}" for n, s in machine.caches(cpus))
    return f"{one} (CPU {cpus[0]}); {every} (all {len(cpus)} CPUs)"


def part_args(args, name):
    """The options a part runs with: the report's own, the rest as a plain
    run of that command has them."""
    return argparse.Namespace(
        out=os.path.join(args.out, name),
        quick=args.quick,
        bin=args.bin,
        cpu=None,
        threads=None,
        scaling=None,
        memory_bytes=None,
    )


def strip(data):
    """A part's JSON without Google Benchmark's runs: the page's figures
    only."""
    return {k: v for k, v in data.items() if k != "benchmarks"}


def compared_pictures(results, report, other):
    """Each part's picture again, with the other run's lines dashed:
    {part: path}."""
    label = f"{other['machine']['processor']}, {other['date']}"
    mine, theirs = report["parts"], other["parts"]
    paths = {}
    paths["sweep"] = results.path("compare", "sweep.png")
    sweep.draw(
        paths["sweep"],
        summary.sweep_curves(mine["sweep"]),
        mine["sweep"]["caches"],
        f"this run ({report['machine']['processor']}) against {label}",
        other=(label, summary.sweep_curves(theirs["sweep"])),
    )
    figures, counts = summary.scaling_figures(mine["scaling"])
    their_figures, their_counts = summary.scaling_figures(theirs["scaling"])
    sizes = {
        w: {int(n): s for n, s in v.items()}
        for w, v in mine["scaling"]["sizes"].items()
    }
    roof = {
        int(n): summary.point(f)
        for n, f in mine["scaling"]["likwid_load_avx_memory"].items()
    }
    paths["scaling"] = results.path("compare", "scaling.png")
    scaling.draw(
        paths["scaling"],
        figures,
        roof,
        counts,
        sizes,
        mine["scaling"]["l2"],
        f"this run ({report['machine']['processor']}) against {label}",
        mine["scaling"]["memory_name"],
        other=(label, their_figures, their_counts),
    )
    paths["limits"] = results.path("compare", "limits.png")
    limits = {
        isa: (v["latency_cycles"], v["adds_per_cycle"])
        for isa, v in mine["limits"]["limits"].items()
    }
    limits_part.draw(
        paths["limits"],
        mine["limits"]["kernels"],
        limits,
        mine["limits"]["levels"],
        f"this run ({report['machine']['processor']}) against {label}",
        other=(label, theirs["limits"]["kernels"], theirs["limits"]["levels"]),
    )
    return paths


def report(command, args):
    other = load(args.compare) if args.compare else None
    command.need(args, likwid=not args.quick)
    results = command.output(args.out)
    allowed = machine.allowed_cpus()
    before = os.getloadavg()
    date = time.strftime("%Y-%m-%d %H:%M %Z")
    progress = command.progress
    steps = 2 + len(PARTS)

    # korvane as README runs it: on one chosen core.
    progress.phase(f"1 of {steps}, korvane on CPU {allowed[0]}", 1)
    machine.restrict([allowed[0]])
    korvane_text = programs.run([command.path(args, "korvane")])
    _, rates, _ = programs.korvane_report(korvane_text)
    machine.restrict(allowed)
    progress.phase(f"2 of {steps}, korvane_detect", 1)
    detect_text = programs.run([command.path(args, "korvane_detect")])
    detect = programs.parse_detect(detect_text)
    progress.clear()

    statuses, parts = {}, {}
    for number, (name, body, title) in enumerate(PARTS, start=3):
        machine.restrict(allowed)
        command.say(f"== {title}")
        with command.within(name, f"{number} of {steps}, {title}: "):
            statuses[name] = body(command, part_args(args, name))
        with open(results.path(name, FILES[name])) as f:
            parts[name] = strip(json.load(f))
    machine.restrict(allowed)
    after = os.getloadavg()

    header = korvane_text.splitlines()
    sweep_data = parts["sweep"]
    report_data = {
        "date": date,
        "quick": args.quick,
        "machine": {
            "processor": sweep_data["processor"],
            "cpus": machine.cpus_text(allowed),
            "caches": caches_text(allowed),
            "pages": f"{sweep_data['pages']} asked (transparent huge pages: "
            f"{sweep_data['transparent_hugepage']})"
            + (
                f"; the sweep's largest set {sweep_data['huge_pages']:.0%} in huge pages"
                if sweep_data.get("huge_pages") is not None
                else ""
            ),
            "build": " ".join(header[:2]) if len(header) > 1 else "",
            "load_before": " ".join(f"{v:.2f}" for v in before),
            "load_after": " ".join(f"{v:.2f}" for v in after),
        },
        "korvane": {"text": korvane_text, "rates": rates},
        "detect": detect,
        "detect_text": detect_text,
        "parts": parts,
        "targets": {
            name: dict(zip(("state", "judged", "named"), summary.targets(data)))
            for name, data in parts.items()
        },
        "compared_with": args.compare,
    }
    pictures = {name: results.path(name, PICTURES[name]) for name in parts}
    if other:
        pictures = compared_pictures(results, report_data, other)
    page.write(results.path("report.html"), report_data, pictures, other)
    with open(results.path("report.json"), "w") as f:
        json.dump(report_data, f, indent=1)
    results.commit()
    command.say(
        f"wrote {results.final('report.html')} and {results.final('report.json')}"
    )
    groups = [
        (name, parts[name].get("targets", {}).get("judged", [])) for name, _, _ in PARTS
    ]
    command.say("\n".join(verdict_lines(NAME, groups, args.quick, ADVICE)))
    return MISSED if MISSED in statuses.values() else MET


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane", "korvane_detect", "korvane_bench"),
        installed,
        quick="each part quick: short, a few sizes and counts, no targets",
    )
    command.add("out", help="folder for report.html, report.json and each part's own")
    command.add(
        "--compare",
        metavar="OTHER",
        default=None,
        help="an earlier report's OUT, from this machine or another: both runs on "
        "one page",
    )
    return command.run(lambda args: report(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
