#!/usr/bin/env python3
"""Runs korvane_report --quick twice, the second compared with the first,
then the two saved reports compared without a run, and opens the pages in
a real browser (Debian's headless Chromium) with no network: at a
desktop's and at a phone's width every picture shows in its frame, not
blank; nothing is wider than the page, not even inside a box that could
scroll, no word is broken across two lines, and every picture's smallest
text is 10 CSS pixels or more as shown; the page holds korvane's kernel lines as korvane printed them,
the processor's name and each picture; a compared page names both folders
and gives each kernel's ratio; and no page refers to anything outside
itself.

usage: report_check.py BIN WORK
"""
import html
import json
import os
import re
import shutil
import subprocess
import sys

from checks import fail, kernels_here, read_png, run_tool
from korvane_tools.show.page import FRAME

import numpy

# (width, height) of the browser's window: the whole page fits in it.
WIDTHS = {"desktop": (1280, 7000), "phone": (390, 20000)}
PARTS = ("sweep", "scaling", "limits")


def chromium(*args):
    """Headless Chromium with no network at all (a network namespace of its
    own, with no interface but a loopback that is down) and a profile of
    its own; root must pass --no-sandbox."""
    browser = shutil.which("chromium")
    if browser is None:
        fail("chromium is not installed (Debian package chromium)")
    profile = os.path.join(WORK, "profile")
    command = [
        browser,
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        f"--user-data-dir={profile}",
    ]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    unshare = ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
    run = subprocess.run(
        unshare + command + list(args), capture_output=True, text=True, timeout=120
    )
    if run.returncode != 0:
        fail(
            f"chromium {' '.join(args)}: exit status {run.returncode}: {run.stderr[-2000:]}"
        )
    return run.stdout


def frames(pixels):
    """The boxes (top, bottom, left, right) drawn in the pictures' frame
    colour, top to bottom."""
    rgb = numpy.array([int(FRAME[i : i + 2], 16) for i in (1, 3, 5)]) / 255
    mask = (abs(pixels - rgb) < 2 / 255).all(axis=2)
    rows = numpy.flatnonzero(mask.sum(axis=1) > 100)
    # Each frame's top and bottom border: a run of rows; two runs per box.
    runs, start = [], None
    for i, r in enumerate(rows):
        if start is None:
            start = r
        if i + 1 == len(rows) or rows[i + 1] != r + 1:
            runs.append((start, r))
            start = None
    if len(runs) % 2:
        fail(f"the frames' borders do not pair up: {runs}")
    boxes = []
    for (top, _), (_, bottom) in zip(runs[::2], runs[1::2]):
        cols = numpy.flatnonzero(mask[top:bottom].sum(axis=0) > (bottom - top) / 2)
        boxes.append((top, bottom, cols[0], cols[-1]))
    return boxes


def check_screens(name, page):
    for width, size in WIDTHS.items():
        shot = os.path.join(WORK, f"{name}-{width}.png")
        chromium(f"--window-size={size[0]},{size[1]}", f"--screenshot={shot}", page)
        pixels = read_png(shot, size)
        boxes = frames(pixels)
        if len(boxes) != len(PARTS):
            fail(
                f"{name} at a {width}'s width shows {len(boxes)} framed pictures, not {len(PARTS)}"
            )
        last = numpy.flatnonzero((pixels < 0.98).any(axis=(1, 2))).max()
        if last >= size[1] - 2:
            fail(f"{name} at a {width}'s width does not fit {size[1]} pixels")
        for part, (top, bottom, left, right) in zip(PARTS, boxes):
            inside = pixels[top + 4 : bottom - 3, left + 4 : right - 3]
            drawn = (inside < 0.9).any(axis=2).mean()
            colours = len(numpy.unique((inside * 15).round().reshape(-1, 3), axis=0))
            print(
                f"{name}, {width}: the {part} picture's box {right - left} x {bottom - top}, "
                f"{drawn:.1%} drawn, {colours} colours"
            )
            if right - left < 0.6 * size[0]:
                fail(
                    f"{name} at a {width}'s width: the {part} picture is {right - left} wide"
                )
            if drawn < 0.02 or colours < 8:
                fail(f"{name} at a {width}'s width: the {part} picture's box is blank")


