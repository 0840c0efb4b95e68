"""Reading what korvane's programs and likwid-bench print, and a program
that fails: from saved outputs of real runs."""

import pytest

from conftest import fixture_path, load, text
from korvane_tools.measure import programs
from korvane_tools.common.exits import BenchmarkError, Failed


def test_records_skip_the_aggregates_and_keep_every_repetition():
    data = load("sweep.json")
    aggregates = [b for b in data["benchmarks"] if b["run_type"] == "aggregate"]
    assert aggregates, "the fixture holds Google Benchmark's mean and median"
    runs = programs.by_name(data)
    # Three sizes of two kernels, two repetitions each, nothing else.
    assert sorted(runs) == sorted(
        f"{k}/{s}"
        for k in ("korvane_base", "korvane_avx_4loop")
        for s in (16384, 262144, 268435456)
    )
    assert all(len(rs) == 2 for rs in runs.values())
    assert all(r["run_type"] == "iteration" for rs in runs.values() for r in rs)


def test_a_benchmark_that_reported_an_error_stops_with_its_name_and_message():
    # Saved from a run under `ulimit -v`: the sweep's one 256 MiB buffer
    # could not be made, so its first point already reports the error.
    with pytest.raises(BenchmarkError) as e:
        programs.records(load("sweep_error.json"))
    assert e.value.name == "korvane_base/16384"
    assert str(e.value) == (
        "korvane_bench: korvane_base/16384: cannot allocate 268435456 bytes"
    )


def test_likwid_reports_its_rate_and_the_cpus_its_threads_ran_on():
    # Two threads under taskset -c 2,3: the allocating process's own line
    # names a CPU too, but it is no thread of the test.
    run = programs.parse_likwid(text("likwid_sum_sp_avx.txt"))
    assert run.rate == pytest.approx(137749.74e6)
    assert run.cpus == [2, 3]
    # Asked for 1000000 bytes, it summed whole strides of 32 floats per
    # thread: 999936 bytes.
    assert run.size == 999936
    assert run.seconds == pytest.approx(1.902924)
    assert run.iterations == 262144


@pytest.mark.parametrize(
    "size, threads, given",
    [
        (16384, 1, "16384B"),
        ((1 << 31) - 1, 15, "2147483647B"),
        # In bytes it would be read as a 32-bit integer and refused: its kB
        # are 1000 bytes, rounded up, with room for its rounding down to
        # whole strides per thread.
        (1 << 31, 1, "2147485kB"),
        (1 << 31, 15, "2147500kB"),
        (4 << 30, 15, "4294983kB"),
    ],
)
def test_likwid_is_given_a_size_it_can_read_that_covers_the_set(size, threads, given):
    assert programs.likwid_size(size, threads) == given
    if given.endswith("kB"):
        kb = int(given[:-2]) * 1000
        assert kb - programs.LIKWID_SPARE * threads >= size


def test_likwid_without_a_rate_is_a_failed_program():
    with pytest.raises(Failed):
        programs.parse_likwid("ERROR: unknown test\n")


def test_korvane_report_gives_brand_rates_in_its_order(program):
    korvane = program("korvane", f"cat {fixture_path('korvane.txt')}\n")
    brand, rates, wall = programs.korvane(korvane)
    assert brand == "AMD EPYC"
    assert list(rates) == [
        "korvane_base",
        "korvane_sse",
        "korvane_sse_4loop",
        "korvane_avx",
        "korvane_avx_4loop",
    ]
    assert rates["korvane_sse_4loop"] == 14781
    assert wall >= 0


def test_korvane_detect_gives_its_topics(program):
    detect = program("korvane_detect", f"cat {fixture_path('korvane_detect.txt')}\n")
    report = programs.detect(detect)
    assert report["cpu"] == "AMD EPYC"
    assert report["avx level"] == "2 (AVX2)"
    assert report["korvane skips"] == "none"
    assert programs.brand(detect) == "AMD EPYC"


# what the program does | what the failure must say
FAILURES = [
    ("echo 'bad_alloc' >&2\nexit 7\n", "exited with status 7", "bad_alloc"),
    ("echo 'one\ntwo' >&2\nkill -SEGV $$\n", "was killed by SIGSEGV", "two"),
    ("printf 'report\\n'\nexit 1\n", "exited with status 1", None),
]


@pytest.mark.parametrize("script, how, last", FAILURES)
def test_a_failed_program_is_named_with_its_status_and_last_lines(
    program, script, how, last
):
    path = program("korvane_bench", script)
    with pytest.raises(Failed) as e:
        programs.run([path])
    said = str(e.value)
    assert said.startswith(f"korvane_bench {how}")
    if last:
        assert said.splitlines()[-1] == f"  {last}"
    else:
        assert "\n" not in said


def test_only_the_last_five_lines_of_standard_error_are_told(program):
    path = program("korvane_bench", "seq 1 20 >&2\nexit 3\n")
    with pytest.raises(Failed) as e:
        programs.run([path])
    assert [line.strip() for line in str(e.value).splitlines()[1:]] == [
        "16",
        "17",
        "18",
        "19",
        "20",
    ]


def test_a_program_that_cannot_start_is_a_failed_program(tmp_path):
    with pytest.raises(Failed) as e:
        programs.run([str(tmp_path / "korvane")])
    assert str(e.value).startswith("korvane could not be started")
