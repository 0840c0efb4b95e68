"""The commands run whole against fake programs (fakes.py), in a second
each: what a run writes into OUT, how it stops when asked, what a failure
leaves, how OUT is checked before anything runs, and how it shows where
it is."""

import importlib
import json
import os
import re
import shlex
import signal
import subprocess
import time

import pytest

from conftest import PYTHON

COMMANDS = {
    # command: (its module, what it writes into OUT)
    "korvane_sweep": ("sweep", ["sweep.json", "sweep.png"]),
    "korvane_scaling": ("scaling", ["scaling.json", "scaling.png"]),
    "korvane_limits": ("limits", ["limits.json", "limits.png"]),
    "korvane_report": (
        "report",
        ["report.html", "report.json"]
        + [
            f"{part}/{part}.{kind}"
            for part in ("sweep", "scaling", "limits")
            for kind in ("json", "png")
        ],
    ),
}


def snapshot(folder):
    """{relative path: bytes} of every file under folder, and its folders."""
    found = {}
    if not os.path.exists(folder):
        return None
    for here, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(here, name), folder) + "/"] = None
        for name in files:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def earlier_run(out, names):
    """OUT as an earlier run left it: its files, and one of the user's."""
    os.makedirs(out)
    for name in names + ["notes.txt"]:
        os.makedirs(os.path.dirname(os.path.join(out, name)), exist_ok=True)
        with open(os.path.join(out, name), "wb") as f:
            f.write(f"earlier {name}\n".encode())


