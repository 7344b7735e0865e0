"""Chromatogram files: written with the library, read back exactly; damaged files refused."""

from datetime import datetime, timedelta

import numpy as np
import pytest

import vantor
from conftest import cut, expect_error, patched, snapshot


def signal(n):
    i = np.arange(n)
    # Large steps both ways, as the sample code has to carry them.
    return (100000 * np.sin(i / 17.0) + 3000 * (i % 7) - 2**30 * (i == n // 2)).astype(np.int32)


@pytest.mark.parametrize("n, period, period_unit, axis_unit, dt", [
    (1000, 200, "ms", "min", 200 * 1e-3 / 60.0),
    (300, 5, "s", "s", 5.0),
    (256, 1, "us", "ms", 1e-6 / 1e-3),
    (1, 7, "ms", "ms", 7.0),
])
def test_round_trip(tmp_path, n, period, period_unit, axis_unit, dt):
    values = signal(n)
    markers = (np.arange(n) % 5 == 0).astype(np.uint8)
    path = tmp_path / "c.chrom"
    vantor.write_chromatogram(path, values, period, markers)
    c = vantor.read_chromatogram(path, period_unit=period_unit, axis_unit=axis_unit)
    assert c.values.dtype == np.int32 and c.markers.dtype == np.uint8 and c.times.dtype == np.float64
    np.testing.assert_array_equal(c.values, values)
    np.testing.assert_array_equal(c.markers, markers)
    np.testing.assert_array_equal(c.times, np.arange(n) * dt)
    assert (c.period, c.period_unit, c.axis_unit, c.closed) == (period, period_unit, axis_unit, True)
    assert abs(c.timestamp - datetime.now()) < timedelta(minutes=5)
    assert vantor.kind(path) == "chromatogram"


def test_never_closed_reads_its_whole_blocks(tmp_path):
    values = signal(700)
    path = tmp_path / "live.chrom"
    with vantor.ChromatogramWriter(path, 100) as w:
        w.put(values)
        left = snapshot(path, tmp_path / "left.chrom")
    c = vantor.read_chromatogram(left)
    assert not c.closed
    np.testing.assert_array_equal(c.values, values[:512])  # two whole blocks of 256
    assert vantor.read_chromatogram(path).closed


def test_damaged_files(tmp_path):
    path = tmp_path / "c.chrom"
    vantor.write_chromatogram(path, signal(600), 200)
    size = path.stat().st_size
    cases = [
        ("cut in the last block", cut(path, size - 3, tmp_path / "a"), 2),
        ("cut in the header", cut(path, 10, tmp_path / "b"), 2),
        ("empty", cut(path, 0, tmp_path / "c"), 2),
        ("not 'r'", patched(path, 0, b"x", tmp_path / "d"), 2),
        ("period 0", patched(path, 1, b"\0\0", tmp_path / "e"), 2),
        ("a block length above 1536", patched(path, 23, b"\xff\x7f", tmp_path / "f"), 2),
        ("missing", tmp_path / "nothing.chrom", 7),
    ]
    for what, p, code in cases:
        e = expect_error(code, vantor.read_chromatogram, p)
        assert e.path == str(p), what
        assert e.name == {2: "IO_BAD_FORMAT", 7: "IO_NOT_FOUND"}[code], what
        assert e.meaning and str(p) in str(e), what


def test_units_are_checked(tmp_path):
    path = tmp_path / "c.chrom"
    vantor.write_chromatogram(path, signal(10), 200)
    with pytest.raises(ValueError):
        vantor.read_chromatogram(path, period_unit="hours")
