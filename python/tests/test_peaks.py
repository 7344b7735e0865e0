"""Peaks of traces against an independent reference: SciPy's find_peaks, peak_widths and trapezoid.

The traces are the demo's runs (a chromatogram, a 3D file at 254 nm, a multichannel channel) and
synthetic ones written with the library's writer.  SciPy smooths with the same documented filter
(a quadratic Savitzky-Golay of the window the table says it used), finds the apexes whose
prominence reaches the threshold, measures widths at half height, and integrates the raw samples
minus the table's baseline over each peak's segment.
"""

import numpy as np
import pytest
from scipy.integrate import trapezoid
from scipy.signal import find_peaks, peak_widths, savgol_filter

import vantor


def scipy_reference(times, values, table):
    """SciPy's apexes (sample indexes) on the same smoothed trace, with the same threshold."""
    used = table.attrs["parameters"]
    y = values.astype(np.float64)
    smooth = savgol_filter(y, used["smooth"], 2, mode="interp") if used["smooth"] >= 3 else y
    period = (times[-1] - times[0]) / (len(times) - 1)
    apexes, props = find_peaks(smooth, prominence=used["threshold"] * used["noise"],
                               width=max(used["min_width"] / period, used["smooth"]))
    return smooth, apexes, props


def check_against_scipy(times, values, table, least=1):
    """The same peaks where they stand alone; areas within 1 %; widths at half height within 1 %."""
    assert len(table) >= least
    smooth, apexes, _ = scipy_reference(times, values, table)
    separated = table[(table["start_edge"] == "B") & (table["end_edge"] == "B")]
    assert len(separated) >= least
    # Every separated peak is one of SciPy's, at the same sample (give or take one), and SciPy finds
    # as many apexes inside it as the table has (a peak skimmed off its tail lies inside it).
    for _, p in separated.iterrows():
        near = apexes[np.abs(apexes - p["apex_index"]) <= 1]
        assert near.size == 1, (p["apex_time"], apexes[np.abs(apexes - p["apex_index"]) < 50])
        within = (table["apex_index"] >= p["start_index"]) & (table["apex_index"] <= p["end_index"])
        inside = apexes[(apexes >= p["start_index"]) & (apexes <= p["end_index"])]
        assert inside.size == within.sum(), (p["apex_time"], inside, table[within]["apex_index"])
        # The area of the segment (with what is skimmed off it): trapezoids of the raw samples minus
        # the baseline over the same segment.
        i0, i1 = int(p["start_index"]), int(p["end_index"])
        t = times[i0:i1 + 1]
        line = np.interp(t, [p["baseline_start_time"], p["baseline_end_time"]],
                         [p["baseline_start_value"], p["baseline_end_value"]])
        area = trapezoid(values[i0:i1 + 1] - line, t)
        assert table[within]["area"].sum() == pytest.approx(area, rel=0.01)
        # The width at half height of the baseline-corrected smoothed segment.
        seg = smooth[i0:i1 + 1] - line
        k = int(p["apex_index"]) - i0
        w, _, _, _ = peak_widths(seg, [k], rel_height=0.5, prominence_data=(np.array([seg[k]]), np.array([0]),
                                                                             np.array([len(seg) - 1])))
        period = (times[-1] - times[0]) / (len(times) - 1)
        assert p["width50"] == pytest.approx(w[0] * period, rel=0.01)


def test_demo_chromatogram(demo_dir):
    c = vantor.read_chromatogram(demo_dir / "lc_run.chrom")
    table = c.peaks()
    # The demo's seven Gaussians, at their retention times (min).
    np.testing.assert_allclose(table["apex_time"], [1.8, 3.1, 3.45, 5.6, 8.2, 10.9, 13.3], atol=0.2 / 60)  # a sample: the apexes against truth are the C++ tests' concern
    check_against_scipy(c.times, c.values, table, least=5)


def test_demo_3d_at_254_nm_and_multichannel_channels(demo_dir):
    trace = vantor.read_3d(demo_dir / "lc_run.r3").chromatogram(254)
    check_against_scipy(trace.times, trace.values, trace.peaks(), least=3)
    m = vantor.read_multichannel(demo_dir / "lc_run.rm")
    for channel in (1, 2):
        check_against_scipy(m.times, m.channels[channel - 1], m.peaks(channel), least=3)
    with pytest.raises(ValueError):
        m.peaks(4)


