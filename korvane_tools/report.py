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

OUT --compare OTHER (the folder of an earlier report, from this machine or
another) shows both runs on the new page; --compare A B, with no OUT,
puts two saved reports side by side in B/compare.html and measures
nothing. Every table holds both figures and their ratio (marked ~ where
the two runs' ranges overlap, so that no difference is shown, and * where
they measured different sets), every picture draws the other run's lines
dashed in the same colours, the header names both folders and machines,
and a run whose load average rose or whose targets stayed undecided is
flagged. What one run lacks (a kernel, a size, a thread count) is said
so.

Everything goes into OUT by renames once all of it is complete: a run that
is stopped or fails leaves an earlier report whole. --quick makes each part
quick (short, nothing checked) and says so at the top of the page. The exit
status is the parts': 1 where a target was missed or undecided (the page is
still written, with those at its top).
"""

import argparse
import json
import os
import sys
import tempfile
import time

from . import cli, machine, page, programs, scaling, style, summary, sweep
from . import limits as limits_part
from .exits import MET, MISSED, Usage
from .levels import human
from .progress import planned_seconds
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


def load(folder):
    """An earlier report's report.json, or one line and exit status 2."""
    if not os.path.exists(folder):
        raise Usage(f"--compare {folder}: there is no such folder")
    if not os.path.isdir(folder):
        raise Usage(f"--compare {folder}: {folder} is a file, not a report folder")
    path = os.path.join(folder, "report.json")
    if not os.path.exists(path):
        raise Usage(f"--compare {folder}: no report there (it holds no report.json)")
    try:
        with open(path) as f:
            data = json.load(f)
    except OSError as e:
        raise Usage(
            f"--compare {folder}: {path} cannot be read ({e.strerror.lower()})"
        ) from None
    except ValueError:
        raise Usage(
            f"--compare {folder}: {path} is no report (it is not JSON)"
        ) from None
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


def draw_part(name, data, path, layout, title, other=None):
    """One part's picture again from its JSON, laid out for layout; other,
    where given, is (its label, the other run's JSON of the part): its
    lines dashed. Returns (its width, its smallest text in pixels)."""
    theirs = other[1] if other else None
    if name == "sweep":
        text = sweep.draw(
            path,
            summary.sweep_curves(data),
            data["caches"],
            title,
            other=(other[0], summary.sweep_curves(theirs)) if other else None,
            layout=layout,
        )
        return layout.width, text
    if name == "scaling":
        figures, counts = summary.scaling_figures(data)
        sizes = {w: {int(n): s for n, s in v.items()} for w, v in data["sizes"].items()}
        roof = {
            int(n): summary.point(f) for n, f in data["likwid_load_avx_memory"].items()
        }
        text = scaling.draw(
            path,
            figures,
            roof,
            counts,
            sizes,
            data["l2"],
            title,
            data["memory_name"],
            other=(other[0], *summary.scaling_figures(theirs)) if other else None,
            layout=layout,
        )
        return layout.width, text
    limits = {
        isa: (v["latency_cycles"], v["adds_per_cycle"])
        for isa, v in data["limits"].items()
    }
    drawn = limits_part.draw(
        path,
        data["kernels"],
        limits,
        data["levels"],
        title,
        other=(other[0], theirs["kernels"], theirs["levels"]) if other else None,
        layout=layout,
    )
    return drawn["pixels"][0], drawn["text_px"]


def page_pictures(folder, report, other=None):
    """Every part's picture in both layouts, drawn into folder from the
    parts' JSON, with the other run's lines dashed where other is given:
    {part: what page.picture_html takes}."""
    pictures = {}
    for name, _, _ in PARTS:
        data = report["parts"][name]
        title = data.get("title", page.TITLES[name])
        theirs = None
        if other:
            label = f"{other['machine']['processor']}, {other['date']}"
            title = f"this run ({report['machine']['processor']}) against {label}"
            theirs = (label, other["parts"][name])
        found = {}
        for layout in (style.WIDE, style.NARROW):
            path = os.path.join(folder, f"{name}-{layout.name}.png")
            width, text = draw_part(name, data, path, layout, title, theirs)
            found[layout.name] = path
            found[f"{layout.name}_text_px"] = text
            if layout is style.WIDE:
                found["wide_width"] = width
        pictures[name] = found
    return pictures


