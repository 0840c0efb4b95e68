"""Holds every node of a cluster against the others, from their saved
reports, and names the slow ones. It measures nothing.

Given report folders (korvane_report OUT, --check or quick ones too, one a
node), or a folder holding one a node, it reads each node's figures:
korvane's five kernels (as korvane printed them, in processor time:
shown), and those a node is judged on, timed by the wall clock or the
core's cycles: korvane_bench's 16 KiB figures, each level of the one-core
sweep, memory on every core and the best ladder rung. Nodes of one
processor (its name, the kernels korvane runs there, AVX-512) are held
against each other only. For each figure it takes the median of the
nodes', and each node's ratio to it with an interval from the node's own
rounds or passes: slow where the interval lies wholly below --threshold
(95 %), fast wholly above its mirror, undecided where it straddles it.
It writes into OUT

  fleet.json   every node's figures, ratios and states, and the medians
  fleet.html   one page: a row per node, a column per figure, coloured by
               ratio, the slow ones first

and prints the nodes, slow first, and its verdict. --save-reference
FLEET.json keeps the fleet's medians; `korvane_fleet check --reference
FLEET.json FOLDER` holds one node's report against them, and exits 1 with
one line naming the figure and its ratio where the node is shown slow.

exit status: 0 no node slow, 1 a node slow or undecided, 2 a wrong option
or a folder that is no report.
"""

import json
import os
import sys

from . import cli
from .common import fleet
from .common.exits import MET, MISSED, Usage
from .show import fleet as shown

NAME = "korvane_fleet"


def load(folder):
    """A node's saved report.json, or one line and exit status 2."""
    path = os.path.join(folder, "report.json")
    try:
        with open(path) as f:
            data = json.load(f)
    except OSError:
        raise Usage(f"{folder}: no report there (it holds no report.json)") from None
    except ValueError:
        raise Usage(f"{path} is no report (it is not JSON)") from None
    if not isinstance(data, dict) or not {"machine", "parts", "korvane"} <= set(data):
        raise Usage(f"{path} is no korvane report")
    return data


def node_folders(folders):
    """The reports given: folders that hold a report.json, and in a folder
    that holds none, each of its folders that does."""
    found = []
    for folder in folders:
        if not os.path.isdir(folder):
            raise Usage(f"{folder}: there is no such folder")
        if os.path.exists(os.path.join(folder, "report.json")):
            found.append(folder)
            continue
        inside = sorted(
            os.path.join(folder, name)
            for name in os.listdir(folder)
            if os.path.exists(os.path.join(folder, name, "report.json"))
        )
        if not inside:
            raise Usage(f"{folder}: no report there, nor in any folder inside it")
        found += inside
    return found


def nodes_of(folders):
    """{node: its report}, each named by its host (or its folder)."""
    nodes = {}
    for folder in node_folders(folders):
        report = load(folder)
        name = report["machine"].get("host") or os.path.basename(
            os.path.normpath(folder)
        )
        if name in nodes:
            name = f"{name} ({folder})"
        nodes[name] = report
    return nodes


def fleet_result(nodes, threshold, reference=None):
    """What fleet.json holds: each processor's group, its medians and
    units, and each node's figures against them."""
    groups = {}
    for name, report in nodes.items():
        groups.setdefault(fleet.processor(report), {})[name] = report
    result = {"threshold": threshold, "nodes": sorted(nodes), "groups": []}
    for processor, reports in groups.items():
        found = {name: fleet.figures(r) for name, r in reports.items()}
        medians, spread, held = fleet.judged(
            found, threshold, (reference or {}).get(key(processor))
        )
        units = {f: fig.unit for figs in found.values() for f, fig in figs.items()}
        result["groups"].append(
            {
                "processor": list(processor),
                "medians": medians,
                "spreads": spread,
                "units": units,
                "nodes": {
                    name: {
                        "state": fleet.state(held[name]),
                        "long_runs": fleet.long_runs(found[name]),
                        "figures": {
                            f: dict(held[name][f], figure=found[name][f].json())
                            for f in held[name]
                        },
                    }
                    for name in found
                },
            }
        )
    return result


