"""3D data files: written with the library, read back exactly; chromatograms, bands and spectra by
time computed by the library's reads; never-closed and damaged files."""

import struct
import warnings

import numpy as np
import pytest

import vantor
from conftest import cut, expect_error, patched, snapshot

WAVELENGTHS = np.arange(200, 262, 2, dtype=np.uint16)  # 31 wavelengths
STO_AT = 336  # no extra data: "STO" follows the 112 bytes of "SEA"


def spectra(n, w=WAVELENGTHS.size):
    i, j = np.meshgrid(np.arange(n), np.arange(w), indexing="ij")
    return (i * 1000 + j * 7 - 500 + (2**31 - 40) * ((i + j) % 11 == 0)).astype(np.int32)


@pytest.fixture
def run(tmp_path):
    """A closed file of 50 spectra, 2 ticks apart from 0.5 min; headers 10 i + 3."""
    path = tmp_path / "run.r3"
    values = spectra(50)
    vantor.write_3d(path, values, WAVELENGTHS, interval=2.0, start_time=0.5, headers=np.arange(50) * 10 + 3)
    return path, values


def test_round_trip(run):
    path, values = run
    s = vantor.read_3d(path)
    assert vantor.kind(path) == "3d"
    assert s.values.shape == (50, 31) and s.values.dtype == np.int32
    np.testing.assert_array_equal(s.values, values)
    np.testing.assert_array_equal(s.wavelengths, WAVELENGTHS)
    assert s.wavelengths.dtype == np.uint16
    np.testing.assert_array_equal(s.headers, np.arange(50) * 10 + 3)
    np.testing.assert_array_equal(s.times, 0.5 + np.arange(50) * 2.0 / 30.0)
    assert (s.closed, s.planned, s.interval, s.start_time) == (True, 50, 2.0 / 30.0, 0.5)
    assert s.timestamp is not None


def test_time_units(run):
    path, _ = run
    s = vantor.read_3d(path, time_unit="s", axis_unit="ms")
    np.testing.assert_allclose(s.times, (0.5 + np.arange(50) * 2.0 / 30.0) * 1000.0, rtol=1e-15)
    assert (s.time_unit, s.axis_unit) == ("s", "ms")
    assert s.chromatogram(254).axis_unit == "ms"
    # The spectrum nearest to a time in the axis unit.
    assert s.spectrum_at(s.times[9]).index == 9


def test_chromatogram_through_the_library(run):
    path, values = run
    s = vantor.read_3d(path)
    # Beyond an end by half a step (1 nm) at most: the end wavelength.
    for nm, j in [(254, 27), (200, 0), (253, 26), (199, 0), (261, 30)]:
        t = s.chromatogram(nm)
        np.testing.assert_array_equal(t.values, values[:, j])
        np.testing.assert_array_equal(t.times, s.times)
        assert (t.wavelength, t.label) == (int(WAVELENGTHS[j]), f"{WAVELENGTHS[j]} nm")


