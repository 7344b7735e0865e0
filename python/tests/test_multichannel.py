"""Multichannel data files laid out byte by byte as the writer leaves them, read back exactly."""

import numpy as np

import vantor
from conftest import cut, expect_error, multichannel_bytes, snapshot

AXIS = [210, 230, 250, 270]


def layout(closed=True):
    spectra = np.arange(3 * 4, dtype=np.int32).reshape(3, 4) * 100 - 7
    headers = [30, 90, 150]  # their times, in ticks
    channels = np.array([np.arange(10) * 3 - 2**31, np.arange(10) * -5 + 2**31 - 1], dtype=np.int32)
    return multichannel_bytes(AXIS, spectra, headers, [254, 280], channels, interval=3.0, start=1.0,
                              closed=closed), spectra, headers, channels


def test_round_trip(tmp_path):
    data, spectra, headers, channels = layout()
    path = tmp_path / "mc.rm"
    path.write_bytes(data)
    m = vantor.read_multichannel(path)
    assert vantor.kind(path) == "multichannel"
    assert m.closed
    assert m.channels.shape == (2, 10) and m.channels.dtype == np.int32
    np.testing.assert_array_equal(m.channels, channels)
    np.testing.assert_array_equal(m.channel_ids, [254, 280])
    np.testing.assert_array_equal(m.times, 1.0 + np.arange(10) * 3.0 / 30.0)
    np.testing.assert_array_equal(m.spectra, spectra)
    np.testing.assert_array_equal(m.spectrum_headers, headers)
    np.testing.assert_array_equal(m.spectrum_times, np.array(headers) / 30.0)
    np.testing.assert_array_equal(m.wavelengths, AXIS)
    assert m.wavelengths.dtype == np.uint16
    s = vantor.read_multichannel(path, axis_unit="s")
    np.testing.assert_allclose(s.spectrum_times, np.array(headers) * 2.0, rtol=1e-15)


def test_never_closed_gives_its_spectra(tmp_path):
    data, spectra, headers, _ = layout(closed=False)
    path = tmp_path / "live.rm"
    path.write_bytes(data + b"\0" * 7)  # and a record cut off mid-write
    m = vantor.read_multichannel(path)
    assert not m.closed
    assert m.channels.shape == (0, 0) and m.channel_ids.size == 0
    np.testing.assert_array_equal(m.spectra, spectra)
    np.testing.assert_array_equal(m.spectrum_headers, headers)


def test_damaged_files(tmp_path):
    data, *_ = layout()
    path = tmp_path / "mc.rm"
    path.write_bytes(data)
    for what, p, code in [
        ("cut in the directory", cut(path, 40, tmp_path / "a"), 2),
        ("cut in the timing record", cut(path, 400, tmp_path / "b"), 2),
        ("a 3D file's id", tmp_path / "c", 2),
        ("missing", tmp_path / "nothing.rm", 7),
    ]:
        if what == "a 3D file's id":
            p.write_bytes(b"R3" + data[2:])
        expect_error(code, vantor.read_multichannel, p)


def test_written_by_the_library(tmp_path):
    path = tmp_path / "lib.rm"
    channels = np.array([np.arange(20) * 11 - 5, np.arange(20) ** 2, -np.arange(20)], dtype=np.int32)
    spectra = np.arange(5 * 4, dtype=np.int32).reshape(5, 4) - 3
    headers = np.array([0, 6, 12, 18, 24])
    vantor.write_multichannel(path, channels, [11, 22, 254], interval=3.0, start_time=0.5, spectra=spectra,
                              spectrum_headers=headers, wavelengths=AXIS)
    m = vantor.read_multichannel(path)
    assert m.closed
    np.testing.assert_array_equal(m.channels, channels)
    np.testing.assert_array_equal(m.channel_ids, [11, 22, 254])
    np.testing.assert_array_equal(m.times, 0.5 + np.arange(20) * 3.0 / 30.0)
    np.testing.assert_array_equal(m.spectra, spectra)
    np.testing.assert_array_equal(m.spectrum_times, headers / 30.0)
    np.testing.assert_array_equal(m.wavelengths, AXIS)


def test_never_closed_by_the_library(tmp_path):
    path = tmp_path / "live.rm"
    spectra = np.arange(3 * 4, dtype=np.int32).reshape(3, 4) * 9
    with vantor.MultichannelWriter(path, [7, 8], AXIS, interval=3.0, planned=30) as w:
        w.put_points(np.ones((10, 2)))
        w.put_spectra(spectra, [3, 6, 9])
        left = snapshot(path, tmp_path / "left.rm")
    m = vantor.read_multichannel(left)
    assert not m.closed and m.channels.shape == (0, 0)
    np.testing.assert_array_equal(m.spectra, spectra)
    np.testing.assert_array_equal(m.spectrum_headers, [3, 6, 9])
