"""Every part's picture of a report, in both of the page's layouts, drawn
from the parts' results alone (a report just measured or saved), with
another run's lines dashed where the page compares two."""

import os

from . import limits, page, scaling, style, sweep

DRAW = {"sweep": sweep.draw, "scaling": scaling.draw, "limits": limits.draw}


def draw_part(name, data, path, layout, title, other=None):
    """One part's picture from its result, laid out for layout; other, where
    given, is (its label, the other run's result of the part): its lines
    dashed. Returns (its width, its smallest text in pixels)."""
    drawn = DRAW[name](path, data, layout, title, other)
    if name == "limits":
        return drawn["pixels"][0], drawn["text_px"]
    return layout.width, drawn


def label(report, folder):
    """A run as its pictures name it: its folder, its processor and date,
    and whether it was a quick run, so that two runs of one machine are
    told apart."""
    quick = ", a quick run: short, nothing checked" if report["quick"] else ""
    return f"{folder} ({report['machine']['processor']}, {report['date']}{quick})"


def page_pictures(folder, report, other=None, names=None, on_picture=None):
    """Every part's picture in both layouts, drawn into folder from the
    parts' results, with the other run's lines dashed where other is given
    (names: the folders of this run and of the other): {part: what
    page.picture_html takes}. on_picture, where given, is called after
    each picture."""
    pictures = {}
    mine, theirs_name = names or ("this run", "the other run")
    for name in ("sweep", "scaling", "limits"):
        data = report["parts"][name]
        title = data.get("title", page.TITLES[name])
        theirs = None
        if other:
            title = f"{label(report, mine)} against {label(other, theirs_name)}"
            theirs = (label(other, theirs_name), other["parts"][name])
        found = {}
        for layout in (style.WIDE, style.NARROW):
            path = os.path.join(folder, f"{name}-{layout.name}.png")
            width, text = draw_part(name, data, path, layout, title, theirs)
            found[layout.name] = path
            found[f"{layout.name}_text_px"] = text
            if layout is style.WIDE:
                found["wide_width"] = width
            if on_picture:
                on_picture()
        pictures[name] = found
    return pictures
