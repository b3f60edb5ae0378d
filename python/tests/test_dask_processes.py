"""The Dask example on a real distributed scheduler: `dask scheduler` and two `dask worker` processes on localhost.

The processes are started by the test on free ports (the scheduler picks its own and writes its
address into a scheduler file), run the example's conversion and check of a manifest of CCITT
charts, and are stopped on every path, the test's failures too: each runs in a session of its
own, which is ended and then found empty (and should the test be killed, the scheduler ends once
idle, the workers once it is gone).
"""
import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import distributed
import PIL.Image
import pytest

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "convert_manifest.py"
CHARTS = Path(os.environ.get("JBIGKIT_TESTDATA", "/usr/share/jbigkit-testdata"))
START_SECONDS = 60
RUN_SECONDS = 180
# Should the test itself be killed, leaving no finally to run: the scheduler ends once idle this
# long, and a worker once it has lost the scheduler for START_SECONDS.
IDLE_SECONDS = 600


def dask_command(*arguments):
    """The `dask` command, run by the Python of the tests (so that its workers import the abic under test)."""
    dask = shutil.which("dask")
    if dask is None:
        pytest.fail("the dask command is needed (Debian's python3-distributed)")
    return [sys.executable, dask, *arguments]


def stop(process):
    """Ends the process and its session, SIGTERM then SIGKILL, and waits for it."""
    for signal_number, seconds in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
        try:
            os.killpg(process.pid, signal_number)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=seconds)
            break
        except subprocess.TimeoutExpired:
            continue
    process.wait(timeout=10)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:  # the session's other processes, if any, end too
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    os.killpg(process.pid, signal.SIGKILL)


