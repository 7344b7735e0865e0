#!/usr/bin/python3
"""python_read_bench -- reading a 3D file of 2000 spectra x 512 wavelengths into a NumPy array
with vantor.read_3d, against numpy.load of the same values from a .npy file.

    VANTOR_READ_LIBRARY=build/release/bin/libvantor_read.so /usr/bin/python3 bench/python_read_bench.py

Run it with a library built without sanitizers (see the README).  It writes both files into a
temporary folder, reads each once to warm the page cache, then times repeated reads and prints
the medians and their ratio; the goal is a ratio of at most 2.  --check exits with 1 when the
ratio is above --limit.
"""

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import vantor  # noqa: E402

SPECTRA, WAVELENGTHS = 2000, 512


def median_seconds(fns, repeats):
    """The median time of each function, run in turns so that both see the same machine."""
    times = [[] for _ in fns]
    for fn in fns:
        fn()
    for _ in range(repeats):
        for fn, t in zip(fns, times):
            t0 = time.perf_counter()
            fn()
            t.append(time.perf_counter() - t0)
    return [statistics.median(t) for t in times]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeats", type=int, default=200)
    ap.add_argument("--check", action="store_true", help="exit with 1 when the ratio is above --limit")
    ap.add_argument("--limit", type=float, default=2.0)
    a = ap.parse_args()

    rng = np.random.default_rng(15)
    values = rng.integers(-2**31, 2**31 - 1, size=(SPECTRA, WAVELENGTHS), dtype=np.int32)
    wavelengths = np.arange(190, 190 + WAVELENGTHS, dtype=np.uint16)
    with tempfile.TemporaryDirectory() as d:
        r3, npy = Path(d) / "bench.r3", Path(d) / "bench.npy"
        vantor.write_3d(r3, values, wavelengths, interval=1.0)
        np.save(npy, values)
        got = vantor.read_3d(r3)
        if got.values.shape != values.shape or not np.array_equal(got.values, values):
            print("read_3d does not give back the values written", file=sys.stderr)
            return 2
        t_vantor, t_npy = median_seconds([lambda: vantor.read_3d(r3), lambda: np.load(npy)], a.repeats)
    ratio = t_vantor / t_npy
    print(f"library: {vantor._capi.lib.vantor_path}")
    print(f"{SPECTRA} spectra x {WAVELENGTHS} wavelengths ({values.nbytes / 2**20:.1f} MiB), "
          f"median of {a.repeats} reads")
    print(f"vantor.read_3d  {t_vantor * 1e3:8.2f} ms")
    print(f"numpy.load      {t_npy * 1e3:8.2f} ms")
    print(f"ratio           {ratio:8.2f}  (goal: at most {a.limit:g})")
    return 1 if a.check and ratio > a.limit else 0


if __name__ == "__main__":
    sys.exit(main())
