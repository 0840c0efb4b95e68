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


def page_pictures(folder, report, other=None, parts=("sweep", "scaling", "limits")):
    """Every part's picture in both layouts, drawn into folder from the
    parts' results, with the other run's lines dashed where other is given:
    {part: what page.picture_html takes}."""
    pictures = {}
    for name in parts:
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
