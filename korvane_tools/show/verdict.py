"""The verdict that closes a run: one line per part, the exit status and
what it means, and the next step that applies."""

import textwrap

from ..common.cpus import cpu_list
from ..common.judge import MET as OK, MISSED as SHORT, UNDECIDED, busy_text
from ..common.tally import worst

# The longest line a run prints, so that a terminal of any width shows it
# whole.
WIDTH = 100


def part_line(label, entries):
    """One part's line of the verdict: its outcome, how many of its targets
    came out so, and its worst figure."""
    outcome, e = worst(entries)
    if outcome is None:
        return f"{label}: no target"
    n = sum(x["outcome"] == outcome for x in entries)
    count = (
        f"all {n} targets" if n == len(entries) else f"{n} of {len(entries)} targets"
    )
    which = "the closest" if outcome == OK else "the worst"
    text = f"{label}: {outcome}, {count}; {which}: {e['what']}: {e['figure']}"
    if e["target"]:
        text += f" (target {e['target']})"
    return text


def wrapped(text, indent="  ", more="    "):
    return textwrap.wrap(
        text,
        WIDTH,
        initial_indent=indent,
        subsequent_indent=more,
        break_on_hyphens=False,
    )


def counted(n, noun):
    """'1 run', '3 runs'."""
    return f"{n} {noun}" if n == 1 else f"{n} {noun}s"


def verdict_lines(name, groups, quick=False, advice=None, status=True):
    """The verdict that closes a run, as lines: one line per part (groups:
    [(label, entries)]), the exit status and its meaning, and the next
    step that applies (advice: {outcome: text}); the parts only where
    status is false (a saved run's verdict, shown by a command that exits
    with its own)."""
    lines = [f"verdict of {name}:"]
    if quick:
        return lines + quick_lines(groups, advice, status)
    entries = [e for _, group in groups for e in group]
    for label, group in groups:
        lines += wrapped(part_line(label or name, group))
    outcomes = {e["outcome"] for e in entries}
    if not entries:
        lines += wrapped("no target was judged")
    if not status:
        return lines
    if outcomes <= {OK}:
        lines += wrapped("exit status 0: every target met")
        return lines
    said = [o for o in (SHORT, UNDECIDED) if o in outcomes]
    lines += wrapped(
        "exit status 1: "
        + " and ".join(
            {
                SHORT: "a target missed (the interval wholly short of it)",
                UNDECIDED: "a target undecided (the interval still across it after "
                "the last round: the machine moved too much to tell)",
            }[o]
            for o in said
        )
    )
    for step in next_steps(entries, said, advice or {}):
        lines += wrapped(f"next: {step}")
    return lines


# Beyond this many rounds, more of them is no advice: the machine must be
# quieter.
MOST_ROUNDS = 200


def next_steps(entries, said, advice):
    """The next steps a verdict gives, in order: for a target missed, its
    advice; for one undecided because every round shared its CPUs, a run
    on the CPUs other programs left free; for one its spread could decide,
    that many rounds; and a quieter machine."""
    steps = [advice[SHORT]] if SHORT in said and advice.get(SHORT) else []
    if UNDECIDED not in said:
        return steps
    details = [e.get("detail") or {} for e in entries if e["outcome"] == UNDECIDED]
    busy = {}
    for d in details:
        if d.get("rounds") == 0:
            for cpu, share in (d.get("busy") or {}).items():
                busy[int(cpu)] = max(busy.get(int(cpu), 0.0), share)
    allowed = set(advice.get("cpus", ()))
    if busy and allowed - set(busy) and advice.get("shared"):
        steps.append(
            advice["shared"].format(
                busy=busy_text(busy), free=cpu_list(allowed - set(busy))
            )
        )
    needed = [d["rounds_needed"] for d in details if d.get("rounds_needed")]
    if needed and max(needed) <= MOST_ROUNDS and advice.get("rounds"):
        steps.append(advice["rounds"].format(rounds=max(needed)))
    if advice.get(UNDECIDED):
        steps.append(advice[UNDECIDED])
    return steps


def quick_lines(groups, advice, status):
    """A quick run's verdict: each part (or the run) not checked, and, where
    the run ends with it, its status and the run that checks them."""
    what = "--quick: it shows that the run works"
    lines = []
    for label, _ in groups:
        lines += wrapped(f"{label}: targets not checked ({what})")
    if not groups:
        lines += wrapped(f"targets: not checked ({what})")
    if status:
        lines += wrapped("exit status 0: the run is complete")
        if (advice or {}).get("quick"):
            lines += wrapped(f"next: {advice['quick']}")
    return lines
