"""The CPUs and caches as sysfs shows them, and pinning."""

import os

import pytest

from korvane_tools import machine
from korvane_tools.exits import Usage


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
    assert machine.cpu_list(cpus) == short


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
    assert machine.cpus_text(allowed) in str(e.value)
    assert sorted(os.sched_getaffinity(0)) == allowed, "nothing was pinned"


@pytest.mark.parametrize(
    "cpus, said", [([3], "1 CPU (3)"), ([0, 1, 2, 5], "4 CPUs (0-2,5)")]
)
def test_cpus_are_counted_and_listed(cpus, said):
    assert machine.cpus_text(cpus) == said
