"""What a command does with a part: runs it, its lines shown as each
section of its result comes, then draws its picture and writes its JSON
into a folder of the results, from that result alone, as a saved one
would be drawn."""

import json

from .parts.run import Run
from .show import limits, scaling, sweep

# Each part's showing and the files it writes.
SHOWN = {
    "sweep": (sweep, "sweep.png", "sweep.json"),
    "threads": (sweep, "sweep.png", "sweep.json"),
    "scaling": (scaling, "scaling.png", "scaling.json"),
    "limits": (limits, "limits.png", "limits.json"),
}


def run_of(command, args, shown, start=True, picture=True):
    """What a part runs with: the command's programs, progress and seed;
    its plan said at its start where start (a report says the whole run's
    at its own), with the picture it ends with where picture; each section
    of its result shown by shown (its SECTIONS) as it comes."""

    def ready(section, data):
        command.lines(shown.SECTIONS[section](data))

    def started(plan):
        command.start(plan + ([("picture", 1)] if picture else []))

    return Run(
        args.bin,
        command.progress,
        command.rng,
        command.seed,
        started if start else None,
        ready,
        command.rounds,
    )


def write(command, results, name, result, folder=()):
    """Draws the picture of a part's result and writes its JSON into the
    results (in folder, a part of a report): the line that says so, once
    they are in place."""
    shown, picture, data = SHOWN[name]
    picture_path = results.path(*folder, picture)
    command.progress.phase("drawing its picture", 1, "picture")
    drawn = shown.draw(picture_path, result)
    command.progress.step()
    command.progress.clear()
    if name == "limits":
        result["figure"] = shown.figure_json(result, drawn)
    with open(results.path(*folder, data), "w") as f:
        json.dump(result, f, indent=1)
    return shown.wrote(
        result, results.final(*folder, picture), results.final(*folder, data)
    )