def key(processor):
    return " | ".join(processor)


def status(result):
    states = {n["state"] for g in result["groups"] for n in g["nodes"].values()}
    return MISSED if states & {fleet.SLOW, fleet.UNDECIDED} else MET


def run_fleet(command, args):
    if args.folders and args.folders[0] == "check":
        return check(command, args)
    if not args.folders:
        raise Usage("give the nodes' report folders, or a folder holding them")
    if args.reference:
        raise Usage("--reference is for korvane_fleet check")
    out = args.out or (args.folders[0] if len(args.folders) == 1 else None)
    if out is None:
        raise Usage("--out OUT: the folder for fleet.json and fleet.html")
    if not 0.5 < args.threshold < 1:
        raise Usage(f"--threshold {args.threshold}: give a share between 0.5 and 1")
    nodes = nodes_of(args.folders)
    results = command.output(out)
    result = fleet_result(nodes, args.threshold)
    with open(results.path("fleet.json"), "w") as f:
        json.dump(result, f, indent=1)
    shown.page(results.path("fleet.html"), result)
    if args.save_reference:
        save_reference(args.save_reference, result)
    results.commit()
    command.lines(shown.lines(result))
    command.say(
        f"wrote {results.final('fleet.html')} and {results.final('fleet.json')}"
    )
    command.lines(shown.verdict_lines(result))
    return status(result)


def save_reference(path, result):
    """The fleet's medians and spreads, by processor, for check."""
    reference = {
        "threshold": result["threshold"],
        "groups": {
            key(g["processor"]): {
                "medians": g["medians"],
                "spreads": g["spreads"],
                "nodes": len(g["nodes"]),
            }
            for g in result["groups"]
        },
    }
    with open(path, "w") as f:
        json.dump(reference, f, indent=1)


def check(command, args):
    """One node's report against a saved reference: exit status 1 and one
    line naming the figure and its ratio where it is shown slow."""
    if len(args.folders) != 2 or not args.reference:
        raise Usage("check takes --reference FLEET.json and one node's FOLDER")
    try:
        with open(args.reference) as f:
            reference = json.load(f)
    except (OSError, ValueError):
        raise Usage(f"--reference {args.reference}: no fleet's reference") from None
    report = load(args.folders[1])
    group = reference.get("groups", {}).get(key(fleet.processor(report)))
    if group is None:
        raise Usage(f"{args.folders[1]}: its processor is not in the reference")
    name = report["machine"].get("host") or os.path.basename(args.folders[1])
    found = {name: fleet.figures(report)}
    _, _, held = fleet.judged(found, args.threshold, group)
    node = {"state": fleet.state(held[name]), "figures": held[name]}
    command.say(shown.check_line(name, node))
    return MISSED if node["state"] == fleet.SLOW else MET


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        (),
        installed,
        None,
        "exit status: 0 no node slow, 1 a node slow or undecided, 2 a wrong "
        "option or a folder that is no report",
    )
    command.add(
        "folders",
        nargs="*",
        metavar="FOLDER",
        help="the nodes' report folders, or a folder holding one a node; check "
        "FOLDER: one node against --reference",
    )
    command.add("--out", metavar="OUT", help="folder for fleet.json and fleet.html")
    command.add(
        "--threshold",
        type=float,
        default=fleet.THRESHOLD,
        help="a node is slow in a figure whose interval lies wholly below this "
        "share of the fleet's median (default 0.95)",
    )
    command.add(
        "--save-reference",
        metavar="FLEET.json",
        help="keep the fleet's medians, for check",
    )
    command.add(
        "--reference",
        metavar="FLEET.json",
        help="with check: the fleet's medians a node is held against",
    )
    return command.run(lambda args: run_fleet(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