# Measures the page as the browser lays it out in a frame of a given width,
# and writes what it found into the wrapper's own page, which --dump-dom
# prints: elements that stand out of the page, words broken across two
# lines, and each picture's smallest text in CSS pixels as shown.
MEASURE = """<!DOCTYPE html><html><body style="margin:0">
<iframe id="f" src="%s" style="border:0; width:%dpx; height:%dpx"></iframe>
<pre id="out"></pre>
<script>
document.getElementById("f").onload = function () {
  var d = this.contentDocument, view = d.defaultView;
  var width = d.documentElement.clientWidth;
  var found = {width: width, scroll_width: d.documentElement.scrollWidth,
               wider: [], pictures: []};
  d.body.querySelectorAll("*").forEach(function (el) {
    var r = el.getBoundingClientRect();
    if (!r.width) return;
    if (r.right > width + 0.5 || r.left < -0.5)
      found.wider.push(el.tagName.toLowerCase() + "." + el.className + " to " +
                       Math.round(r.right));
  });
  // A word the layout broke inside stands on two lines; a break after a
  // hyphen is one a reader expects.
  found.broken = [];
  var walk = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT);
  for (var node = walk.nextNode(); node; node = walk.nextNode()) {
    var text = node.textContent, re = /[^\s-]+/g, m;
    while ((m = re.exec(text))) {
      var range = d.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      var tops = {};
      Array.prototype.forEach.call(range.getClientRects(), function (r) {
        if (r.width) tops[Math.round(r.top)] = 1;
      });
      if (Object.keys(tops).length > 1) found.broken.push(m[0]);
    }
  }
  Array.prototype.forEach.call(d.images, function (img) {
    var narrow = img.currentSrc !== img.src;
    var px = parseFloat(narrow ? img.dataset.narrowTextPx : img.dataset.textPx);
    found.pictures.push({alt: img.alt, narrow: narrow, shown: img.clientWidth,
                         text: px * img.clientWidth / img.naturalWidth});
  });
  document.getElementById("out").textContent = JSON.stringify(found);
};
</script></body></html>"""
SMALLEST_TEXT = 10


def check_layout(name, page):
    """At each width: nothing wider than the page, and every picture's text
    at SMALLEST_TEXT CSS pixels or more; a phone gets the narrow pictures."""
    for width, size in WIDTHS.items():
        wrapper = os.path.join(WORK, f"measure-{name}-{width}.html")
        with open(wrapper, "w") as f:
            f.write(MEASURE % (page, size[0], 4000))
        dom = chromium(
            "--allow-file-access-from-files",
            "--virtual-time-budget=10000",
            "--dump-dom",
            "file://" + wrapper,
        )
        m = re.search(r'<pre id="out">(.*?)</pre>', dom, re.S)
        if not m or not m.group(1).strip():
            fail(f"{name} at a {width}'s width: the page could not be measured")
        found = json.loads(html.unescape(m.group(1)))
        print(
            f"{name}, {width}: {found['width']} CSS pixels wide, scrolling "
            f"{found['scroll_width']}; pictures "
            + ", ".join(
                f"{p['shown']} wide ({'narrow' if p['narrow'] else 'wide'}), text "
                f"{p['text']:.1f}"
                for p in found["pictures"]
            )
        )
        if found["scroll_width"] > found["width"] or found["wider"]:
            fail(
                f"{name} at a {width}'s width is wider than the page: "
                f"{found['scroll_width']} of {found['width']} CSS pixels; "
                f"{found['wider'][:5]}"
            )
        if found["broken"]:
            fail(
                f"{name} at a {width}'s width breaks words inside: "
                f"{found['broken'][:8]}"
            )
        for p in found["pictures"]:
            if p["text"] < SMALLEST_TEXT:
                fail(
                    f"{name} at a {width}'s width: {p['alt']}'s smallest text is "
                    f"{p['text']:.1f} CSS pixels"
                )
            if p["narrow"] != (width == "phone"):
                fail(
                    f"{name} at a {width}'s width shows the wrong layout of {p['alt']}"
                )


