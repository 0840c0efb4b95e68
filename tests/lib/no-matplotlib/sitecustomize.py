"""On PYTHONPATH, matplotlib absent as far as Python can tell: every import
of it, and every search for it, refused, as where it is not installed."""

import importlib.abc
import sys


class Absent(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name.split(".")[0] == "matplotlib":
            raise ModuleNotFoundError(f"No module named {name!r}")


sys.meta_path.insert(0, Absent())