def test_band_through_the_library(run):
    path, values = run
    s = vantor.read_3d(path)
    for a, b, lo, hi in [(250, 256, 25, 28), (256, 250, 25, 28), (201, 203, 1, 1), (199, 261, 0, 30)]:
        t = s.band(a, b)
        # The library adds in 32 bits, wrapping.
        want = values[:, lo:hi + 1].astype(np.uint32).sum(axis=1, dtype=np.uint32).astype(np.int32)
        np.testing.assert_array_equal(t.values, want)
        assert t.wavelength == int(WAVELENGTHS[(lo + hi) // 2])
    expect_error(24, s.band, 300, 310)  # IO_NO_DATA: nothing inside


def test_band_needs_side_by_side_wavelengths(tmp_path):
    path = tmp_path / "zigzag.r3"
    vantor.write_3d(path, spectra(4, 4), [200, 300, 210, 220], interval=1.0)
    s = vantor.read_3d(path)
    expect_error(8, s.band, 195, 215)  # 200 and 210 lie apart on the axis
    np.testing.assert_array_equal(s.band(205, 225).values, s.values[:, 2] + s.values[:, 3])


@pytest.mark.parametrize("time, index", [
    (0.5, 0), (0.5 - 0.9 / 30.0, 0), (0.5 + 2 / 30.0, 1), (0.5 + 3 / 30.0, 2), (0.5 + 19 * 2 / 30.0, 19),
    (0.5 + 49 * 2 / 30.0, 49), (0.5 + 49.45 * 2 / 30.0, 49),
])
def test_spectrum_at_through_the_library(run, time, index):
    path, values = run
    sp = vantor.read_3d(path).spectrum_at(time)
    assert sp.index == index
    np.testing.assert_array_equal(sp.values, values[index])
    np.testing.assert_array_equal(sp.wavelengths, WAVELENGTHS)
    assert sp.header == index * 10 + 3
    assert sp.time == pytest.approx(0.5 + index * 2.0 / 30.0)


def test_never_closed_reads_its_complete_spectra(tmp_path):
    path = tmp_path / "live.r3"
    values = spectra(40)
    with vantor.Spectra3DWriter(path, WAVELENGTHS, interval=1.0, planned=40) as w:
        assert w.planned == 40
        w.put(values[:12])
        left = snapshot(path, tmp_path / "left.r3")
        w.put(values[12])
    record = 4 * (WAVELENGTHS.size + 1)
    with open(left, "ab") as f:  # a record cut off mid-write
        f.write(b"\1" * (record // 2))
    s = vantor.read_3d(left)
    assert not s.closed and s.planned == 40
    assert s.values.shape == (12, 31)
    np.testing.assert_array_equal(s.values, values[:12])
    np.testing.assert_array_equal(s.headers, np.arange(12))
    np.testing.assert_array_equal(s.chromatogram(254).values, values[:12, 27])
    assert s.spectrum_at(s.times[-1]).index == 11  # the last spectrum there is
    expect_error(24, s.spectrum_at, 1000.0)  # beyond the spectra it holds
    assert vantor.read_3d(path).closed


@pytest.mark.parametrize("planned, written, tail, n, closed", [
    (5, 8, 0, 8, False),       # never closed after more spectra than planned
    (5, 8, 1, 8, False),       # ... and half a record written when it stopped
    (5, 5, 0, 5, True),        # stopped at its plan: what close would have left
    (5, 3, 0, 3, False),       # fewer than planned
])
def test_never_closed_gives_every_whole_record(tmp_path, planned, written, tail, n, closed):
    path = tmp_path / "live.r3"
    values = spectra(written + 2)
    with vantor.Spectra3DWriter(path, WAVELENGTHS, interval=15.0, start_time=1.0, planned=planned) as w:
        assert w.planned == planned
        w.put(values[:written])
        left = snapshot(path, tmp_path / "left.r3")
        w.put(values[written:])
    with open(left, "ab") as f:
        f.write(b"\7" * (tail * 2 * (WAVELENGTHS.size + 1)))
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        s = vantor.read_3d(left)
    assert (s.values.shape, s.closed, s.planned) == ((n, 31), closed, planned)
    assert bool(said) != closed
    if n > planned:
        assert f"{n} whole spectra read, {n - planned} of them beyond the {planned}" in str(said[0].message)
    np.testing.assert_array_equal(s.values, values[:n])
    np.testing.assert_array_equal(s.headers, np.arange(n))
    np.testing.assert_allclose(s.times, 1.0 + np.arange(n) * 0.5)
    # The C interface's traces and spectra by time take every record too.
    np.testing.assert_array_equal(s.chromatogram(254).values, values[:n, 27])
    np.testing.assert_array_equal(s.band(200, 204).values, values[:n, 0:3].sum(axis=1, dtype=np.int32))
    last = s.spectrum_at(s.times[-1])
    assert last.index == n - 1 and last.time == pytest.approx(s.times[-1])
    np.testing.assert_array_equal(last.values, values[n - 1])
    if n > 7:
        np.testing.assert_array_equal(s.spectrum_at(s.times[7] + 0.01).values, values[7])
    expect_error(24, s.spectrum_at, s.times[-1] + 1.0)  # beyond the spectra it holds
    # A start time no tick count holds places every time on the last record, as the library's reader does.
    odd = vantor.read_3d(patched(left, STO_AT + 24, struct.pack("<ff", 1e34, 1e34), tmp_path / "odd.r3"))
    assert odd.spectrum_at(odd.times[0]).index in range(n)


def test_damaged_files(run, tmp_path):
    path, _ = run
    size = path.stat().st_size
    cases = [
        ("not R3", patched(path, 0, b"RX", tmp_path / "a"), 2),
        ("cut in the directory", cut(path, 30, tmp_path / "b"), 2),
        ("cut in the wavelength axis", cut(path, STO_AT + 32 + 20, tmp_path / "c"), 2),
        ("interval 0", patched(path, STO_AT + 20, struct.pack("<f", 0.0), tmp_path / "d"), 8),
        ("a multichannel id", patched(path, 0, b"RM", tmp_path / "e"), 2),
        ("empty", cut(path, 0, tmp_path / "f"), 2),
        ("missing", tmp_path / "nothing.r3", 7),
    ]
    for what, p, code in cases:
        e = expect_error(code, vantor.read_3d, p)
        assert e.path == str(p), what
    # Cut inside the spectra: the whole records before the cut are what it holds.
    s = vantor.read_3d(cut(path, size - 100, tmp_path / "g"))
    assert s.values.shape == (49, 31) and not s.closed


def test_large_file_matches_the_library_reads(tmp_path):
    # More spectra than the library's cache holds at once (505 at 512 wavelengths).
    path = tmp_path / "big.r3"
    axis = np.arange(190, 190 + 512, dtype=np.uint16)
    values = np.random.default_rng(15).integers(-2**31, 2**31 - 1, size=(1200, 512), dtype=np.int32)
    vantor.write_3d(path, values, axis, interval=1.0)
    s = vantor.read_3d(path)
    np.testing.assert_array_equal(s.values, values)
    np.testing.assert_array_equal(s.chromatogram(500).values, values[:, 310])
    assert s.spectrum_at(s.times[1100]).index == 1100


def test_to_pandas(run):
    path, values = run
    s = vantor.read_3d(path)
    try:
        import pandas  # noqa: F401  (optional)
    except ImportError:
        with pytest.raises(ImportError):
            s.to_pandas()
        return
    df = s.to_pandas()
    assert df.shape == values.shape and list(df.columns) == list(WAVELENGTHS)
    np.testing.assert_array_equal(df.to_numpy(), values)


def test_no_spectra(tmp_path):
    path = tmp_path / "empty.r3"
    with vantor.Spectra3DWriter(path, WAVELENGTHS, interval=2.0, planned=5):
        pass  # closed at once
    s = vantor.read_3d(path)
    assert s.values.shape == (0, 31) and s.headers.shape == (0,) and s.closed
    for read, args in [(s.chromatogram, (254,)), (s.band, (200, 300)), (s.spectrum_at, (0.0,))]:
        expect_error(24, read, *args)  # IO_NO_DATA