def check_self_contained(name, text):
    """No reference to anything outside the page: every src and href data
    or a place on the page, no url() or @import in its style."""
    for attribute, value in re.findall(
        r'\b(src|href|srcset|action|poster)\s*=\s*"([^"]*)"', text
    ):
        if not (value.startswith("data:") or value.startswith("#")):
            fail(f'{name} refers outside itself: {attribute}="{value[:80]}"')
    for thing in ("url(", "@import", "<link", "<script", "<iframe"):
        if thing in text:
            fail(f"{name} holds {thing}")
    print(f"{name}: nothing outside itself")


def check_dom(name, work, dom):
    with open(os.path.join(work, "report.json")) as f:
        report = json.load(f)
    text = html.unescape(re.sub(r"<[^>]+>", "", dom))
    lines = [
        line
        for line in report["korvane"]["text"].splitlines()
        if line.startswith("korvane_")
    ]
    if len(lines) != len(kernels_here(BIN)):
        fail(
            f"korvane printed {len(lines)} kernel lines, korvane_detect runs {len(kernels_here(BIN))}"
        )
    for line in lines:
        if line not in text:
            fail(f"{name}'s page lacks korvane's line {line!r}")
    brand = report["machine"]["processor"]
    if f"korvane report: {brand}" not in text:
        fail(f"{name}'s page does not name the processor {brand}")
    images = re.findall(r'<img src="data:image/png;base64,', dom)
    if len(images) != len(PARTS):
        fail(f"{name}'s page holds {len(images)} pictures, not {len(PARTS)}")
    print(
        f"{name}: korvane's {len(lines)} kernel lines, the processor, {len(images)} pictures"
    )
    return report, text


def main():
    global BIN, WORK
    BIN, WORK = sys.argv[1], sys.argv[2]
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    first, second = os.path.join(WORK, "first"), os.path.join(WORK, "second")
    run_tool("report", first, "--quick", "--bin", BIN)
    run_tool("report", second, "--quick", "--compare", first, "--bin", BIN)
    run_tool("report", "--compare", first, second, "--bin", BIN)
    pages = (
        ("the page", first, "report.html"),
        ("the compared page", second, "report.html"),
        ("the saved reports compared", second, "compare.html"),
    )
    for name, work, file in pages:
        page = os.path.join(work, file)
        with open(page) as f:
            check_self_contained(name, f.read())
        dom = chromium("--dump-dom", "file://" + page)
        report, text = check_dom(name, work, dom)
        check_screens(name.replace(" ", "-"), "file://" + page)
        check_layout(name.replace(" ", "-"), "file://" + page)
        if name != "the page":
            if f"with the other, {first}" not in text:
                fail(f"{name} does not name the other report's folder {first}")
            for kernel in kernels_here(BIN):
                row = re.search(rf"<tr><td>{kernel}</td>(.*?)</tr>", dom)
                if not row or not re.search(r"[0-9.]+×", row.group(1)):
                    fail(f"{name} gives no ratio for {kernel}")
    # The fleet's page of the two reports, as of two nodes.
    fleet = os.path.join(WORK, "fleet")
    run_tool("fleet", "--out", fleet, first, second, expect=None)
    page = os.path.join(fleet, "fleet.html")
    with open(page) as f:
        check_self_contained("the fleet's page", f.read())
    check_layout("the-fleet's-page", "file://" + page)
    print(
        "the pages whole in a browser with no network, at both widths none wider "
        "than the page and every picture's text readable, the compared ones with "
        "both folders and every ratio, and the fleet's page"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
