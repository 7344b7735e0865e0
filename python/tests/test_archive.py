"""vantor.export, catalogue records, and vantor.archive on a Dask cluster of separate processes."""

import json
import os
import signal
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import vantor
from conftest import cut, expect_error

PYTHON = sys.executable
# The tool carries its own sanitizer runtime, if any: not the one preloaded for Python.
TOOL_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def tool():
    exe = os.environ.get("VANTOR_EXE")
    if not exe or not os.path.exists(exe):
        pytest.skip("VANTOR_EXE does not name the vantor tool")
    return exe


def test_export_writes_what_vantor_export_writes(demo_dir, tmp_path):
    exe = tool()
    cases = [  # (input, output name, format, keyword arguments, the tool's options)
        ("lc_run.r3", "band.csv", None, {"band": (250, 260)}, ["--band", "250:260"]),
        ("lc_run.r3", "at254.cdf", "cdf", {"wavelength": 254}, ["--wavelength", "254", "--format", "cdf"]),
        ("lc_run.chrom", "trace.json", None, {"axis_unit": "s"}, ["--axis-unit", "s"]),
        ("lc_run.rm", "ch2.csv", "csv", {"channel": 2}, ["--channel", "2"]),
    ]
    for name, out, fmt, kw, opts in cases:
        ours, theirs = tmp_path / ("py-" + out), tmp_path / ("tool-" + out)
        assert vantor.export(demo_dir / name, ours, fmt, **kw) == os.fspath(ours)
        subprocess.run([exe, "export", str(demo_dir / name), "-o", str(theirs)] + opts, check=True, env=TOOL_ENV,
                       stdout=subprocess.DEVNULL)
        if out.endswith(".cdf"):  # netCDF carries its own name for the file
            assert ours.stat().st_size == theirs.stat().st_size
        else:
            assert ours.read_bytes() == theirs.read_bytes(), out


def test_export_refuses_with_the_tools_message(demo_dir, tmp_path):
    out = tmp_path / "x.csv"
    vantor.export(demo_dir / "lc_run.chrom", out)
    e = expect_error(3, vantor.export, demo_dir / "lc_run.chrom", out)  # exists: IO_FILE_ERROR
    assert "exists already" in e.what
    vantor.export(demo_dir / "lc_run.chrom", out, force=True)
    e = expect_error(24, lambda: vantor.export(demo_dir / "lc_run.r3", tmp_path / "y.csv", spectrum=100000))
    assert "spectrum 100000 does not exist" in e.what
    assert not (tmp_path / "y.csv").exists()
    expect_error(8, vantor.export, demo_dir / "lc_run.chrom", tmp_path / "z.what")
    expect_error(7, vantor.export, tmp_path / "missing.chrom", tmp_path / "z.csv")


def test_catalogue_record_says_what_index_stores(demo_dir, tmp_path):
    whole = vantor.catalogue_record(demo_dir / "lc_run.r3")
    assert whole["kind"] == "R3" and whole["verdict"] == "whole" and whole["error"] is None
    assert len(whole["sha256"]) == 64
    assert whole["acquisition"]["spectra"] > 0 and whole["acquisition"]["duration_s"] > 0
    size = (demo_dir / "lc_run.chrom").stat().st_size
    damaged = vantor.catalogue_record(cut(demo_dir / "lc_run.chrom", size - 100, tmp_path / "cut.chrom"))
    assert damaged["verdict"] == "damaged" and damaged["damaged"], damaged
    assert damaged["error"]["name"] == "IO_BAD_FORMAT"
    gone = vantor.catalogue_record(tmp_path / "missing")
    assert gone["verdict"] == "unreadable" and gone["error"]["name"] == "IO_NOT_FOUND" and gone["sha256"] is None


# --- a Dask cluster of separate processes on 127.0.0.1 ---------------------------------------

FILES = 300
LONG = "run folder of the stability study, column 7, gradient B " + "x" * 80  # long output lines


