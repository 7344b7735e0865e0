"""The files of `vantor demo` (recorded with the library's writers): kinds, arrays, sections."""

import struct

import numpy as np

import vantor
from conftest import cut, expect_error, patched


def test_kinds(demo_dir, tmp_path):
    want = {"lc_run.chrom": "chromatogram", "lc_run.r3": "3d", "lc_run.rm": "multichannel",
            "method.met": "method", "calibration.cal": "calibration",
            "samples.tbl": "sample-table", "lc_run.png": "unknown"}
    for name, k in want.items():
        assert vantor.kind(demo_dir / name) == k, name
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert vantor.kind(empty) == "unknown"
    expect_error(7, vantor.kind, tmp_path / "nothing")


def test_demo_run(demo_dir):
    c = vantor.read_chromatogram(demo_dir / "lc_run.chrom")
    assert c.values.shape == (4500,) and c.closed and c.period == 200
    assert c.times[-1] == 4499 * (200 * 1e-3 / 60.0)
    assert c.markers.sum() == 7  # the apex of each peak
    s = vantor.read_3d(demo_dir / "lc_run.r3")
    np.testing.assert_array_equal(s.wavelengths, np.arange(200, 401, 2))
    assert s.values.shape == (s.planned, 101) and s.closed
    np.testing.assert_array_equal(s.headers, np.arange(s.planned))
    # The library's chromatogram at 254 nm is that column of the matrix.
    np.testing.assert_array_equal(s.chromatogram(254).values, s.values[:, 27])


def test_demo_multichannel_and_method(demo_dir):
    m = vantor.read_multichannel(demo_dir / "lc_run.rm")
    assert m.closed and m.channels.shape[0] == 3 and m.channel_ids.size == 3
    assert m.times.size == m.channels.shape[1] and m.spectra.shape[1] == m.wavelengths.size
    assert np.all(np.diff(m.spectrum_times) > 0)
    met = vantor.read_sections(demo_dir / "method.met")
    assert met.file_id == "M0" and {"SEA", "DP1", "CL1", "GES"} <= set(met)


def test_sections_of_records(demo_dir):
    cal = vantor.read_sections(demo_dir / "calibration.cal")
    assert cal.file_id == "dC"
    assert list(cal)[:3] == ["FIX", "IDX", "SEA"]
    assert cal["FIX"][4:12] == b"caffeine"
    assert struct.unpack_from("<H", cal["FIX"], 0)[0] == 3
    tbl = vantor.read_sections(demo_dir / "samples.tbl")
    assert tbl.file_id == "TS" and list(tbl) == ["FIX", "SEA", "TBL", "DCM"]
    assert tbl["DCM"] == b"demo sequence: standards first\0"
    assert tbl["TBL"][:11] == b"std 10 mg/L"


def test_sections_refused(demo_dir, tmp_path):
    cal = demo_dir / "calibration.cal"
    size = cal.stat().st_size
    expect_error(2, vantor.read_sections, demo_dir / "lc_run.r3")      # a data file, not a record
    expect_error(2, vantor.read_sections, demo_dir / "lc_run.chrom")
    expect_error(2, vantor.read_sections, patched(cal, 0, b"dX", tmp_path / "a"))
    # Cut inside its last section (which the library's load takes as it is), and inside the directory.
    e = expect_error(2, vantor.read_sections, cut(cal, size - 5, tmp_path / "b"))
    assert '"HIS"' in e.what
    expect_error(2, vantor.read_sections, cut(cal, 30, tmp_path / "c"))
    expect_error(7, vantor.read_sections, tmp_path / "nothing.cal")
