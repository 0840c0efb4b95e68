"""What the pictures share: the drawing back end, the two layouts (panels
side by side for a wide screen, one above the other for a phone), each
kernel's colour, a line of measured points with their ranges and the
disturbed ones marked, and axes whose scale and ticks say what they
show."""

import atexit
import importlib
import math
import os
import shutil
import tempfile
import textwrap

from ..common.levels import human

DPI = 100
# No text in a picture below this, in points (14 pixels at DPI): shown at
# its own size or at three quarters of it, as a phone shows the narrow
# pictures, that is 10 CSS pixels or more.
TEXT = 10
TITLE = 11


class Layout:
    """How a picture is laid out: its width in pixels, the height of one
    panel, how many panels go side by side, and the title's width in
    characters."""

    def __init__(self, name, width, panel_height, columns, title_chars):
        self.name, self.width, self.panel_height = name, width, panel_height
        self.columns, self.title_chars = columns, title_chars

    def grid(self, panels):
        """(rows, columns) for so many panels."""
        columns = min(self.columns, panels)
        return math.ceil(panels / columns), columns


# A screen of a desktop's width, and a phone's: 440 pixels wide, which a
# phone 390 CSS pixels wide shows at about 350.
WIDE = Layout("wide", 1100, 460, 2, 120)
NARROW = Layout("narrow", 440, 380, 1, 44)


def config_folder():
    """Where matplotlib keeps its configuration and its font cache: its own
    folders, where they can be written; else one of this run's, removed
    when it ends, so that a user whose HOME cannot be written gets no
    warning from matplotlib and nothing left behind."""
    if "MPLCONFIGDIR" in os.environ:
        return
    home = os.path.expanduser("~")
    for variable, default in (
        ("XDG_CONFIG_HOME", ".config"),
        ("XDG_CACHE_HOME", ".cache"),
    ):
        folder = os.path.join(
            os.environ.get(variable) or os.path.join(home, default), "matplotlib"
        )
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError:
            break
        if not os.access(folder, os.W_OK):
            break
    else:
        return
    folder = tempfile.mkdtemp(prefix="korvane-matplotlib-")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    os.environ["MPLCONFIGDIR"] = folder


def pyplot():
    """matplotlib's pyplot, drawing into files only (no display needed),
    every text at TEXT points or more."""
    config_folder()
    matplotlib = importlib.import_module("matplotlib")
    matplotlib.use("Agg")
    matplotlib.rcParams.update(
        {
            "font.size": TEXT,
            "axes.titlesize": TITLE,
            "axes.labelsize": TEXT,
            "xtick.labelsize": TEXT,
            "ytick.labelsize": TEXT,
            "legend.fontsize": TEXT,
            "figure.titlesize": TITLE,
        }
    )
    return importlib.import_module("matplotlib.pyplot")


def ticker():
    pyplot()
    return importlib.import_module("matplotlib.ticker")


def color_of(kernel, kernels):
    """Each kernel's colour: matplotlib's own cycle, in korvane's order."""
    return f"C{kernels.index(kernel)}"


def hex_of(color):
    """A colour as #rrggbb, for a reader of the picture's pixels."""
    pyplot()
    return importlib.import_module("matplotlib.colors").to_hex(color)


def figure(pixels, **kw):
    """A figure of pixels (width, height) and its axes."""
    plt = pyplot()
    inches = (pixels[0] / DPI, pixels[1] / DPI)
    return plt.subplots(figsize=inches, dpi=DPI, **kw)


def panels(layout, count, legend_rows, title_lines=2, height=None):
    """A figure of count panels laid out for layout, with room for a title
    of title_lines above and a legend of legend_rows below: (figure, the
    panels' axes, the room's shares (top, bottom) of its height)."""
    rows, columns = layout.grid(count)
    line = TEXT * DPI / 72 * 1.5
    top = (TITLE * DPI / 72 * 1.4) * title_lines + 14
    bottom = legend_rows * line + 10
    pixels = (layout.width, height or rows * layout.panel_height + top + bottom)
    fig, axes = figure(pixels, nrows=rows, ncols=columns, squeeze=False)
    flat = list(axes.flat)
    for ax in flat[count:]:
        ax.set_visible(False)
    return fig, flat[:count], (top / pixels[1], bottom / pixels[1])


def finish(fig, layout, title, room, entries, columns=None):
    """The title above the panels, one legend of entries ((handles,
    labels)) below them, where it covers no data, and the panels fitted
    between."""
    fig.suptitle(wrap(title, layout.title_chars))
    handles, labels = entries
    if handles:
        fig.legend(
            handles,
            labels,
            loc="lower center",
            ncol=columns or (3 if layout is WIDE else 1),
            frameon=False,
        )
    # tight_layout makes room for the title above the panels itself: the
    # room kept for it in the figure's height goes to the panels.
    fig.tight_layout(rect=(0, room[1], 1, 1))


# What a panel's own axis labels and ticks take of its share of the width,
# in pixels, and the width of an average character of a title, in its size.
PANEL_MARGIN = 110
CHARACTER = 0.5