def make_archive(root):
    """FILES small files: chromatograms and 3D runs, a damaged one and a file of no known kind; and a
    link that leads nowhere."""
    d = root / LONG
    d.mkdir(parents=True)
    rng = np.random.default_rng(7)
    for i in range(FILES - 2):
        if i % 3 == 2:
            vantor.write_3d(d / f"r{i:03d}.r3", rng.integers(-500, 500, (4, 3)), [250, 254, 258], 3.0)
        else:
            vantor.write_chromatogram(d / f"c{i:03d}.chr", rng.integers(-1000, 1000, 40 + i), 200)
    whole = (d / "c000.chr").read_bytes()
    (d / "damaged.chr").write_bytes(whole[:len(whole) - 30])
    (d / "readme.txt").write_text("not a run\n")
    (d / "lost.chr").symlink_to(d / "nowhere.chr")  # unreadable: a row (an entry) with its failure


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    make_archive(root)
    return root


class Processes:
    """Processes a test starts, each stopped at the end (terminate, then kill)."""

    def __init__(self):
        self.started = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.started.append(p)
        return p

    def stop_all(self):
        for p in self.started:
            if p.poll() is None:
                p.terminate()
        deadline = time.monotonic() + 10
        for p in self.started:
            try:
                p.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A scheduler and three workers (no nanny: a killed worker stays dead), on 127.0.0.1, for the
    tests of this module; every process is stopped at its end."""
    tmp_path = tmp_path_factory.mktemp("cluster")
    distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
    procs = Processes()
    try:
        sched_file = tmp_path / "scheduler.json"
        procs.start([PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                     "--no-dashboard", "--scheduler-file", str(sched_file)],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not sched_file.exists() or not sched_file.read_text().strip():
            if time.monotonic() > deadline or procs.started[0].poll() is not None:
                pytest.skip("the Dask scheduler did not start on 127.0.0.1")
            time.sleep(0.05)
        address = json.loads(sched_file.read_text())["address"]
        workers = [procs.start([PYTHON, "-m", "distributed.cli.dask_worker", address, "--no-nanny",
                                "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1",
                                "--local-directory", str(tmp_path / "dask"), "--name", f"w{k}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for k in range(3)]
        with distributed.Client(address, timeout="30s") as c:
            c.wait_for_workers(3, timeout=60)
        yield address, workers, procs
    finally:
        procs.stop_all()


def test_convert_on_a_cluster_survives_a_killed_worker(tmp_path, cluster, archive):
    import distributed
    exe = tool()
    address, workers, procs = cluster
    root, out, ref = archive, tmp_path / "out", tmp_path / "ref"
    driver = procs.start([PYTHON, "-m", "vantor.archive", "--scheduler", address, "convert", str(root), "-o",
                          str(out), "--format", "csv"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Its lines (some 300 bytes each) fill the pipe long before the end: it waits for the test
    # while the workers hold results it has not collected.
    lines = [driver.stdout.readline() for _ in range(FILES // 4)]
    assert all(lines) and driver.poll() is None, "the conversion ended before the kill"
    # The worker that holds the most results the driver has not collected: they are lost with it
    # and must be computed again elsewhere.
    with distributed.Client(address, timeout="30s") as c:
        held = c.has_what()
        names = {a: w["name"] for a, w in c.scheduler_info()["workers"].items()}
    address_of_victim = max(held, key=lambda a: len(held[a]))
    assert held[address_of_victim], "no worker holds results at the kill"
    victim = workers[int(str(names[address_of_victim])[1:])]
    victim.send_signal(signal.SIGKILL)
    victim.wait(timeout=10)
    rest, err = driver.communicate(timeout=120)
    assert driver.returncode == 1, err  # the damaged file fails, as with vantor convert
    assert f"{FILES - 2} converted, 1 not data files, 0 skipped, 2 failed" in rest, rest[-400:] + err[-2000:]

    manifest = json.loads((out / "manifest.json").read_text())
    entries = manifest["files"]
    expected = sorted(f"{LONG}/{f.name}" for f in (root / LONG).iterdir())
    assert [e["path"] for e in entries] == expected  # every file once, in name order, relative to ROOT
    by_name = {Path(e["path"]).name: e for e in entries}
    assert by_name["damaged.chr"]["status"] == "failed" and by_name["damaged.chr"]["result"]["code"] == 2
    assert by_name["readme.txt"]["status"] == "not a data file"
    assert by_name["lost.chr"]["status"] == "failed" and by_name["lost.chr"]["result"]["name"] == "IO_NOT_FOUND"
    subprocess.run([exe, "convert", str(root), "-o", str(ref), "--format", "csv", "--jobs", "2"], env=TOOL_ENV,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Both write their manifests beside the outputs (vantor convert a CSV one too) ...
    manifests = {"manifest.json", "manifest.csv"}
    written = sorted(p.relative_to(out) for p in out.rglob("*") if p.is_file() and p.name not in manifests)
    assert written == sorted(p.relative_to(ref) for p in ref.rglob("*") if p.is_file() and p.name not in manifests)
    for e in entries:
        for o in e["outputs"]:
            produced = out / o["path"]
            assert produced.read_bytes() == (ref / o["path"]).read_bytes(), produced
            assert o["size"] == produced.stat().st_size and len(o["sha256"]) == 64
    # ... with the same rows, field for field, and the same counts.
    theirs = json.loads((ref / "manifest.json").read_text())
    assert manifest["counts"] == theirs["counts"]
    assert {k for e in entries for k in e} == {k for e in theirs["files"] for k in e}
    assert entries == theirs["files"]
    # Run again without --force: every output that exists is refused, as vantor convert refuses it (exit 2).
    again = subprocess.run([PYTHON, "-m", "vantor.archive", "--scheduler", address, "-q", "convert", str(root), "-o",
                            str(out), "--format", "csv"], capture_output=True, text=True, timeout=120)
    assert again.returncode == 1, again.stderr  # the damaged file still fails
    rows = json.loads((out / "manifest.json").read_text())["files"]
    refused = [e for e in rows if e["status"] == "skipped"]
    assert len(refused) == FILES - 2 and all("exists already" in e["reason"] for e in refused), rows[:2]


def test_index_on_a_cluster_writes_the_catalogue_of_vantor_index(tmp_path, cluster, archive):
    exe = tool()
    address, _, procs = cluster
    root = archive
    ours, theirs = tmp_path / "dask.sqlite", tmp_path / "tool.sqlite"
    r = subprocess.run([PYTHON, "-m", "vantor.archive", "--scheduler", address, "-q", "index", str(root), "-o",
                        str(ours)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert f"{FILES + 1} files: {FILES + 1} read, 0 unchanged, 0 removed" in r.stdout
    subprocess.run([exe, "index", "-q", str(root), "-o", str(theirs)], check=True, env=TOOL_ENV,
                   stdout=subprocess.DEVNULL)
    query = ("SELECT f.id, path, size, mtime_ns, sha256, kind, verdict, created, error_message, a.duration_s, "
             "a.spectra, a.samples, (SELECT count(*) FROM findings WHERE file_id = f.id) "
             "FROM files f LEFT JOIN acquisitions a ON a.file_id = f.id ORDER BY f.id")
    with sqlite3.connect(ours) as a, sqlite3.connect(theirs) as b:
        rows = a.execute(query).fetchall()
        assert len(rows) == FILES + 1 and rows == b.execute(query).fetchall()
        assert a.execute("SELECT verdict FROM files WHERE path LIKE '%damaged.chr'").fetchone() == ("damaged",)
        assert a.execute("SELECT verdict, error_name FROM files WHERE path LIKE '%lost.chr'").fetchone() == (
            "unreadable", "IO_NOT_FOUND")
    # A second run reads again only the unreadable file, and marks the removed one.
    (root / LONG / "readme.txt").unlink()
    r = subprocess.run([PYTHON, "-m", "vantor.archive", "--scheduler", address, "-q", "index", str(root), "-o",
                        str(ours)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert f"{FILES} files: 1 read, {FILES - 1} unchanged, 1 removed" in r.stdout