def compare_saved(command, args, older, newer):
    """Two saved reports side by side, nothing measured: newer's page
    against older's, written as newer/compare.html."""
    other, mine = load(older), load(newer)
    command.need(args, likwid=False)
    results = command.output(newer)
    with tempfile.TemporaryDirectory() as folder:
        pictures = page_pictures(folder, mine, other)
        page.write(results.path("compare.html"), mine, pictures, other, (newer, older))
    results.commit()
    command.say(f"wrote {results.final('compare.html')}: {newer} beside {older}")
    for folder, data in ((newer, mine), (older, other)):
        groups = [(name, data["targets"][name]["judged"]) for name, _, _ in PARTS]
        lines = verdict_lines(
            f"{NAME} in {folder}", groups, data["quick"], status=False
        )
        command.say("\n".join(lines))
    command.say(
        "exit status 0: the page is written; each run's own verdict stands above"
    )
    return MET


def report(command, args):
    folders = args.compare or []
    if len(folders) == 2 and args.out is None:
        return compare_saved(command, args, *folders)
    if len(folders) > 2 or len(folders) == 2 or args.out is None:
        raise Usage(
            "give OUT to run a report (OUT --compare OTHER to put it beside an "
            "earlier one), or --compare A B to put two saved reports side by side"
        )
    other = load(folders[0]) if folders else None
    command.need(args, likwid=not args.quick)
    results = command.output(args.out)
    allowed = machine.allowed_cpus()
    before = os.getloadavg()
    date = time.strftime("%Y-%m-%d %H:%M %Z")
    progress = command.progress
    bench = command.path(args, "korvane_bench")
    plan = (
        [("korvane", 1), ("detect", 1)]
        + sweep.plan(bench, args.quick)
        + scaling.plan(bench, args.quick, False)
        + limits_part.plan(bench, args.quick)
    )
    command.start(plan)

    # korvane as README runs it: on one chosen core.
    progress.phase(f"korvane on CPU {allowed[0]}", 1, "korvane")
    machine.restrict([allowed[0]])
    korvane_text = programs.run([command.path(args, "korvane")])
    progress.step()
    _, rates, _ = programs.korvane_report(korvane_text)
    machine.restrict(allowed)
    progress.phase("korvane_detect", 1, "detect")
    detect_text = programs.run([command.path(args, "korvane_detect")])
    progress.step()
    detect = programs.parse_detect(detect_text)
    progress.end()
    progress.clear()

    statuses, parts = {}, {}
    for name, body, title in PARTS:
        machine.restrict(allowed)
        command.say(f"== {title}")
        with command.within(name, f"{name}: "):
            statuses[name] = body(command, part_args(args, name))
        with open(results.path(name, FILES[name])) as f:
            parts[name] = strip(json.load(f))
    machine.restrict(allowed)
    after = os.getloadavg()
    progress.end()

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
        "compared_with": folders[0] if folders else None,
        # What the run planned and what each kind of step took here.
        "planned_seconds": planned_seconds(plan),
        "took": {k: {"steps": n, "seconds": t} for k, (n, t) in progress.took.items()},
    }
    with tempfile.TemporaryDirectory() as folder:
        pictures = page_pictures(folder, report_data, other)
        page.write(
            results.path("report.html"),
            report_data,
            pictures,
            other,
            (args.out, folders[0]) if other else None,
        )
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
    command.add(
        "out",
        nargs="?",
        help="folder for report.html, report.json and each part's own",
    )
    command.add(
        "--compare",
        metavar="FOLDER",
        nargs="+",
        default=None,
        help="with OUT: an earlier report's folder, from this machine or another, "
        "put beside the new one; without: two saved reports, A B, put side by side "
        "in B/compare.html, nothing measured",
    )
    return command.run(lambda args: report(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
