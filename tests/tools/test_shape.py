"""The shape of the package, read from its own source: the commands on top,
each importing no other; parts that measure, showing that draws from
results, and what both share below them, each layer importing only the
layers below it; no circle of imports; and modules and functions small
enough to read whole."""

import ast
import os

import pytest

from conftest import SOURCE

PACKAGE = os.path.join(SOURCE, "korvane_tools")
# What each layer may import, besides itself.
BELOW = {
    "common": set(),
    "measure": {"common"},
    "parts": {"common", "measure"},
    "show": {"common"},
    # What the commands share: the command line and the results folder need
    # the verdict's lines; running a part needs the parts and their showing.
    "support": {"common", "show", "parts", "measure"},
    "command": {"common", "show", "parts", "measure", "support"},
}
SUPPORT = {"cli", "output", "running"}
MAX_LINES, MAX_FUNCTION = 500, 80


def modules():
    """{dotted name: its source file} of every module of the package."""
    found = {}
    for folder, _, files in os.walk(PACKAGE):
        for name in files:
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, SOURCE)[: -len(".py")].split(os.sep)
                if rel[-1] == "__init__":
                    rel = rel[:-1]
                found[".".join(rel)] = path
    return found


def layer(name):
    """The layer of a module of the package: a command is a top-level
    module with a main()."""
    parts = name.split(".")
    if len(parts) == 1:
        return "package"
    if len(parts) > 2 or parts[1] in BELOW:
        return parts[1]
    if parts[1] in SUPPORT:
        return "support"
    return "command"


def imports(name, path):
    """The package's modules that a module imports, anywhere in it (at its
    top or inside a function)."""
    tree = ast.parse(open(path).read())
    package = name.split(".") if path.endswith("__init__.py") else name.split(".")[:-1]
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found |= {a.name for a in node.names if a.name.startswith("korvane_tools")}
        elif isinstance(node, ast.ImportFrom):
            base = package[: len(package) - node.level + 1] if node.level else []
            module = ".".join(base + ([node.module] if node.module else []))
            if not module.startswith("korvane_tools"):
                continue
            # "from . import x" names a module; "from .x import y" a name in x.
            found |= {
                f"{module}.{a.name}" if f"{module}.{a.name}" in ALL else module
                for a in node.names
            }
    return found


ALL = modules()
GRAPH = {name: imports(name, path) for name, path in ALL.items()}


def test_the_package_holds_each_layer_it_says_it_holds():
    layers = {layer(name) for name in ALL}
    assert layers == {"package", *BELOW}
    commands = sorted(n for n in ALL if layer(n) == "command")
    assert commands == [
        f"korvane_tools.{c}"
        for c in ("compare", "fleet", "limits", "report", "scaling", "sweep")
    ]


@pytest.mark.parametrize("name", sorted(ALL))
def test_a_module_imports_only_the_layers_below_its_own(name):
    mine = layer(name)
    allowed = BELOW.get(mine, set()) | {mine}
    wrong = sorted(
        m for m in GRAPH[name] if layer(m) not in allowed and layer(m) != "package"
    )
    if mine == "command":
        # Below the commands lies everything but another command.
        wrong = sorted(m for m in GRAPH[name] if layer(m) == "command" and m != name)
    assert wrong == [], f"{name} ({mine}) imports {wrong}"


def test_no_circle_of_imports():
    seen, done = [], set()

    def visit(name):
        if name in done:
            return
        assert name not in seen, " -> ".join(seen[seen.index(name) :] + [name])
        seen.append(name)
        for other in GRAPH.get(name, ()):
            if other != name:
                visit(other)
        seen.pop()
        done.add(name)

    for name in sorted(GRAPH):
        visit(name)


@pytest.mark.parametrize("name", sorted(ALL))
def test_a_module_and_its_functions_can_be_read_whole(name):
    source = open(ALL[name]).read()
    assert source.count("\n") <= MAX_LINES
    long = [
        f"{node.name}: {node.end_lineno - node.lineno + 1} lines"
        for node in ast.walk(ast.parse(source))
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))
        and node.end_lineno - node.lineno + 1 > MAX_FUNCTION
    ]
    assert long == []
