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

import json
import os
import socket
import sys
import tempfile
import time

from . import cli
from .common.cpus import cpus_text
from .common.exits import MET, MISSED, Usage
from .common.progress import duration, planned_seconds
from .common.tally import status_of
from .show import page, pictures, summary
from .show.verdict import verdict_lines

NAME = "korvane_report"
ADVICE = {
    "rounds": "at this spread about {rounds} rounds decide it: korvane_report OUT "
    "--rounds {rounds}",
    "shared": "{busy}: run on the CPUs they leave free: taskset -c {free} "
    "korvane_report OUT",
    "quick": "without --quick the report checks every target: korvane_report OUT",
    "missed": "the rounds show the figure short of its target, not a moment of "
    "noise: the part's table on the page shows it; a run on another machine, put "
    "beside this one (korvane_report --compare OUT OTHER), shows whether it is "
    "this machine's",
    "undecided": "run again when the machine is quieter (korvane_report OUT2), "
    "then put both side by side: korvane_report --compare OUT OUT2",
}
PARTS = (
    ("sweep", "the working-set sweep"),
    ("scaling", "every core at once"),
    ("limits", "the core's own limits"),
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


def strip(data):
    """A part's JSON without Google Benchmark's runs: the page's figures
    only."""
    return {k: v for k, v in data.items() if k != "benchmarks"}


def compare_saved(command, args, older, newer):
    """Two saved reports side by side, nothing measured and nothing of
    korvane's needed: newer's page against older's, written as
    newer/compare.html."""
    other, mine = load(older), load(newer)
    command.need(args, likwid=False, programs=False)
    results = command.output(newer)
    with tempfile.TemporaryDirectory() as folder:
        drawn = pictures.page_pictures(folder, mine, other, (newer, older))
        page.write(results.path("compare.html"), mine, drawn, other, (newer, older))
    results.commit()
    command.say(f"wrote {results.final('compare.html')}: {newer} beside {older}")
    for folder, data in ((newer, mine), (older, other)):
        groups = [(name, data["targets"][name]["judged"]) for name, _ in PARTS]
        lines = verdict_lines(
            f"{NAME} in {folder}", groups, data["quick"], status=False
        )
        command.say("\n".join(lines))
    command.say(
        "exit status 0: the page is written; each run's own verdict stands above"
    )
    return MET


def same(a, b):
    return os.path.realpath(a) == os.path.realpath(b)


def usage(args):
    """A report is one OUT (with one earlier report, or none), or two saved
    reports and no OUT: anything else is said in one line of what is
    wrong."""
    folders, out = args.compare or [], args.out
    if len(folders) > 2:
        raise Usage(
            f"--compare takes two saved reports at most, not {len(folders)}: give "
            "OUT before --compare"
        )
    if len(folders) == 2:
        if out is not None:
            raise Usage(
                f"--compare A B puts two saved reports side by side and takes no "
                f"OUT: {out}"
            )
        if same(*folders):
            raise Usage(f"--compare {folders[0]} {folders[1]}: the same report twice")
        return
    if out is None and folders:
        raise Usage(f"--compare {folders[0]}: give OUT, or a second saved report")
    if out is None:
        raise Usage("give OUT, the folder for the report")


def run_report(command, args):
    usage(args)
    folders = args.compare or []
    if len(folders) == 2:
        return compare_saved(command, args, *folders)
    other = load(folders[0]) if folders else None
    command.need(args, likwid=command.profile != "quick")
    return measured(command, args, other, folders)


def measured(command, args, other, folders):
    """A report measured now: korvane, korvane_detect and each part in turn,
    each part's folder and the page written from their results."""
    # Only a report that measures loads the measuring code: two saved
    # reports put side by side are drawn from their JSON alone.
    from . import running
    from .measure import machine
    from .parts import korvane, limits, scaling, sweep

    results = command.output(args.out)
    allowed = machine.allowed_cpus()
    before = os.getloadavg()
    date = time.strftime("%Y-%m-%d %H:%M %Z")
    bench = os.path.join(args.bin, "korvane_bench")

    def plan(profile):
        return (
            [("korvane", 1), ("detect", 1)]
            + sweep.plan(bench, profile)
            + scaling.plan(bench, profile, False)
            + limits.plan(bench, profile)
            + [("picture", len(PARTS) * 3)]
        )

    command.start(plan(command.profile))
    own = korvane.report(running.run_of(command, args, None, start=False), allowed)
    measure = {
        "sweep": sweep.sweep,
        "scaling": scaling.scaling,
        "limits": limits.limits,
    }
    statuses, parts, wrote = {}, {}, []
    for name, title in PARTS:
        machine.restrict(allowed)
        command.say(f"== {title}")
        command.progress.heading = f"{name}: "
        run = running.run_of(command, args, running.SHOWN[name][0], start=False)
        result = measure[name](run, command.profile)
        wrote.append(running.write(command, results, name, result, (name,)))
        command.progress.heading = ""
        statuses[name] = status_of(result["targets"]["judged"], args.quick)
        with open(results.path(name, FILES[name])) as f:
            parts[name] = strip(json.load(f))
    machine.restrict(allowed)
    after = os.getloadavg()
    command.progress.end()
    facts = {
        "date": date,
        "allowed": allowed,
        "caches": machine.caches_text(allowed),
        "load": (before, after),
        "plan": plan(command.profile),
        "full": plan("full"),
        "compared_with": folders[0] if folders else None,
    }
    data = report_json(command, args, own, parts, facts)
    write_page(command, args, results, data, (other, folders), (wrote, facts["full"]))
    return MISSED if MISSED in statuses.values() else MET


def report_json(command, args, own, parts, facts):
    """What report.json holds: the machine, korvane's and korvane_detect's
    reports, each part's result, its targets and what the run took."""
    header = own["korvane"]["text"].splitlines()
    sweep_data = parts["sweep"]
    before, after = facts["load"]
    return {
        "date": facts["date"],
        "quick": args.quick,
        "profile": command.profile,
        "machine": {
            "processor": sweep_data["processor"],
            # The node a fleet of reports names it by.
            "host": socket.gethostname(),
            "cpus": cpus_text(facts["allowed"]),
            "caches": facts["caches"],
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
        "korvane": own["korvane"],
        "detect": own["detect"],
        "detect_text": own["detect_text"],
        "parts": parts,
        "targets": {
            name: dict(zip(("state", "judged", "named"), summary.targets(data)))
            for name, data in parts.items()
        },
        "compared_with": facts["compared_with"],
        # What the run planned and what each kind of step took here.
        "planned_seconds": planned_seconds(facts["plan"], command.profile),
        "took": {
            k: {"steps": n, "seconds": t} for k, (n, t) in command.progress.took.items()
        },
    }


def write_page(command, args, results, data, compared, said):
    """The page and report.json, put in place with the parts' folders, and
    then, not before, the lines that say where everything went; the
    report's verdict. compared: (the other report, or None; the folders
    given to --compare); said: (the parts' lines of what they wrote, the
    plan of a full report)."""
    (other, folders), (wrote, full) = compared, said
    progress = command.progress
    names = (args.out, folders[0]) if other else None
    progress.phase("drawing the page's pictures", len(PARTS) * 2, "picture")
    with tempfile.TemporaryDirectory() as folder:
        drawn = pictures.page_pictures(folder, data, other, names, progress.step)
        page.write(results.path("report.html"), data, drawn, other, names)
    progress.end()
    progress.clear()
    with open(results.path("report.json"), "w") as f:
        json.dump(data, f, indent=1)
    results.commit()
    command.say("\n".join(wrote))
    command.say(
        f"wrote {results.final('report.html')} and {results.final('report.json')}"
    )
    groups = [
        (name, data["parts"][name].get("targets", {}).get("judged", []))
        for name, _ in PARTS
    ]
    advice = dict(ADVICE, cpus=command.allowed)
    advice["quick"] += f" (about {duration(planned_seconds(full))} here)"
    command.close(verdict_lines(NAME, groups, args.quick, advice), full)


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
        metavar="OUT",
        help="folder for report.html, report.json and each part's own picture and "
        "JSON",
    )
    command.add(
        "--compare",
        nargs="+",
        default=None,
        shown="A [B]",
        help="OUT --compare A: a new report, with an earlier one (A, from this "
        "machine or another) beside it; --compare A B, without OUT: two saved "
        "reports side by side in B/compare.html, nothing measured",
    )
    return command.run(lambda args: run_report(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
