#!/usr/bin/python3
"""index_bench -- `vantor index` of 10 000 small files and of 200 large ones at --jobs 1 up to every
core, beside sha256sum of the same files (the floor: reading every byte once, one process and as
many processes as jobs).

    /usr/bin/python3 bench/index_bench.py [--vantor build/release/bin/vantor] [--small 10000] [--large 200]

Run it with a build without sanitizers (see the README).  The files are copies of a few templates
written with the library's writers (chromatograms, 3D runs, records, a file of no known kind); the
page cache is warmed by one sha256sum pass before the timings.  Each figure is the median of
--repeats runs into a fresh catalogue; "rerun" is a second run over the unchanged folder (stat only).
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


def templates(d, large):
    """Files to copy: small ones of every common kind, or large 3D runs."""
    rng = np.random.default_rng(1)
    d.mkdir(parents=True, exist_ok=True)
    if large:
        p = d / "big.r3"
        vantor.write_3d(p, rng.integers(-2000, 2000, (2000, 512)), np.arange(200, 712, dtype=np.uint16), 3.0)
        return [p]
    out = []
    for i, n in enumerate((600, 1500, 3000)):
        p = d / f"c{i}.chr"
        vantor.write_chromatogram(p, np.cumsum(rng.integers(-20, 20, n)), 200)
        out.append(p)
    p = d / "s.r3"
    vantor.write_3d(p, rng.integers(-500, 500, (60, 64)), np.arange(220, 284, dtype=np.uint16), 3.0)
    out.append(p)
    (d / "notes.txt").write_text("sample notes\n" * 20)
    out.append(d / "notes.txt")
    return out


def make_archive(d, count, large):
    src = templates(d / "_templates", large)
    for i in range(count):
        sub = d / f"batch{i // 500:03d}"
        sub.mkdir(exist_ok=True)
        t = src[i % len(src)]
        shutil.copyfile(t, sub / f"{i:05d}{t.suffix}")
    shutil.rmtree(d / "_templates")


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t


def sha256sum(d, procs, count):
    per = max(1, min(200, count // (4 * procs)))  # enough batches for every process
    return timed(f"find {str(d)!r} -type f -print0 | xargs -0 -n {per} -P {procs} sha256sum", shell=True)


def bench(label, d, count, vantor_exe, jobs_list, repeats, work):
    total = sum(p.stat().st_size for p in d.rglob("*") if p.is_file())
    print(f"\n{label}: {count} files, {total / 1e6:.1f} MB")
    sha256sum(d, 1, count)  # warm the page cache
    floor1 = statistics.median(sha256sum(d, 1, count) for _ in range(repeats))
    print(f"  sha256sum, 1 process          {floor1:8.3f} s  {count / floor1:9.0f} files/s")
    base = None
    for j in jobs_list:
        runs = []
        for r in range(repeats):
            db = work / f"cat-{label}-{j}-{r}.sqlite"
            runs.append(timed([vantor_exe, "index", "-q", str(d), "-o", str(db), "--jobs", str(j)]))
        t = statistics.median(runs)
        base = base or t
        floor = statistics.median(sha256sum(d, j, count) for _ in range(repeats))
        print(f"  vantor index --jobs {j:<3}       {t:8.3f} s  {count / t:9.0f} files/s  speed-up {base / t:5.2f}"
              f"  ratio to sha256sum -P {j}: {t / floor:5.2f} (sha256sum {floor:.3f} s)")
    rerun = statistics.median(timed([vantor_exe, "index", "-q", str(d), "-o", str(db)]) for _ in range(repeats))
    print(f"  rerun, nothing changed        {rerun:8.3f} s  {count / rerun:9.0f} files/s"
          f"  ratio to sha256sum: {rerun / floor1:5.2f}")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--vantor", default=str(ROOT / "build/release/bin/vantor"))
    p.add_argument("--small", type=int, default=10000)
    p.add_argument("--large", type=int, default=200)
    p.add_argument("--repeats", type=int, default=3)
    a = p.parse_args()
    cores = os.cpu_count() or 1
    jobs = sorted({j for j in (1, 2, 4, 8, 16, 32, cores) if j <= cores})
    with tempfile.TemporaryDirectory(prefix="index-bench-") as t:
        work = Path(t)
        small, large = work / "small", work / "large"
        make_archive(small, a.small, False)
        bench("small", small, a.small, a.vantor, jobs, a.repeats, work)
        shutil.rmtree(small)
        make_archive(large, a.large, True)
        bench("large", large, a.large, a.vantor, jobs, a.repeats, work)


if __name__ == "__main__":
    main()
