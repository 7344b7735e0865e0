#!/usr/bin/python3
"""peaks_bench -- the peaks of a 10^7-sample chromatogram (vantor.find_peaks, the tool's peak module)
against reading the same file with the library (vantor.read_chromatogram), and beside the SciPy
reference on the same array (savgol_filter, find_peaks, peak_widths, trapezoid).

    VANTOR_READ_LIBRARY=build/release/bin/libvantor_read.so /usr/bin/python3 bench/peaks_bench.py

Run it with a library built without sanitizers (see the README).  It writes a synthetic run of
Gaussian peaks on a drifting, noisy baseline with the library's writer, then times each step in
turns (median of --repeats) and prints the medians and the ratios; the goal is peaks in at most
twice the time of the read.  --check exits with 1 when that ratio is above --limit.
"""

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from scipy.integrate import trapezoid
from scipy.signal import find_peaks, peak_widths, savgol_filter

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import vantor  # noqa: E402

SAMPLES = 10_000_000


def median_seconds(fns, repeats):
    """The median time of each function, run in turns so that all see the same machine."""
    times = [[] for _ in fns]
    for fn in fns:
        fn()
    for _ in range(repeats):
        for fn, t in zip(fns, times):
            t0 = time.perf_counter()
            fn()
            t.append(time.perf_counter() - t0)
    return [statistics.median(t) for t in times]


def synthetic(n, seed=24):
    """A run at 20 Hz: a peak every 30 s (widths 1.5 to 4 s) on a drifting baseline, noise 20 counts."""
    rng = np.random.default_rng(seed)
    t = np.arange(n) * 0.05
    y = 5000 + 0.01 * t + rng.normal(0, 20, n)
    for t0 in np.arange(30, t[-1] - 30, 30.0):
        s = rng.uniform(1.5, 4)
        i0, i1 = int((t0 - 10 * s) / 0.05), int((t0 + 10 * s) / 0.05)
        y[i0:i1] += rng.uniform(2e3, 2e5) * np.exp(-0.5 * ((t[i0:i1] - t0) / s) ** 2)
    return np.round(y).astype(np.int32)


def scipy_peaks(times, values, smooth, prominence):
    y = savgol_filter(values.astype(np.float64), smooth, 2)
    apexes, props = find_peaks(y, prominence=prominence, width=smooth)
    widths = peak_widths(y, apexes, rel_height=0.5)
    lo, hi = props["left_bases"], props["right_bases"]
    areas = [trapezoid(values[a:b + 1], times[a:b + 1]) for a, b in zip(lo, hi)]
    return apexes, widths, areas


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--samples", type=int, default=SAMPLES)
    ap.add_argument("--check", action="store_true", help="exit with 1 when peaks/read is above --limit")
    ap.add_argument("--limit", type=float, default=2.0)
    a = ap.parse_args()

    values = synthetic(a.samples)
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "bench.chrom"
        vantor.write_chromatogram(path, values, 50)
        c = vantor.read_chromatogram(path, time_unit="s")
        if not np.array_equal(c.values, values):
            print("read_chromatogram does not give back the values written", file=sys.stderr)
            return 2
        table = vantor.find_peaks(c.times, c.values, as_pandas=False)
        used = table.dtype.metadata["parameters"]
        ref = scipy_peaks(c.times, c.values, used["smooth"], used["threshold"] * used["noise"])
        t_read, t_peaks, t_scipy = median_seconds([
            lambda: vantor.read_chromatogram(path, time_unit="s"),
            lambda: vantor.find_peaks(c.times, c.values, as_pandas=False),
            lambda: scipy_peaks(c.times, c.values, used["smooth"], used["threshold"] * used["noise"]),
        ], a.repeats)
    print(f"{a.samples} samples, {len(table)} peaks found (SciPy: {len(ref[0])}), smoothing {used['smooth']} points")
    print(f"read_chromatogram (the library)  {t_read * 1e3:9.1f} ms")
    print(f"find_peaks (vantor)              {t_peaks * 1e3:9.1f} ms   {t_peaks / t_read:5.2f} x the read")
    print(f"SciPy reference                  {t_scipy * 1e3:9.1f} ms   {t_scipy / t_peaks:5.2f} x vantor's peaks")
    if a.check and t_peaks / t_read > a.limit:
        print(f"peaks take {t_peaks / t_read:.2f} x the read, above {a.limit}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
