"""What the pictures share: the drawing back end, each kernel's colour, the
size of a picture's pixels."""

import importlib

DPI = 100


def pyplot():
    """matplotlib's pyplot, drawing into files only (no display needed)."""
    matplotlib = importlib.import_module("matplotlib")
    matplotlib.use("Agg")
    return importlib.import_module("matplotlib.pyplot")


def color_of(kernel, kernels):
    """Each kernel's colour: matplotlib's own cycle, in korvane's order."""
    return f"C{kernels.index(kernel)}"


def figure(pixels, **kw):
    """A figure of pixels (width, height) and its axes."""
    plt = pyplot()
    inches = (pixels[0] / DPI, pixels[1] / DPI)
    return plt.subplots(figsize=inches, dpi=DPI, **kw)


def save(fig, path):
    fig.savefig(path, dpi=DPI)
    pyplot().close(fig)