def alive(pid):
    """Whether a process runs (a zombie waiting for its parent does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


@pytest.mark.parametrize("name", COMMANDS)
@pytest.mark.parametrize("profile", ["--quick", "--check", "full"])
def test_a_run_writes_its_results_and_nothing_else(fakes, tmp_path, name, profile):
    module, files = COMMANDS[name]
    out = tmp_path / "out"
    earlier_run(out, files)
    quick = profile == "--quick"
    args = [str(out)] + ([profile] if profile != "full" else [])
    run = subprocess.run(
        fakes.command(module, *args), env=fakes.env(), capture_output=True, text=True
    )
    assert run.returncode == 0, run.stdout + run.stderr
    written = [
        os.path.relpath(os.path.join(here, f), out)
        for here, _, found in os.walk(out)
        for f in found
    ]
    assert sorted(written) == sorted(files + ["notes.txt"])
    for f in files:
        assert not (out / f).read_bytes().startswith(b"earlier"), f"{f} replaced"
    assert (out / "notes.txt").read_text() == "earlier notes.txt\n"
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".korvane")]
    # It says at its start how long it takes, and closes with its verdict;
    # no line, the folder's name aside, is longer than a terminal shows.
    lines = run.stdout.replace(str(out), "OUT").splitlines()
    assert any(
        re.fullmatch(r"this takes about [0-9]+ (s|min), .*", l) for l in lines[:3]
    )
    closing = [i for i, line in enumerate(lines) if line.startswith("verdict of ")]
    assert closing and lines[closing[-1]] == f"verdict of {name}:"
    verdict = lines[closing[-1] :]
    assert [l for l in verdict if l.startswith("  exit status ")] == [
        "  exit status 0: the run is complete"
        if quick
        else "  exit status 0: every target met"
    ]
    # A quick run, or a check, ends with the run that checks its targets, and
    # how long it takes.
    if profile != "full":
        assert re.fullmatch(
            rf"  next: (without --quick .*|every target, without --check:) {name} OUT "
            r"\(about [0-9]+ (s|min) here\)",
            lines[-1],
        ), lines[-1]
    long = [
        l
        for l in lines + run.stderr.replace(str(out), "OUT").splitlines()
        if len(l) > 100
    ]
    assert long == []


# when | the program the fake holds
MOMENTS = {
    "at the start": "korvane_bench:list",
    "while korvane_bench runs": "korvane_bench:run",
    "while likwid-bench runs": "likwid-bench",
}
SIGNALS = {"SIGINT": 130, "SIGTERM": 143, "SIGHUP": 129}


@pytest.mark.parametrize("name", COMMANDS)
@pytest.mark.parametrize("moment", MOMENTS)
@pytest.mark.parametrize("signame", SIGNALS)
@pytest.mark.parametrize("had_out", [True, False])
def test_a_stopped_run_stops_what_it_started_and_leaves_out_as_it_was(
    fakes, tmp_path, name, moment, signame, had_out
):
    module, files = COMMANDS[name]
    out = tmp_path / "out"
    if had_out:
        earlier_run(out, files)
    before = snapshot(out)
    proc = subprocess.Popen(
        fakes.command(module, str(out)),
        env=fakes.env(FAKE_HOLD=MOMENTS[moment]),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    deadline = time.monotonic() + 30
    while not fakes.holding():
        assert proc.poll() is None, proc.communicate()
        assert time.monotonic() < deadline, "the fake never held"
        time.sleep(0.05)
    proc.send_signal(getattr(signal, signame))
    stdout, stderr = proc.communicate(timeout=30)
    assert proc.returncode == SIGNALS[signame], stderr
    assert stderr.splitlines()[-1] == (
        f"{name}: stopped by {signame}; nothing written to {out}"
    )
    # Nor was anything said to be.
    assert "wrote " not in stdout
    assert "Traceback" not in stderr
    started = fakes.started()
    assert started, "the run started no program"
    assert [p for _, p in started if alive(p)] == []
    assert snapshot(out) == before
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".korvane")]


# what fails | the code put before the command runs
WRITE_FAILURES = {
    "the picture": (
        "import errno, matplotlib.figure\n"
        "def save(self, path, *a, **k):\n"
        "    raise OSError(errno.ENOSPC, 'No space left on device', path)\n"
        "matplotlib.figure.Figure.savefig = save\n"
    ),
    "the JSON": (
        "import builtins, errno\n"
        "real = builtins.open\n"
        "def opened(path, mode='r', *a, **k):\n"
        "    if '.korvane-new-' in str(path) and str(path).endswith('.json'):\n"
        "        raise OSError(errno.ENOSPC, 'No space left on device', str(path))\n"
        "    return real(path, mode, *a, **k)\n"
        "builtins.open = opened\n"
    ),
    # The second rename of the results into OUT, after the first put one
    # file in place.
    "a rename": (
        "import errno, os\n"
        "real, calls = os.replace, []\n"
        "def replace(a, b, *k, **kw):\n"
        "    calls.append(a)\n"
        "    if len(calls) == 2:\n"
        "        raise OSError(errno.ENOSPC, 'No space left on device', a)\n"
        "    return real(a, b, *k, **kw)\n"
        "os.replace = replace\n"
    ),
}


def quick_run_with(fakes, tmp_path, module, out, code):
    """A quick run of module into out with code run before the command (a
    sitecustomize of its own)."""
    site = tmp_path / "site"
    site.mkdir()
    (site / "sitecustomize.py").write_text(code)
    env = fakes.env()
    env["PYTHONPATH"] += f":{site}"
    return subprocess.run(
        fakes.command(module, str(out), "--quick"),
        env=env,
        capture_output=True,
        text=True,
    )


@pytest.mark.parametrize("name", COMMANDS)
@pytest.mark.parametrize("what", WRITE_FAILURES)
def test_a_result_that_cannot_be_written_leaves_out_as_it_was(
    fakes, tmp_path, name, what
):
    module, files = COMMANDS[name]
    out = tmp_path / "out"
    earlier_run(out, files)
    before = snapshot(out)
    run = quick_run_with(fakes, tmp_path, module, out, WRITE_FAILURES[what])
    assert run.returncode == 2, run.stderr
    assert run.stderr.splitlines()[-1] == (
        f"{name}: cannot write the results: No space left on device; nothing "
        f"written to {out}"
    )
    assert snapshot(out) == before
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".korvane")]


@pytest.mark.parametrize("name", COMMANDS)
def test_a_stop_while_a_rename_fails_says_nothing_was_written(fakes, tmp_path, name):
    # SIGTERM arrives while the results are being renamed into place (it
    # waits until they are), and the second rename fails.
    module, files = COMMANDS[name]
    out = tmp_path / "out"
    earlier_run(out, files)
    before = snapshot(out)
    code = WRITE_FAILURES["a rename"].replace(
        "    if len(calls) == 2:\n",
        "    if len(calls) == 2:\n        os.kill(os.getpid(), 15)\n",
    )
    run = quick_run_with(fakes, tmp_path, module, out, code)
    assert run.returncode == 143, run.stderr
    assert run.stderr.splitlines()[-1] == (
        f"{name}: stopped by SIGTERM; nothing written to {out}"
    )
    assert snapshot(out) == before


@pytest.mark.parametrize("name", ["korvane_sweep", "korvane_report"])
def test_a_folder_a_killed_run_left_is_named_by_the_next_run(fakes, tmp_path, name):
    module, _ = COMMANDS[name]
    out = tmp_path / "out"
    left = out / ".korvane-new-killed"
    (left / "sweep").mkdir(parents=True)
    (left / "sweep" / "sweep.json").write_text("{")
    hour_ago = time.time() - 3600
    os.utime(left, (hour_ago, hour_ago))
    run = subprocess.run(
        fakes.command(module, str(out), "--quick"),
        env=fakes.env(),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stderr
    said = [line for line in run.stderr.splitlines() if str(left) in line]
    assert len(said) == 1 and "1 h 00 min ago" in said[0], run.stderr
    assert "may be removed" in said[0]
    assert left.is_dir(), "another run may be writing it: it is not removed"


def read_only(folder):
    """folder made read-only for this process too, where it is root: a
    read-only file system mounted on it, in a mount namespace of the
    command's own (unshare), else its mode."""
    if os.geteuid() == 0:
        return [
            "unshare",
            "--mount",
            "sh",
            "-c",
            f'mount -t tmpfs -o ro tmpfs "{folder}" && exec "$0" "$@"',
        ]
    folder.chmod(0o555)
    return []


