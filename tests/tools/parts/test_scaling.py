"""likwid-bench's loads at every count, the roof of the scaling picture:
each run as long as a round's side, from korvane_bench's rate there."""

import io
import types

from korvane_tools.common.progress import Progress
from korvane_tools.measure import programs
from korvane_tools.parts import scaling

GiB = 1 << 30


def test_each_load_runs_about_a_rounds_seconds_or_as_likwid_bench_chooses(
    monkeypatch,
):
    asked = []

    def likwid(test, size, threads, iterations=None):
        asked.append((threads, iterations))
        return programs.LikwidRun(100e9, list(range(threads)), size, 0.4, iterations)

    monkeypatch.setattr(scaling.programs, "likwid", likwid)
    run = types.SimpleNamespace(progress=Progress("t", io.StringIO()), path=str)
    found = scaling.Scaling(run, [0, 1, 2, 3], [1, 4])
    # 256 MiB at 10.7 GB/s on one thread: 0.4 s is 16 iterations; four
    # threads without a point of their own: likwid-bench's own choice.
    roof = found.roof(GiB // 4, {1: 10.7e9})
    assert asked == [(1, 16), (4, None)] * scaling.PASSES
    assert sorted(roof) == [1, 4]