def gauss(t, t0, h, s):
    return h * np.exp(-0.5 * ((t - t0) / s) ** 2)


@pytest.mark.parametrize("period_ms, noise, seed", [(50, 2.0, 1), (200, 10.0, 2), (1000, 30.0, 3)])
def test_synthetic_traces(tmp_path, period_ms, noise, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(int(1200 * 1000 / period_ms)) * period_ms / 1000.0
    y = 3000 + 1.2 * t + rng.normal(0, noise, t.size)
    for t0, h, s in [(100, 40000, 4), (300, 90000, 6), (520, 15000, 5), (800, 60000, 9), (1050, 25000, 7)]:
        y += gauss(t, t0, h, s)
    path = tmp_path / "s.chrom"
    vantor.write_chromatogram(path, np.round(y).astype(np.int32), period_ms)
    c = vantor.read_chromatogram(path, time_unit="s")
    table = c.peaks()
    assert len(table) == 5
    check_against_scipy(c.times, c.values, table, least=5)
    for (t0, h, s), (_, p) in zip([(100, 40000, 4), (300, 90000, 6), (520, 15000, 5), (800, 60000, 9),
                                   (1050, 25000, 7)], table.iterrows()):
        assert p["area"] == pytest.approx(h * s * np.sqrt(2 * np.pi), rel=0.01)


def test_options_and_the_array_without_pandas(tmp_path):
    t = np.arange(4000) * 0.2
    y = np.round(1000 + gauss(t, 300, 20000, 4) + gauss(t, 500, 100, 4)).astype(np.int32)
    table = vantor.find_peaks(t, y, as_pandas=False)
    assert isinstance(table, np.ndarray) and table.dtype.names[0] == "apex_time"
    assert len(table) == 2 and table["start_edge"][0] == "B"
    assert table.dtype.metadata["parameters"]["noise_estimated"]
    assert vantor.find_peaks(t, y, threshold=400, as_pandas=False).size == 1
    assert vantor.find_peaks(t, y, negative=True, as_pandas=False).size == 0
    frame = vantor.find_peaks(t, y, noise=2.0, smooth=7)
    assert frame.attrs["parameters"]["noise"] == 2.0 and frame.attrs["parameters"]["smooth"] == 7
    assert frame.attrs["baselines"].shape == (2, 4)
    for bad in ({"noise": 0}, {"threshold": -1}, {"smooth": 0}, {"smooth": 6}):
        with pytest.raises(ValueError):
            vantor.find_peaks(t, y, **bad)
    with pytest.raises(ValueError):
        vantor.find_peaks(t, y[:-1])
    assert len(vantor.find_peaks([], [], as_pandas=False)) == 0


def test_the_tools_csv_and_json_read_by_pandas_and_json(demo_dir, tmp_path):
    """vantor peaks -o OUT.csv and --json, read by pandas and by Python's json: the package's table."""
    import json
    import os
    import subprocess

    import pandas as pd

    exe = os.environ["VANTOR_EXE"]
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    chrom = demo_dir / "lc_run.chrom"
    out = tmp_path / "peaks.csv"
    subprocess.run([exe, "peaks", str(chrom), "-o", str(out)], check=True, env=env, stdout=subprocess.DEVNULL)
    printed = subprocess.run([exe, "peaks", str(chrom), "--json"], check=True, env=env, capture_output=True,
                             text=True).stdout
    table = vantor.read_chromatogram(chrom).peaks()
    csv = pd.read_csv(out, comment="#")
    doc = json.loads(printed)
    assert len(csv) == len(doc["peaks"]) == len(table) == 7
    for column in ("apex_time", "area", "height", "width50", "start_time", "end_time"):
        np.testing.assert_allclose(csv[column], table[column], rtol=1e-9)
        np.testing.assert_allclose([p[column] for p in doc["peaks"]], table[column], rtol=1e-12)
    assert list(csv["start_edge"]) == list(table["start_edge"])
    assert doc["parameters"]["smooth"] == table.attrs["parameters"]["smooth"]
