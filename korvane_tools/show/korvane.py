"""korvane against Google Benchmark, shown from its result: the processor
and the rounds, each kernel's rates, ratio, speed over korvane_base and its
bound, and the wall time of one whole korvane run."""

from . import pairs
from .verdict import counted


# The next step a verdict names, by its outcome.
ADVICE = {
    "rounds": "at this spread about {rounds} rounds decide it: python3 -m korvane_tools.compare "
    "--rounds {rounds}",
    "shared": "{busy}: run on the CPUs they leave free: taskset -c {free} python3 -m korvane_tools.compare",
    "quick": "without --quick the comparison checks its targets: python3 -m "
    "korvane_tools.compare",
    "missed": "to see whether it follows the programs or this CPU, run on "
    "another: python3 -m korvane_tools.compare --cpu N",
    "undecided": "run again when the machine is quieter, or on another CPU: "
    "python3 -m korvane_tools.compare --cpu N",
}


def lines(result):
    rounds = result["rounds"]
    lines = [
        f"processor: {result['processor']}, both programs on CPU {result['cpu']}, "
        f"{counted(rounds, 'round')} in "
        f"random order (seed {result['seed']})",
        f"{'kernel':<18} {'korvane M/s':>11} {'gbench M/s':>10} "
        f"{'ratio':>6} {'x base':>7} {'bound':>5} {'of bound':>8}  ratio's interval",
    ]
    for k, f in result["kernels"].items():
        ratio = f["ratio"]
        lines.append(
            f"{k:<18} {f['korvane']:>11.0f} {f['gbench']:>10.0f} "
            f"{ratio['median']:>6.3f} {f['x_base']:>7.2f} {f['bound']:>5} "
            f"{f['x_base'] / f['bound']:>8.1%}  {pairs.figure(ratio)}"
        )
    for k, f in result["kernels"].items():
        if f["ratio"].get("cause"):
            lines += pairs.cause(dict(f["ratio"], cause=f"{k}: {f['ratio']['cause']}"))
    wall = result["wall"]
    lines.append(
        f"one whole korvane run: {wall['median']:.2f} s wall "
        f"(median of {wall['runs']}; longest {wall['longest']:.2f} s)"
    )
    return lines