def session_ended(process):
    try:
        os.killpg(process.pid, 0)
    except ProcessLookupError:
        return process.poll() is not None
    return False


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    """The address of a scheduler with two workers of one thread each, all three processes of this test."""
    folder = tmp_path_factory.mktemp("dask")
    scheduler_file = folder / "scheduler.json"
    processes = []

    def start(name, *arguments):
        log = open(folder / f"{name}.log", "w")
        processes.append(subprocess.Popen(
            dask_command(*arguments), stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True, cwd=folder,
        ))
        log.close()

    try:
        start("scheduler", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--no-show",
              "--scheduler-file", str(scheduler_file), "--idle-timeout", str(IDLE_SECONDS))
        deadline = time.monotonic() + START_SECONDS
        while not scheduler_file.exists() or not scheduler_file.read_text().strip():
            assert processes[0].poll() is None, (folder / "scheduler.log").read_text()
            assert time.monotonic() < deadline, "the scheduler wrote no scheduler file"
            time.sleep(0.2)
        time.sleep(0.2)  # the file is written whole before the scheduler serves
        address = json.loads(scheduler_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for index in (1, 2):
            start(f"worker{index}", "worker", "--scheduler-file", str(scheduler_file), "--host", "127.0.0.1",
                  "--nthreads", "1", "--no-nanny", "--no-dashboard", "--name", f"worker{index}",
                  "--death-timeout", str(START_SECONDS),
                  "--local-directory", str(folder / f"worker{index}"))
        with distributed.Client(address, timeout=START_SECONDS) as client:
            client.wait_for_workers(2, timeout=START_SECONDS)
            assert len(client.scheduler_info()["workers"]) == 2
        yield address
    finally:
        for process in reversed(processes):
            stop(process)
        assert all(session_ended(process) for process in processes), "a Dask process outlived the test"


def run_example(*arguments):
    """The example run as a script, as its README shows it, within a timeout."""
    return subprocess.run([sys.executable, str(EXAMPLE), *arguments], capture_output=True, text=True,
                          timeout=RUN_SECONDS, stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def charts(program, tmp_path_factory):
    """CCITT charts as PBM (jbgtopbm) and as the program's ABIC streams, with their sizes."""
    folder = tmp_path_factory.mktemp("charts")
    sizes = {}
    for name in ("ccitt1", "ccitt2", "ccitt3", "ccitt4"):
        subprocess.run(["jbgtopbm", str(CHARTS / f"{name}.jbg"), str(folder / f"{name}.pbm")], check=True, timeout=60)
        subprocess.run([program, "encode", "-q", str(folder / f"{name}.pbm"), str(folder / f"{name}.abic")],
                       check=True, timeout=60)
        sizes[name] = PIL.Image.open(folder / f"{name}.pbm").size
    return folder, sizes


def test_the_example_converts_on_a_real_scheduler(scheduler, charts, tmp_path):
    folder, sizes = charts
    (tmp_path / "pages.csv").write_text("path\n" + "".join(f"{folder}/{name}.pbm\n" for name in sizes))
    done = run_example(str(tmp_path / "pages.csv"), "--out-dir", str(tmp_path / "out"), "--scheduler", scheduler)
    assert done.returncode == 0, done.stderr
    for name in sizes:
        assert (tmp_path / "out" / f"{name}.abic").read_bytes() == (folder / f"{name}.abic").read_bytes()


def test_the_example_checks_a_manifest_as_the_program_does(scheduler, charts, program, tmp_path):
    folder, sizes = charts
    streams = {name: (folder / f"{name}.abic").read_bytes() for name in sizes}
    rows = []  # (file, bytes or None for none, width, height, depth)
    for name, (width, height) in sizes.items():
        rows.append((f"{name}.abic", streams[name], width, height, ""))
    width, height = sizes["ccitt1"]
    rows += [
        ("padded.abic", streams["ccitt1"] + bytes(512), width, height, "1"),
        ("cut.abic", streams["ccitt2"][: len(streams["ccitt2"]) // 3], width, height, "1"),
        ("wrong-size.abic", streams["ccitt3"], width, height + 8, "1"),
        # (a quarter of the height at depth 4 would be exact: the same plane lines)
        ("wrong-depth.abic", streams["ccitt4"], width, height, "4"),
        ("damaged.abic", streams["ccitt1"][:900] + b"\xff\xc0" + streams["ccitt1"][902:], width, height, "1"),
        ("chart.pdf", None, width, height, "1"),
        ("chart.jbg", (CHARTS / "ccitt1.jbg").read_bytes(), width, height, "1"),
        ("missing.abic", None, width, height, "1"),
        ("bad-depth.abic", streams["ccitt1"], width, height, "2"),
    ]
    for file, data, *_ in rows:
        if data is not None:
            (tmp_path / file).write_bytes(data)
    PIL.Image.open(folder / "ccitt1.pbm").save(tmp_path / "chart.pdf")
    with open(tmp_path / "streams.csv", "w") as manifest:
        manifest.write("path,width,height,depth\n")
        manifest.writelines(f"{file},{w},{h},{d}\n" for file, _, w, h, d in rows)

    done = run_example(str(tmp_path / "streams.csv"), "--check", "--report", str(tmp_path / "ours.csv"),
                       "--scheduler", scheduler)
    assert done.returncode == 1, done.stderr  # not every stream is exact
    assert f"{len(sizes) + 1} of {len(rows)} streams exact" in done.stderr
    program_run = subprocess.run([program, "check", "-q", "-j", "2", "-o", str(tmp_path / "program.csv"),
                                  str(tmp_path / "streams.csv")], capture_output=True, text=True, timeout=RUN_SECONDS)
    assert program_run.returncode == 1, program_run.stderr

    def read(path):
        with open(path, newline="") as file:
            return {row["path"]: row for row in csv.DictReader(file)}

    ours, theirs = read(tmp_path / "ours.csv"), read(tmp_path / "program.csv")
    assert list(ours) == [file for file, *_ in rows] == list(theirs)
    for file in ours:
        assert ours[file]["verdict"] == theirs[file]["verdict"], (file, ours[file], theirs[file])
        assert ours[file]["sha256"] == theirs[file]["sha256"], file
    expected = {
        "padded.abic": "exact-with-bytes-after", "cut.abic": "not-this-image", "wrong-size.abic": "not-this-image",
        "wrong-depth.abic": "not-this-image", "damaged.abic": "not-abic", "chart.pdf": "not-abic",
        "chart.jbg": "not-abic", "missing.abic": "missing", "bad-depth.abic": "bad-row",
    }
    assert {file: ours[file]["verdict"] for file in expected} == expected
    assert all(ours[f"{name}.abic"]["verdict"] == "exact" for name in sizes)
    assert ours["chart.pdf"]["reason"] == theirs["chart.pdf"]["reason"] == "this is a PDF document, not an ABIC stream"
