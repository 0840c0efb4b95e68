"""Showing from saved results: a quick report saved from a real run on
this project's machine (fixtures/quick_report: its report.json, each part's
JSON and what the run printed) shows the lines the run printed and draws
every picture from the JSON alone, with no korvane program and no
measuring code."""

import json
import os
import subprocess

import pytest

from conftest import PYTHON, SOURCE, fixture_path
from korvane_tools.show import limits, scaling, sweep

SAVED = fixture_path("quick_report")
SHOWN = {"sweep": sweep, "scaling": scaling, "limits": limits}
TITLES = {
    "sweep": "the working-set sweep",
    "scaling": "every core at once",
    "limits": "the core's own limits",
}


def saved(name):
    with open(os.path.join(SAVED, name)) as f:
        return json.load(f)


def printed(part):
    """What the run printed of one part: the lines after its heading, up to
    the next part's or the lines that say where the files went, once they
    were all in place; and its own of those."""
    with open(os.path.join(SAVED, "stdout.txt")) as f:
        lines = f.read().splitlines()
    start = lines.index(f"== {TITLES[part]}") + 1
    end = next(
        i for i in range(start, len(lines)) if lines[i].startswith(("== ", "wrote "))
    )
    (wrote,) = [line for line in lines if line.startswith(f"wrote OUT/{part}/")]
    return lines[start:end], wrote


@pytest.mark.parametrize("part", SHOWN)
def test_a_saved_part_shows_the_lines_its_run_printed(part):
    result = saved(f"{part}.json")
    lines, wrote = printed(part)
    assert SHOWN[part].lines(result) == lines
    assert (
        SHOWN[part].wrote(result, f"OUT/{part}/{part}.png", f"OUT/{part}/{part}.json")
        == wrote
    )


# Run in a process of its own, with no korvane program on PATH and every
# module of the measuring layers refused: what it imports, draws and finds.
DRAW = """
import importlib.abc, json, os, sys
class Refuse(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name.startswith(("korvane_tools.parts", "korvane_tools.measure")):
            raise ImportError("measuring code imported: " + name)
sys.meta_path.insert(0, Refuse())
from korvane_tools.show import pictures, limits, scaling, sweep, style
saved, out = sys.argv[1], sys.argv[2]
report = json.load(open(os.path.join(saved, "report.json")))
drawn = pictures.page_pictures(out, report, other=report)
for name, module in (("sweep", sweep), ("scaling", scaling), ("limits", limits)):
    result = json.load(open(os.path.join(saved, name + ".json")))
    drawn[name]["alone"] = module.draw(os.path.join(out, name + ".png"), result)
print(json.dumps(drawn))
"""


def test_every_picture_is_drawn_from_the_saved_json_alone(tmp_path):
    run = subprocess.run(
        [PYTHON, "-c", DRAW, SAVED, str(tmp_path)],
        env={"PATH": str(tmp_path), "PYTHONPATH": SOURCE, "HOME": str(tmp_path)},
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stderr
    drawn = json.loads(run.stdout)
    for name in SHOWN:
        for layout in ("wide", "narrow"):
            with open(drawn[name][layout], "rb") as f:
                assert f.read(8) == b"\x89PNG\r\n\x1a\n", (name, layout)
            # No text below 10 points, 14 pixels at the pictures' 100 dpi.
            assert drawn[name][f"{layout}_text_px"] >= 13.8
        assert os.path.getsize(tmp_path / f"{name}.png") > 10000
    assert drawn["limits"]["alone"]["pixels"][0] == 1100


def test_no_text_of_a_picture_runs_off_it(monkeypatch):
    # Each picture in both layouts, with a long title, as a long processor
    # name or a compared run gives one.
    from korvane_tools.show import style

    off = []
    save = style.save

    def checked(fig, path):
        fig.canvas.draw()
        width, height = fig.canvas.get_width_height()
        # The texts a reader reads: the title, each panel's title and axis
        # labels, and the legend.
        texts = [fig._suptitle] + [t for legend in fig.legends for t in legend.texts]
        for ax in fig.axes:
            texts += [ax.title, ax.xaxis.label, ax.yaxis.label]
        for text in texts:
            if text is None or not text.get_visible() or not text.get_text():
                continue
            box = text.get_window_extent()
            if box.x0 < 0 or box.x1 > width or box.y0 < 0 or box.y1 > height:
                off.append((path, text.get_text()))
        # And no blank band between the title and the panels' own titles.
        top = max(ax.title.get_window_extent().y1 for ax in fig.axes if ax.title)
        gap = fig._suptitle.get_window_extent().y0 - top
        if gap > 30:
            off.append((path, f"{gap:.0f} pixels under the title"))
        return save(fig, path)

    monkeypatch.setattr(style, "save", checked)
    long = (
        "this run, report-new (AMD EPYC 9B45 128-Core Processor, 2027-01-02 10:00 UTC)"
    )
    for part, module in SHOWN.items():
        result = saved(f"{part}.json")
        for layout in (style.WIDE, style.NARROW):
            module.draw(os.devnull, result, layout, f"{long} against {long}")
    assert off == []


@pytest.mark.parametrize(
    "runs, benchmarks, said",
    [(1, 1, "during 1 run of 1 benchmark;"), (4, 2, "during 4 runs of 2 benchmarks;")],
)
def test_the_clock_moved_line_counts_its_runs_and_benchmarks(runs, benchmarks, said):
    entry = {"title": "16 KiB", "runs": runs, "benchmarks": benchmarks}
    lines = limits.clock_moved(dict(entry, tries=3, still=0))
    assert lines[0] == f"16 KiB: the core's clock moved {said}"
