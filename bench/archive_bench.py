#!/usr/bin/python3
"""archive_bench -- converting 1000 small files with vantor.archive on a local Dask cluster of 1, 2,
4 and 8 worker processes, beside `vantor convert --jobs` with the same counts: the engine's overhead
per file.

    /usr/bin/python3 bench/archive_bench.py [--vantor build/release/bin/vantor] [--files 1000]

Run it with a build without sanitizers (VANTOR_READ_LIBRARY=build/release/bin/libvantor_read.so,
see the README).  The cluster is started before the clock starts and stopped after it stops: the
figures are the conversion alone, from the listing to the manifest.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))
import vantor  # noqa: E402
import vantor.archive  # noqa: E402


def make_archive(d, count):
    rng = np.random.default_rng(2)
    d.mkdir(parents=True)
    for i in range(count):
        if i % 4 == 3:
            vantor.write_3d(d / f"{i:04d}.r3", rng.integers(-500, 500, (40, 16)), np.arange(240, 256), 3.0)
        else:
            vantor.write_chromatogram(d / f"{i:04d}.chr", np.cumsum(rng.integers(-20, 20, 1200)), 200)


def main():
    from distributed import Client, LocalCluster
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--vantor", default=str(ROOT / "build/release/bin/vantor"))
    p.add_argument("--files", type=int, default=1000)
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--per-task", type=int, default=vantor.archive.PER_TASK, help="files per Dask task")
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="archive-bench-") as t:
        work = Path(t)
        src = work / "archive"
        make_archive(src, a.files)
        print(f"{a.files} files, {a.per_task} per Dask task; times are medians of {a.repeats} runs")
        for n in (1, 2, 4, 8):
            conv = []
            for r in range(a.repeats):
                out = work / f"convert-{n}-{r}"
                t0 = time.perf_counter()
                subprocess.run([a.vantor, "convert", str(src), "-o", str(out), "--format", "csv", "--jobs", str(n)],
                               check=True, stdout=subprocess.DEVNULL)
                conv.append(time.perf_counter() - t0)
                shutil.rmtree(out)
            cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address=None)
            client = Client(cluster)
            dask = []
            for r in range(a.repeats):
                out = work / f"dask-{n}-{r}"
                t0 = time.perf_counter()
                vantor.archive.convert(client, str(src), str(out), "csv", log=lambda *_: None, per_task=a.per_task)
                dask.append(time.perf_counter() - t0)
                shutil.rmtree(out)
            client.close()
            cluster.close()
            c, d = statistics.median(conv), statistics.median(dask)
            print(f"  {n} workers: vantor convert --jobs {n} {c:7.3f} s ({a.files / c:6.0f} files/s), "
                  f"dask {d:7.3f} s ({a.files / d:6.0f} files/s); ratio {d / c:5.2f}, "
                  f"overhead {(d - c) / a.files * 1e3:6.3f} ms per file")


if __name__ == "__main__":
    main()
