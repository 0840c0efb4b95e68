"""A judged ratio and a pair against likwid-bench as the console shows
them, from their JSON: the same lines for a pair just judged and for one
read back from a saved run."""

from ..common.levels import human
from .verdict import counted, wrapped


def figure(judged):
    """'98.7 % [95.9, 101.2]': a judged ratio's median and its interval."""
    if judged["low"] is None:
        return "no figure"
    return (
        f"{judged['median'] * 100:.1f} % [{judged['low'] * 100:.1f}, "
        f"{judged['high'] * 100:.1f}]"
    )


def of(judged, what):
    """'98.7 % [95.9, 101.2] of what, 9 rounds'."""
    return f"{figure(judged)} of {what}, {judged['rounds']} rounds"


def gb(rate):
    return "-" if rate is None else f"{rate / 1e9:.1f}"


def lines(where, pair):
    """A pair (its JSON) at where (its level or set) as the console shows
    it: two lines, and a third where rounds were run again."""
    share, huge = pair["share"], pair["huge"]
    second = f"    {gb(pair['korvane_bench'])} against {gb(pair['likwid_bench'])} GB/s"
    if huge:
        second += f"; huge pages {gb(pair['korvane_bench_huge_pages'])} GB/s, "
        second += figure(huge)
    if pair["point"] is not None:
        second += f"; point {gb(pair['point'])}"
    found = [
        f"  {where:<7} {human(pair['bytes']):>8}  {share['outcome']}: "
        f"{of(share, 'likwid-bench')}",
        second,
    ]
    shared = pair["rounds"]["rounds_run_again"]
    if shared:
        found.append(f"    {counted(shared, 'round')} run again: a CPU was shared")
    return found + cause(share)


def cause(judged):
    """Why a judged ratio is undecided, or its interval wide, as lines."""
    if not judged.get("cause"):
        return []
    return wrapped(judged["cause"], "    ", "      ")


def pair(data):
    """A pair just judged, (where, its JSON), as its lines."""
    return lines(*data)


def named(tally):
    """The figures a run named but did not judge (its tally's JSON)."""
    return [f"named, not judged: {text}" for text in tally["named"]]