def full(folder):
    """folder, a small file system with no room left."""
    script = f'mount -t tmpfs -o size=2m tmpfs "{folder}" && head -c 2M /dev/zero >"{folder}/filler" 2>/dev/null; exec "$0" "$@"'
    return ["unshare", "--mount", "sh", "-c", script]


# OUT | how the command is started | what the one line says
OUT_CASES = {
    "a file": (
        lambda out: out.write_text("a file\n") and [],
        "{out} is a file, not a folder for the results",
    ),
    "read-only": (
        lambda out: out.mkdir() or read_only(out),
        "{out}: {out} is not writable",
    ),
    "full": (
        lambda out: out.mkdir() or full(out),
        "{out}: {out} has 0 MiB free, too little for the results (8 MiB)",
    ),
}


@pytest.mark.parametrize("name", COMMANDS)
@pytest.mark.parametrize("case", OUT_CASES)
def test_out_is_checked_before_anything_runs(fakes, tmp_path, name, case):
    module, _ = COMMANDS[name]
    out = tmp_path / "out"
    prepare, said = OUT_CASES[case]
    if case == "full" and os.geteuid() != 0:
        pytest.skip("a full file system of its own needs root (mount)")
    before = prepare(out) or []
    run = subprocess.run(
        before + fakes.command(module, str(out), "--quick"),
        env=fakes.env(),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 2, run.stderr
    assert run.stderr.splitlines() == [f"{name}: " + said.format(out=out)]
    assert run.stdout == ""
    assert (
        fakes.started() == []
    ), "nothing may run before OUT is known to take the results"


@pytest.mark.parametrize("name", COMMANDS)
@pytest.mark.parametrize("quick", [True, False])
def test_without_a_terminal_a_run_says_each_phase_once(fakes, tmp_path, name, quick):
    module, _ = COMMANDS[name]
    args = [str(tmp_path / "out")] + (["--quick"] if quick else [])
    run = subprocess.run(
        fakes.command(module, *args), env=fakes.env(), capture_output=True, text=True
    )
    assert run.returncode == 0, run.stderr
    lines = run.stderr.splitlines()
    assert lines, "no phase said"
    assert len(set(lines)) == len(lines), "a phase said twice"
    for line in lines:
        assert re.fullmatch(rf"{name}: .+ \([0-9]+ steps?\)", line), line
    assert "\r" not in run.stderr and "\x1b" not in run.stderr


@pytest.mark.parametrize("name", COMMANDS)
def test_on_a_terminal_a_run_shows_its_step_and_the_time_left(fakes, tmp_path, name):
    module, _ = COMMANDS[name]
    command = " ".join(
        shlex.quote(a) for a in fakes.command(module, str(tmp_path / "out"), "--quick")
    )
    # Bytes, not text: text would read each carriage return as a new line.
    # A terminal wide enough for the whole line: a narrow one drops the
    # phase's count first (test_progress.py).
    run = subprocess.run(
        ["script", "-q", "-e", "-c", f"stty cols 132; {command}", "/dev/null"],
        env=fakes.env(),
        capture_output=True,
    )
    said = run.stdout.decode()
    assert run.returncode == 0, said
    shown = re.findall(
        rf"\r{name}: ([^\r\n]*?): step ([0-9]+) of ([0-9]+); in all ([0-9]+) of "
        r"([0-9]+), about ([^\r\n\x1b]+) left",
        said,
    )
    assert shown, said
    steps = [(int(done), int(total)) for _, done, total, _, _, _ in shown]
    assert any(done == total for done, total in steps), "a phase's last step is shown"
    counts = [(int(done), int(total)) for _, _, _, done, total, _ in shown]
    assert counts[-1][0] == counts[-1][1], "the run's last step is its last"
    assert [d for d, _ in counts] == sorted(d for d, _ in counts), "the count goes on"
    assert all(total == counts[0][1] for _, total in counts), "a quick run as planned"


MiB, GiB = 1 << 20, 1 << 30
# the fake machine | the memory set found | whether it was shown to be memory
PROBES = {
    "memory from the sweep's top on": ({}, 256 * MiB, True),
    "a cache that holds 256 MiB": ({"FAKE_CACHE": str(256 * MiB)}, 512 * MiB, True),
    "slower at every doubling": ({"FAKE_DECAY": "0.1"}, 4 * GiB, False),
    "no memory for 1 GiB": (
        {"FAKE_DECAY": "0.1", "FAKE_NO_MEMORY": str(1 * GiB)},
        512 * MiB,
        False,
    ),
}


@pytest.mark.parametrize("case", PROBES)
def test_the_memory_set_is_where_the_rate_stops_falling(fakes, tmp_path, case):
    more, size, found = PROBES[case]
    out = tmp_path / "out"
    run = subprocess.run(
        fakes.command("scaling", str(out)),
        env=fakes.env(**more),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    with open(out / "scaling.json") as f:
        result = json.load(f)
    assert result["memory_found"] is found
    assert {int(s) for s in result["sizes"]["memory"].values()} == {size}
    name = "memory set" if found else "largest set, not shown to be beyond the caches"
    assert result["memory_name"] == name
    assert (
        f"{name}: {size >> 20} MiB" in run.stdout
        or f"{name}: {size >> 30} GiB" in run.stdout
    )
    probe = [step["bytes"] for step in result["memory_probe"]]
    assert probe[0] == 256 * MiB
    assert probe == sorted(set(probe)), "each size judged once, in order"
    assert all(step["twice"] == 2 * step["bytes"] for step in result["memory_probe"])
    if found:
        assert probe[-1] == size, "the search stops at the set"
    if not found:
        assert "memory set" not in run.stdout


@pytest.mark.parametrize("module", ["sweep", "scaling"])
def test_a_run_records_the_pages_korvane_bench_had(fakes, tmp_path, module):
    # The fake reports huge pages asked under madvise, all of every large
    # buffer in huge pages: the title is drawn from these same fields.
    out = tmp_path / "out"
    run = subprocess.run(
        fakes.command(module, str(out), "--quick"),
        env=fakes.env(),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    with open(out / f"{module}.json") as f:
        result = json.load(f)
    assert (result["pages"], result["transparent_hugepage"]) == ("huge", "madvise")
    assert result["huge_pages"] == 1.0


@pytest.mark.parametrize(
    "given, status, said",
    [
        ("512M", 0, "memory set: 512 MiB, as given"),
        ("1G", 0, "memory set: 1 GiB, as given"),
        ("300M", 2, "--memory-bytes 300M: korvane_bench runs every thread count at"),
        ("lots", 2, "--memory-bytes lots: give a size such as 4G"),
    ],
)
def test_the_memory_set_can_be_given(fakes, tmp_path, given, status, said):
    run = subprocess.run(
        fakes.command("scaling", str(tmp_path / "out"), "--memory-bytes", given),
        env=fakes.env(),
        capture_output=True,
        text=True,
    )
    assert run.returncode == status, run.stderr
    assert said in (run.stdout if status == 0 else run.stderr)
    if status:
        assert len(run.stderr.splitlines()) == 1
        # At most the listing of what korvane_bench runs, and of likwid-bench's
        # CPUs: nothing measured.
        starts = [line.split()[1:] for line in fakes.log.read_text().splitlines()]
        measured = [
            s
            for s in starts
            if s[0] == "korvane_bench"
            and "--benchmark_list_tests=true" not in s
            or s[0] == "likwid-bench"
            and "-t" in s
        ]
        assert measured == []


def test_likwid_bench_runs_as_korvane_benchs_threads_do(fakes, tmp_path):
    run = subprocess.run(
        fakes.command("scaling", str(tmp_path / "out")),
        env=fakes.env(),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stderr
    likwid = [
        line.split()[3:]
        for line in fakes.log.read_text().splitlines()
        if line.startswith("start likwid-bench")
    ]
    runs = [args for args in likwid if "-t" in args]
    assert runs, "likwid-bench never ran a test"
    # Each thread makes and first touches its own part, as korvane_bench's.
    assert all("-W" in args and "-w" not in args for args in runs)
    # Its topology probe is kept from binding it to every CPU of the machine.
    envs = [
        line
        for line in fakes.log.read_text().splitlines()
        if line.startswith("env likwid-bench")
    ]
    assert envs and all(line.endswith(" HWLOC_COMPONENTS=-x86") for line in envs)


def report(fakes, out, *more, env=None):
    return subprocess.run(
        fakes.command("report", *([str(out)] if out else []), *more),
        env=env or fakes.env(),
        capture_output=True,
        text=True,
    )


def test_a_report_compared_with_another_shows_both_and_their_ratios(fakes, tmp_path):
    first = report(fakes, tmp_path / "first", "--quick")
    assert first.returncode == 0, first.stderr
    # The other machine: slower in memory.
    second = report(
        fakes,
        tmp_path / "second",
        "--quick",
        "--compare",
        str(tmp_path / "first"),
        env=fakes.env(FAKE_DECAY="0.2"),
    )
    assert second.returncode == 0, second.stderr
    page = (tmp_path / "second" / "report.html").read_text()
    assert page.count("Fake CPU") >= 2
    assert f"this run, <b>{tmp_path / 'second'}</b>" in page
    assert f"with the other, <b>{tmp_path / 'first'}</b>" in page
    for kernel in (
        "korvane_base",
        "korvane_sse",
        "korvane_sse_4loop",
        "korvane_avx",
        "korvane_avx_4loop",
    ):
        row = re.search(rf"<tr><td>{kernel}</td>(.*?)</tr>", page)
        assert row and "×" in row.group(1), kernel
    with open(tmp_path / "second" / "report.json") as f:
        assert json.load(f)["compared_with"] == str(tmp_path / "first")


@pytest.mark.parametrize(
    "other, said",
    [
        ("missing", "there is no such folder"),
        ("a file", "is a file, not a report folder"),
        ("empty", "no report there (it holds no report.json)"),
        ("not json", "report.json is no report (it is not JSON)"),
        ("other json", "report.json is no korvane report"),
    ],
)
def test_comparing_with_a_folder_that_is_no_report_is_one_line(
    fakes, tmp_path, other, said
):
    folder = tmp_path / "other"
    if other == "a file":
        folder.write_text("a file\n")
    elif other != "missing":
        folder.mkdir()
    if other == "not json":
        (folder / "report.json").write_text("<html>")
    if other == "other json":
        (folder / "report.json").write_text('{"benchmarks": []}')
    run = report(fakes, tmp_path / "out", "--quick", "--compare", str(folder))
    assert run.returncode == 2
    (line,) = run.stderr.splitlines()
    assert line.startswith(f"korvane_report: --compare {folder}: ")
    assert said in line
    assert fakes.started() == [] and not (tmp_path / "out").exists()


REFUSE_MEASURING = """
import importlib.abc, sys
class Refuse(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name.startswith(("korvane_tools.parts", "korvane_tools.measure")):
            raise ImportError("measuring code imported: " + name)
sys.meta_path.insert(0, Refuse())
"""


def test_two_saved_reports_are_put_side_by_side_without_measuring(fakes, tmp_path):
    older, newer = tmp_path / "older", tmp_path / "newer"
    assert report(fakes, older, "--quick").returncode == 0
    # The newer run, on a machine twice as fast.
    assert (
        report(fakes, newer, "--quick", env=fakes.env(FAKE_SPEED="2")).returncode == 0
    )
    before = {f: snapshot(f) for f in (older, newer)}
    fakes.log.write_text("")
    # Nothing of the code that measures is even imported, and no program of
    # korvane's is needed: a source tree without a build compares too.
    site = tmp_path / "site"
    site.mkdir()
    (site / "sitecustomize.py").write_text(REFUSE_MEASURING)
    env = fakes.env()
    env["PYTHONPATH"] += f":{site}"
    empty = tmp_path / "no-build"
    empty.mkdir()
    run = subprocess.run(
        [PYTHON, "-m", "korvane_tools.report", "--compare", str(older), str(newer)]
        + ["--bin", str(empty)],
        env=env,
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stderr
    assert fakes.started() == [], "nothing is measured"
    assert snapshot(older) == before[older]
    after = snapshot(newer)
    assert set(after) - set(before[newer]) == {"compare.html"}
    page = (newer / "compare.html").read_text()
    assert f"this run, <b>{newer}</b>" in page and f"the other, <b>{older}</b>" in page
    assert f"Dashed, in the same colours: the other run ({older}, " in page
    # This run is the newer, twice as fast: every ratio this / other is 2.
    ratios = re.findall(r"<td[^>]*>([0-9.]+)× ?[~*]?</td>", page)
    assert ratios and set(ratios) == {"2.00"}, ratios
    last = run.stdout.splitlines()
    assert last[-1].startswith("exit status 0")
    # Each saved run's verdict whole, and one exit status: the command's.
    assert [line for line in last if "exit status" in line] == [last[-1]]
    assert any(
        line.startswith(f"verdict of korvane_report in {newer}") for line in last
    )
    assert any(
        line.startswith(f"verdict of korvane_report in {older}") for line in last
    )


@pytest.mark.parametrize(
    "args, said",
    [
        ([], "give OUT, the folder for the report"),
        (["--quick", "--quick"], "give OUT, the folder for the report"),
        (["--compare", "r1"], "--compare r1: give OUT, or a second saved report"),
        (
            ["--compare", "r1", "r2", "report"],
            "--compare takes two saved reports at most, not 3: give OUT before "
            "--compare",
        ),
        (
            ["out", "--compare", "a", "b"],
            "--compare A B puts two saved reports side by side and takes no OUT: out",
        ),
        (["--compare", "r1", "r1"], "--compare r1 r1: the same report twice"),
        (["--compare", "r1", "./r1/"], "--compare r1 ./r1/: the same report twice"),
    ],
)
def test_a_report_is_given_one_out_or_two_saved_reports(fakes, tmp_path, args, said):
    run = subprocess.run(
        fakes.command("report", *args),
        env=fakes.env(),
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    assert run.returncode == 2
    (line,) = run.stderr.splitlines()
    # The one thing that is wrong, said within a terminal's width.
    assert line == f"korvane_report: {said}"
    assert len(line) <= 100
    assert fakes.started() == []


def test_a_report_that_misses_a_target_is_written_with_the_miss_at_its_top(
    fakes, tmp_path
):
    # likwid-bench twice as fast as korvane_bench: every pair misses.
    run = report(fakes, tmp_path / "out", env=fakes.env(FAKE_LIKWID_FACTOR="2"))
    assert run.returncode == 1, run.stderr
    page = (tmp_path / "out" / "report.html").read_text()
    top = page.index("Targets missed:")
    assert top < page.index("The machine")


@pytest.mark.parametrize("avx512", [True, False])
@pytest.mark.parametrize("module", ["sweep", "scaling", "limits"])
def test_avx512_is_measured_drawn_and_judged_only_where_it_runs(
    fakes, tmp_path, module, avx512
):
    out = tmp_path / "out"
    env = fakes.env(
        **({"FAKE_AVX512": "1", "FAKE_AVX512_MHZ": "2700"} if avx512 else {})
    )
    run = subprocess.run(
        fakes.command(module, str(out)), env=env, capture_output=True, text=True
    )
    assert run.returncode == 0, run.stdout + run.stderr
    # The lines of the wider run too stay within a terminal's width.
    printed = (run.stdout + run.stderr).replace(str(out), "OUT").splitlines()
    assert [l for l in printed if len(l) > 100] == []
    text = (out / f"{module}.json").read_text()
    data = json.loads(text)
    likwid = [
        line.split()[3:]
        for line in fakes.log.read_text().splitlines()
        if line.startswith("start likwid-bench") and " -t " in line
    ]
    tests = {args[args.index("-t") + 1] for args in likwid}
    if not avx512:
        assert "avx512" not in text and "sum_sp_avx512" not in tests
        return
    assert "sum_sp_avx512" in tests and "sum_sp_avx" in tests, "the AVX pairs stay"
    groups = {e["group"] for e in data["targets"]["judged"]}
    if module == "sweep":
        assert {"avx512_acc/1", "avx512_acc/4"} <= set(data["points"])
        assert (
            data["likwid_pairs"]["avx512_acc/4"]["L2"]["likwid_test"] == "sum_sp_avx512"
        )
        assert "avx512_acc/4 against likwid-bench sum_sp_avx512" in groups
    elif module == "scaling":
        for which in ("L2", "memory"):
            assert {"avx512_acc/1", "avx512_acc/4"} <= set(
                data["bytes_per_second"][which]
            )
        pair = data["likwid_pairs"]["avx512_acc/4"]["memory"]
        assert (pair["likwid_test"], pair["share"]["outcome"]) == (
            "sum_sp_avx512",
            "met",
        )
    else:
        assert data["limits"]["avx512"]["adds_per_cycle"] == 2.0
        assert {f"avx512_acc/{a}" for a in (1, 4, 8)} <= {
            r["kernel"] for r in data["kernels"]
        }
        assert set(data["figure"]["plot_areas"]) == {"sse", "avx", "avx512", "levels"}
        assert data["avx512_clock"]["lowered"] is True
        assert "the core lowers its clock by 10% for 512-bit work" in run.stdout
        whats = [e["what"] for e in data["targets"]["judged"]]
        assert "the best AVX-512 ladder kernel against its throughput cap" in whats
        assert data["likwid"]["avx512"]["likwid_test"] == "sum_sp_avx512"


def test_a_sweep_whose_top_is_not_memory_says_so_within_a_terminals_width(
    fakes, tmp_path
):
    out = tmp_path / "out"
    run = subprocess.run(
        fakes.command("sweep", str(out)),
        # Its top still three times as fast as memory: a cache.
        env=fakes.env(FAKE_CACHE=str(192 * MiB)),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    lines = run.stdout.replace(str(out), "OUT").splitlines()
    said = [i for i, l in enumerate(lines) if l.startswith("memory not reached: ")]
    assert said, run.stdout
    assert lines[said[0] + 1].endswith("; the largest sets may still lie in a cache")
    assert [l for l in lines if len(l) > 100] == []


# the command | what the fake machine does
SHOWN = {
    "korvane_sweep": {},
    "korvane_scaling": {"FAKE_DECAY": "0.1", "FAKE_NO_MEMORY": str(1 * GiB)},
    "korvane_limits": {"FAKE_CLOCK_MOVED": "1", "FAKE_AVX512": "1"},
}


@pytest.mark.parametrize("name", SHOWN)
@pytest.mark.parametrize("quick", [True, False])
def test_what_a_run_prints_is_what_its_saved_json_shows(fakes, tmp_path, name, quick):
    module, _ = COMMANDS[name]
    out = tmp_path / "out"
    run = subprocess.run(
        fakes.command(module, str(out), *(["--quick"] if quick else [])),
        env=fakes.env(**SHOWN[name]),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    with open(out / f"{module}.json") as f:
        result = json.load(f)
    shown = importlib.import_module(f"korvane_tools.show.{module}")
    lines = run.stdout.splitlines()
    wrote = next(i for i, line in enumerate(lines) if line.startswith("wrote "))
    # The plan and the seed said at the start, and where the files went and
    # the verdict at the end, are the command's own.
    body = [
        line
        for line in lines[:wrote]
        if not line.startswith(("this takes about", "rounds in random order"))
    ]
    assert body == shown.lines(result)
    assert lines[wrote] == shown.wrote(
        result, str(out / f"{module}.png"), str(out / f"{module}.json")
    )


def test_a_home_that_cannot_be_written_gets_no_warning_and_keeps_nothing(
    fakes, tmp_path
):
    # HOME a file, as /dev/null is a system user's: matplotlib can keep its
    # configuration and font cache nowhere there.
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    env = fakes.env(HOME="/dev/null", TMPDIR=str(temporary))
    for variable in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "MPLCONFIGDIR"):
        env.pop(variable, None)
    run = subprocess.run(
        fakes.command("sweep", str(tmp_path / "out"), "--quick"),
        env=env,
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stderr
    assert "matplotlib" not in run.stderr.lower(), run.stderr
    assert (tmp_path / "out" / "sweep.png").exists()
    assert list(temporary.iterdir()) == [], "the run's own folder goes with it"


def test_a_refused_run_leaves_nothing_in_home(fakes, tmp_path):
    home, empty = tmp_path / "home", tmp_path / "empty"
    home.mkdir()
    empty.mkdir()
    env = fakes.env(HOME=str(home), PATH=str(empty))
    for variable in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "MPLCONFIGDIR"):
        env.pop(variable, None)
    # No likwid-bench on the PATH: refused once the rest, matplotlib too, is
    # found, before anything starts.
    run = subprocess.run(
        fakes.command("sweep", str(tmp_path / "out")),
        env=env,
        capture_output=True,
        text=True,
    )
    assert run.returncode == 2
    assert run.stderr.startswith("korvane_sweep: likwid-bench not found")
    assert list(home.iterdir()) == []


def test_a_level_whose_ladder_measured_no_clock_ends_in_one_line(fakes, tmp_path):
    # No rung beyond the first-level cache measured the core's clock: there
    # is no load rate to hold korvane's kernels against.
    run = subprocess.run(
        fakes.command("limits", str(tmp_path / "out")),
        env=fakes.env(FAKE_NO_CLOCK="_acc/[0-9]+/[0-9]+$"),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 3, run.stderr
    assert "Traceback" not in run.stderr
    assert run.stderr.splitlines()[-1] == (
        "korvane_limits: korvane_bench measured no ladder kernel's clock at 256 KiB: "
        "no load rate there"
    )
    assert not (tmp_path / "out").exists()


def test_a_judgement_takes_no_more_rounds_than_rounds_gives(fakes, tmp_path):
    # likwid-bench at half korvane_bench's rate: a share far off, which the
    # judge would hold for twelve rounds before it stops.
    run = subprocess.run(
        fakes.command("limits", str(tmp_path / "out"), "--rounds", "7"),
        env=fakes.env(FAKE_LIKWID_FACTOR="0.5"),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stderr
    with open(tmp_path / "out" / "limits.json") as f:
        share = json.load(f)["likwid"]["avx"]["share"]
    assert (share["rounds"], share["outcome"]) == (7, "met")


def test_rounds_outside_what_a_judgement_can_take_is_one_line(fakes, tmp_path):
    run = subprocess.run(
        fakes.command("sweep", str(tmp_path / "out"), "--rounds", "3"),
        env=fakes.env(),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 2
    assert run.stderr == "korvane_sweep: --rounds 3: give 6 to 1000\n"


# the command | what its JSON holds of a check: the targets' groups
CHECKS = {
    "sweep": {
        "16 KiB against korvane",
        "korvane_avx_4loop against likwid-bench sum_sp_avx",
    },
    "scaling": {"korvane_avx_4loop against likwid-bench sum_sp_avx, 15 threads"},
    "limits": {"the adder's limits at 16 KiB"},
}


@pytest.mark.parametrize("module", CHECKS)
def test_a_check_holds_the_targets_that_matter_most_and_only_them(
    fakes, tmp_path, module
):
    out = tmp_path / "out"
    run = subprocess.run(
        fakes.command(module, str(out), "--check"),
        env=fakes.env(),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    with open(out / f"{module}.json") as f:
        result = json.load(f)
    assert (result["quick"], result["profile"]) == (False, "check")
    groups = {e["group"] for e in result["targets"]["judged"]}
    wanted = {
        g.replace("15 threads", f"{len(os.sched_getaffinity(0))} threads")
        for g in CHECKS[module]
    }
    assert groups == wanted
    if module == "sweep":
        # One level a kernel against likwid-bench: the second-level cache.
        assert list(result["likwid_pairs"]["korvane_avx_4loop"]) == ["L2"]
    if module == "scaling":
        assert list(result["likwid_pairs"]["korvane_avx_4loop"]) == ["memory"]
        assert result["memory_chosen"] == "check" and result["memory_probe"] == []
    if module == "limits":
        assert result["levels"] == {} and result["likwid"] is None


def test_quick_and_check_are_one_or_the_other(fakes, tmp_path):
    run = subprocess.run(
        fakes.command("sweep", str(tmp_path / "out"), "--quick", "--check"),
        env=fakes.env(),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 2
    assert run.stderr == "korvane_sweep: --quick and --check: give one of them\n"


# Each kind of korvane_bench run a report makes, by the start of its filter,
# and the minimum time it asks in a check and in a full run. A side of a
# round asks its seconds over sides.OVERSHOOT, Google Benchmark's overrun.
OVER = 1.4
MIN_TIMES = [
    # The sweep's points: short passes in a check.
    ("^(korvane_[a-z0-9_]+|avx512_acc/[14])/(", {0.01}, {0.12}),
    # The 16 KiB limits: a check's passes half a full run's.
    ("^(korvane_[a-z0-9_]+|limit/", {0.15}, {0.3}),
    # korvane_bench's side against korvane: half a second a repetition.
    ("^(korvane_base|korvane_sse|", {0.5 / OVER}, {0.5 / OVER}),
    # The pairs on every core: 0.4 s a side in memory, a second in L2,
    # which a check does not hold.
    ("^korvane_avx_4loop/", {0.4 / OVER}, {0.4 / OVER, 1.0 / OVER}),
]


@pytest.mark.parametrize("profile", ["--check", "full"])
def test_each_run_a_report_makes_asks_the_minimum_time_of_its_kind(
    fakes, tmp_path, profile
):
    args = [profile] if profile != "full" else []
    run = report(fakes, tmp_path / "out", *args)
    assert run.returncode == 0, run.stderr
    asked = {}
    for line in fakes.log.read_text().splitlines():
        words = line.split()
        if words[:2] != ["start", "korvane_bench"]:
            continue
        flags = dict(w[2:].split("=", 1) for w in words[3:] if "=" in w)
        if "benchmark_min_time" not in flags:
            continue
        pattern = flags["benchmark_filter"]
        if pattern.startswith("^korvane_avx_4loop/") and "/threads:" not in pattern:
            continue  # the one-core pairs: a kind of their own
        for start, check, full in MIN_TIMES:
            if pattern.startswith(start):
                asked.setdefault(start, set()).add(
                    round(float(flags["benchmark_min_time"]), 4)
                )
    wanted = {
        start: {round(t, 4) for t in (check if profile == "--check" else full)}
        for start, check, full in MIN_TIMES
    }
    assert asked == wanted