def panel_title(ax, text, layout, panels):
    """A panel's title, wrapped to the panel's width in a figure of so many
    panels laid out for layout, so that none runs off the picture."""
    columns = layout.grid(panels)[1]
    width = layout.width / columns - PANEL_MARGIN
    ax.set_title(wrap(text, int(width / (TITLE * DPI / 72 * CHARACTER))))


def title_lines(title, layout):
    """The lines a title takes, wrapped for layout."""
    return len(wrap(title, layout.title_chars).splitlines())


def legend_rows(count, layout, columns=None):
    """The rows a legend of count entries takes."""
    return math.ceil(count / (columns or (3 if layout is WIDE else 1)))


def smallest_text(fig):
    """The smallest text the figure shows, in its own pixels."""
    text = importlib.import_module("matplotlib.text")

    def shown(t):
        if not t.get_visible() or not t.get_text().strip():
            return False
        return t.axes is None or t.axes.get_visible()

    sizes = [t.get_fontsize() for t in fig.findobj(text.Text) if shown(t)]
    return min(sizes) * DPI / 72 if sizes else None


def save(fig, path):
    """Writes the picture; returns the smallest text in it, in pixels."""
    fig.savefig(path, dpi=DPI)
    smallest = smallest_text(fig)
    pyplot().close(fig)
    return smallest


def wrap(text, width=90):
    """A title in lines of at most width characters, so that a long
    processor name does not run off the picture."""
    return "\n".join(textwrap.wrap(text, width))


def points_line(ax, xs, points, scale, color, label=None, **kw):
    """One line through the medians of points (a Point per x, or None where
    there is none), each with its range from the lowest to the highest
    pass, and the disturbed ones marked with an open ring."""
    shown = [(x, p) for x, p in zip(xs, points) if p is not None]
    if not shown:
        return
    x = [x for x, _ in shown]
    median = [p.median * scale for _, p in shown]
    low = [(p.median - p.low) * scale for _, p in shown]
    high = [(p.high - p.median) * scale for _, p in shown]
    ax.errorbar(
        x,
        median,
        yerr=[low, high],
        color=color,
        linewidth=2,
        capsize=2,
        elinewidth=1,
        label=label,
        **{"marker": ".", **kw},
    )
    off = [(x, p.median * scale) for x, p in shown if p.disturbed]
    if off:
        ax.plot(
            [a for a, _ in off],
            [b for _, b in off],
            linestyle="none",
            marker="o",
            markersize=9,
            markerfacecolor="none",
            markeredgecolor=color,
        )


def other_line(ax, xs, points, scale, color):
    """The same line of another run, compared with this one: its medians,
    dashed, in the same colour."""
    shown = [(x, p.median * scale) for x, p in zip(xs, points) if p is not None]
    if shown:
        ax.plot(
            [x for x, _ in shown],
            [y for _, y in shown],
            color=color,
            linestyle="--",
            linewidth=1.5,
            alpha=0.9,
        )


def other_legend(ax, label):
    """The legend entry of the dashed lines: which run they are."""
    ax.plot(
        [], [], color="0.3", linestyle="--", linewidth=1.5, label=f"dashed: {label}"
    )


def kernel_order(mine, theirs=()):
    """The kernels of both runs, this run's first, each keeping its colour
    in both."""
    return list(mine) + [k for k in theirs if k not in mine]


def disturbed_legend(ax, why="passes over 10 % apart"):
    """The legend entry of the open ring, drawn once per picture."""
    ax.plot(
        [],
        [],
        linestyle="none",
        marker="o",
        markersize=8,
        markerfacecolor="none",
        markeredgecolor="0.3",
        label=f"disturbed ({why})",
    )


def legend_entries(ax):
    """The axes' legend handles and labels, the disturbed ring's last."""
    handles, labels = ax.get_legend_handles_labels()
    pairs = sorted(
        zip(handles, labels),
        key=lambda hl: (hl[1].startswith("disturbed"), hl[1].startswith("dashed")),
    )
    return [h for h, _ in pairs], [label for _, label in pairs]


def log_axis(axis, base=10):
    """A logarithmic axis with plain numbers at 1, 2 and 5 of each decade,
    not powers of ten."""
    t = ticker()
    axis.set_major_locator(t.LogLocator(base=base, subs=(1.0, 2.0, 5.0)))
    axis.set_major_formatter(t.FuncFormatter(lambda v, _: f"{v:g}"))
    axis.set_minor_locator(t.LogLocator(base=base, subs="auto"))
    axis.set_minor_formatter(t.NullFormatter())


def size_axis(ax, first, last):
    """A logarithmic axis of working-set sizes from the first size measured
    to the last, ticked in KiB, MiB and GiB at every power of four."""
    t = ticker()
    ax.set_xscale("log", base=2)
    ax.set_xlim(first / 1.15, last * 1.15)
    ax.xaxis.set_major_locator(t.LogLocator(base=4))
    ax.xaxis.set_major_formatter(t.FuncFormatter(lambda x, _: human(int(round(x)))))
    ax.xaxis.set_minor_locator(t.NullLocator())
