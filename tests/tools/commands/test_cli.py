"""The command line every command shares, and the exit-status rule: 0
complete, 1 a target missed (the command's own verdict), 2 a wrong option
or a missing piece in one line, 3 a program it started failed."""

import pytest

from korvane_tools import cli
from korvane_tools.common import exits


def command(installed=False, programs=("korvane", "korvane_bench")):
    c = cli.Command("korvane_sweep", "Sweeps.\n\nMore.", programs, installed, "quick")
    c.add("out", nargs="?")
    c.add("--cpu", type=int)
    return c


def raises(error):
    def body(args):
        raise error

    return body


@pytest.mark.parametrize(
    "body, argv, status, said",
    [
        (lambda args: 0, ["out"], 0, None),
        (lambda args: 1, ["out"], 1, None),
        (raises(exits.Usage("--cpu 99: not among")), ["out"], 2, "--cpu 99: not"),
        (lambda args: 0, ["out", "--cpu", "two"], 2, "argument --cpu: invalid int"),
        (lambda args: 0, ["out", "--bogus"], 2, "unrecognized arguments: --bogus"),
        (raises(exits.Failed("korvane_bench", 134, "abort\n")), [], 3, "korvane_bench"),
        (raises(exits.BenchmarkError("k/1", "cannot allocate")), [], 3, "k/1: cannot"),
    ],
)
def test_each_way_a_command_ends_has_its_exit_status(capsys, body, argv, status, said):
    assert command().run(body, argv) == status
    err = capsys.readouterr().err
    if said is None:
        assert err == ""
    else:
        first = err.splitlines()[0]
        assert first.startswith("korvane_sweep: ") and said in first
        assert "Traceback" not in err


def test_a_wrong_option_is_one_line():
    with pytest.raises(exits.Usage) as e:
        command().parse(["--cpu"])
    assert "\n" not in str(e.value) and str(e.value).endswith("(see --help)")


def test_a_failed_program_tells_its_last_lines(capsys):
    failure = exits.Failed("korvane_bench", 134, "line 1\nterminate called\n")
    assert command().run(raises(failure), []) == 3
    assert capsys.readouterr().err.splitlines() == [
        "korvane_sweep: korvane_bench exited with status 134; the last lines of "
        "its standard error:",
        "  line 1",
        "  terminate called",
    ]


def bin_with(tmp_path, *programs):
    folder = tmp_path / "bin"
    folder.mkdir()
    for name in programs:
        path = folder / name
        path.write_text("#!/bin/sh\n")
        path.chmod(0o755)
    return str(folder)


# installed | --bin given | what the line must say
MISSING = [
    (False, True, "--bin {bin} holds no korvane_bench (it is built only where"),
    (True, True, "--bin {bin} holds no korvane_bench"),
    (False, False, "korvane_bench not found in {bin}: it is built only where"),
]


@pytest.mark.parametrize("installed, given, said", MISSING)
def test_a_missing_program_is_named_with_what_provides_it(
    tmp_path, monkeypatch, installed, given, said
):
    folder = bin_with(tmp_path, "korvane")
    c = command(installed)
    if not given:
        monkeypatch.setattr(cli, "SOURCE_BIN", folder)
    args = c.parse(["out"] + (["--bin", folder] if given else []))
    with pytest.raises(exits.Usage) as e:
        c.need(args, matplotlib=False)
    assert str(e.value).startswith(said.format(bin=folder))
    if installed:
        assert str(e.value) == said.format(bin=folder), "no build to suggest"


def test_an_installed_command_finds_its_programs_on_path(tmp_path, monkeypatch):
    folder = bin_with(tmp_path, "korvane", "korvane_bench")
    monkeypatch.setenv("PATH", f"{tmp_path / 'nothing'}:{folder}")
    args = command(installed=True).parse(["out"])
    assert args.bin == folder


def test_likwid_bench_is_asked_for_only_where_a_run_needs_it(tmp_path, monkeypatch):
    folder = bin_with(tmp_path, "korvane", "korvane_bench")
    monkeypatch.setenv("PATH", str(tmp_path / "nothing"))
    c = command()
    args = c.parse(["out", "--bin", folder])
    c.need(args, matplotlib=False, likwid=False)
    with pytest.raises(exits.Usage) as e:
        c.need(args, matplotlib=False, likwid=True)
    assert str(e.value) == (
        "likwid-bench not found: install the Debian package likwid (or run with "
        "--quick)"
    )
