"""The CPUs and caches as sysfs shows them, and pinning."""

import os
import subprocess
import sys

import pytest

from korvane_tools.common.cpus import cpu_list, cpus_text
from korvane_tools.measure import machine
from korvane_tools.common.exits import Usage


@pytest.mark.parametrize(
    "cpus, short",
    [
        ([0], "0"),
        ([0, 1, 2, 3], "0-3"),
        ([0, 1, 2, 3, 5], "0-3,5"),
        ([8, 9, 10, 14], "8-10,14"),
        ([3, 1, 2, 7], "1-3,7"),
        ([2, 4, 6], "2,4,6"),
    ],
)
def test_cpu_lists_are_written_as_taskset_takes_them(cpus, short):
    assert cpu_list(cpus) == short


def sysfs(root, cpus, l3_shared_by):
    """A cache tree of this machine's kind: per CPU a 32 KiB L1 data and
    instruction cache and a 512 KiB L2, and a 32 MiB L3 shared by groups of
    l3_shared_by CPUs."""
    for cpu in cpus:
        group = cpu // l3_shared_by * l3_shared_by
        shared_l3 = f"{group}-{group + l3_shared_by - 1}"
        entries = [
            ("Data", 1, "32K", str(cpu)),
            ("Instruction", 1, "32K", str(cpu)),
            ("Unified", 2, "512K", str(cpu)),
            ("Unified", 3, "32768K", shared_l3),
        ]
        for i, (kind, level, size, shared) in enumerate(entries):
            index = root / f"cpu{cpu}" / "cache" / f"index{i}"
            index.mkdir(parents=True)
            for name, value in (
                ("type", kind),
                ("level", level),
                ("size", size),
                ("shared_cpu_list", shared),
            ):
                (index / name).write_text(f"{value}\n")


@pytest.mark.parametrize(
    "cpus, l3_shared_by, expected",
    [
        # One CPU: its own caches, the instruction cache left out.
        ([0], 8, [("L1", 32 << 10), ("L2", 512 << 10), ("L3", 32 << 20)]),
        # Four CPUs of one L3: private caches add up, the shared one once.
        ([0, 1, 2, 3], 8, [("L1", 128 << 10), ("L2", 2 << 20), ("L3", 32 << 20)]),
        # Two pieces of L3, as on processors of several chiplets.
        ([0, 1, 8, 9], 8, [("L1", 128 << 10), ("L2", 2 << 20), ("L3", 64 << 20)]),
    ],
)
def test_caches_add_up_each_distinct_copy_once(tmp_path, cpus, l3_shared_by, expected):
    sysfs(tmp_path, range(16), l3_shared_by)
    assert machine.caches(cpus, root=str(tmp_path)) == expected


def test_a_cpu_without_cache_entries_has_none(tmp_path):
    assert machine.caches([0], root=str(tmp_path)) == []


def test_pinning_to_a_cpu_not_allowed_is_a_usage_error():
    allowed = machine.allowed_cpus()
    outside = max(allowed) + 1
    with pytest.raises(Usage) as e:
        machine.pin(outside)
    assert str(e.value).startswith(f"--cpu {outside}: not among the ")
    assert cpus_text(allowed) in str(e.value)
    assert sorted(os.sched_getaffinity(0)) == allowed, "nothing was pinned"


@pytest.mark.parametrize(
    "cpus, said", [([3], "1 CPU (3)"), ([0, 1, 2, 5], "4 CPUs (0-2,5)")]
)
def test_cpus_are_counted_and_listed(cpus, said):
    assert cpus_text(cpus) == said


def watched(busy, stolen, own, wall, cpus):
    """A Watch over a run in which the CPUs' ticks (at 100 a second) moved by
    busy and stolen, this process and its children spent own seconds, over
    wall seconds."""
    ticks = iter([(0, 0), (busy, stolen)])
    seconds = iter([0.0, own])
    clock = iter([0.0, wall])
    return machine.Watch(
        cpus, lambda _: next(ticks), lambda: next(seconds), lambda: next(clock)
    ).stop()


@pytest.mark.parametrize(
    "busy, stolen, own, wall, cpus, shared",
    [
        # One CPU, the run alone on it.
        (100, 0, 1.0, 1.0, [3], False),
        # Something else took a fifth of it, or the hypervisor did.
        (120, 0, 1.0, 1.0, [3], True),
        (100, 20, 1.0, 1.0, [3], True),
        # Fifteen CPUs: their ticks' doubt, 7.5 ticks, is no other program.
        (1507, 0, 15.0, 1.0, list(range(15)), False),
        # A busy loop on one of the fifteen, half of the time.
        (1550, 0, 15.0, 1.0, list(range(15)), True),
        # Half a CPU-second of upkeep over a run of ten: a tenth of a CPU
        # counts as shared per second of the run, not per run.
        (1050, 0, 10.0, 10.0, [3], False),
        (1150, 0, 10.0, 10.0, [3], True),
    ],
)
def test_a_run_that_shared_its_cpus_is_seen_from_their_ticks(
    busy, stolen, own, wall, cpus, shared
):
    if os.sysconf("SC_CLK_TCK") != 100:
        pytest.skip("the cases count ticks of 10 ms")
    assert watched(busy, stolen, own, wall, cpus).shared is shared


def test_the_ticks_are_the_watched_cpus_busy_and_stolen_ones(tmp_path, monkeypatch):
    stat = tmp_path / "stat"
    stat.write_text(
        "cpu  9 9 9 9 9 9 9 9 9 9\n"
        "cpu0 1 2 3 1000 5 6 7 8 0 0\n"
        "cpu1 10 20 30 1000 50 60 70 80 0 0\n"
        "intr 123\n"
    )
    monkeypatch.setenv("KORVANE_PROC_STAT", str(stat))
    # user, nice, system, irq and softirq are busy; idle and iowait not.
    assert machine.cpu_ticks({1}) == (10 + 20 + 30 + 60 + 70, 80)
    assert machine.cpu_ticks({0, 1}) == (19 + 190, 8 + 80)


def test_the_commands_own_time_holds_its_childrens(tmp_path):
    # What a program it started spent on the CPU is the command's own, not
    # another program's: left out, every run would read shared.
    before = machine.own_seconds()
    subprocess.run(
        [
            sys.executable,
            "-c",
            "import time\nt = time.process_time()\n"
            "while time.process_time() - t < 0.3: pass",
        ],
        check=True,
    )
    assert machine.own_seconds() - before >= 0.25


def test_the_cpus_another_program_keeps_busy_are_named_with_how_busy():
    if os.sysconf("SC_CLK_TCK") != 100:
        pytest.skip("the case counts ticks of 10 ms")
    # Over a quarter of a second (25 ticks) with nothing of this run on
    # them: CPU 3 busy 24 ticks, CPU 4 one tick of upkeep, CPU 5 stolen by
    # the hypervisor for 10.
    seen = iter(
        [
            {3: (1000, 0), 4: (500, 0), 5: (100, 40)},
            {3: (1024, 0), 4: (501, 0), 5: (100, 50)},
        ]
    )
    busy = machine.busy_cpus([3, 4, 5], 0.25, lambda _: next(seen), lambda _: None)
    assert busy == {3: pytest.approx(0.96), 5: pytest.approx(0.40)}
