"""The commands run whole against fake programs (fakes.py), in a second
each: what a run writes into OUT, how it stops when asked, what a failure
leaves, how OUT is checked before anything runs, and how it shows where
it is."""

import os
import re
import shlex
import signal
import subprocess
import time

import pytest

COMMANDS = {
    # command: (its module, what it writes into OUT)
    "korvane_sweep": ("sweep", ["sweep.json", "sweep.png"]),
    "korvane_scaling": ("scaling", ["scaling.json", "scaling.png"]),
    "korvane_limits": ("limits", ["limits.json", "limits.png"]),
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
@pytest.mark.parametrize("quick", [True, False])
def test_a_run_writes_its_results_and_nothing_else(fakes, tmp_path, name, quick):
    module, files = COMMANDS[name]
    out = tmp_path / "out"
    earlier_run(out, files)
    args = [str(out)] + (["--quick"] if quick else [])
    run = subprocess.run(
        fakes.command(module, *args), env=fakes.env(), capture_output=True, text=True
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert sorted(os.listdir(out)) == sorted(files + ["notes.txt"])
    for f in files:
        assert not (out / f).read_bytes().startswith(b"earlier"), f"{f} replaced"
    assert (out / "notes.txt").read_text() == "earlier notes.txt\n"
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".korvane")]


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
}


@pytest.mark.parametrize("name", COMMANDS)
@pytest.mark.parametrize("what", WRITE_FAILURES)
def test_a_result_that_cannot_be_written_leaves_out_as_it_was(
    fakes, tmp_path, name, what
):
    module, files = COMMANDS[name]
    out = tmp_path / "out"
    earlier_run(out, files)
    before = snapshot(out)
    site = tmp_path / "site"
    site.mkdir()
    (site / "sitecustomize.py").write_text(WRITE_FAILURES[what])
    env = fakes.env()
    env["PYTHONPATH"] += f":{site}"
    run = subprocess.run(
        fakes.command(module, str(out), "--quick"),
        env=env,
        capture_output=True,
        text=True,
    )
    assert run.returncode == 2, run.stderr
    assert run.stderr.splitlines()[-1] == (
        f"{name}: cannot write the results: No space left on device; nothing "
        f"written to {out}"
    )
    assert snapshot(out) == before
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".korvane")]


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
    run = subprocess.run(
        ["script", "-q", "-e", "-c", command, "/dev/null"],
        env=fakes.env(),
        capture_output=True,
    )
    said = run.stdout.decode()
    assert run.returncode == 0, said
    shown = re.findall(
        rf"\r{name}: ([^\r\n]*?): step ([0-9]+) of ([0-9]+)(, about [^\r\n\x1b]+ left)?",
        said,
    )
    assert shown, said
    steps = [(int(done), int(total)) for _, done, total, _ in shown]
    assert any(done == total for done, total in steps), "the last step is shown"
    assert all(
        left for _, done, _, left in shown if int(done) > 0
    ), "each step says the time left"
