"""to_xarray() of every kind equals xarray.open_dataset of the tool's netCDF-4 export of the file."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import vantor

xr = pytest.importorskip("xarray", reason="xarray is not installed (Debian: python3-xarray)")
pytest.importorskip("h5netcdf", reason="xarray reads netCDF-4 here through h5netcdf (Debian: python3-h5netcdf)")

VANTOR = os.environ.get("VANTOR_EXE")


def export_nc(path, tmp_path):
    """The `.nc` of path, written by the vantor tool (the reader nobody in this package wrote is xarray)."""
    if not VANTOR:
        pytest.skip("VANTOR_EXE does not name the vantor tool")
    out = tmp_path / (Path(path).name + ".nc")
    subprocess.run([VANTOR, "export", str(path), "-o", str(out)], check=True, capture_output=True)
    return xr.open_dataset(out)


def test_chromatogram(tmp_path):
    path = tmp_path / "run.chrom"
    values = np.array([0, 5, -7, 2**31 - 1, -(2**31) + 1, 300000] + list(range(-600, 600, 3)), dtype=np.int32)
    markers = (np.arange(values.size) % 3).astype(np.uint8)
    vantor.write_chromatogram(path, values, 250, markers)
    got = vantor.read_chromatogram(path).to_xarray()
    with export_nc(path, tmp_path) as ds:
        xr.testing.assert_equal(got, ds.set_coords("marker")["value"])
    np.testing.assert_array_equal(got.values, values)
    np.testing.assert_array_equal(got.marker.values, markers)


def test_3d(tmp_path):
    path = tmp_path / "run.r3"
    wavelengths = np.arange(200, 251, 10)
    values = (np.arange(7)[:, None] * 1000 - np.arange(6)[None, :] * 7).astype(np.int32)
    vantor.write_3d(path, values, wavelengths, interval=15.0, start_time=0.5)
    got = vantor.read_3d(path).to_xarray()
    with export_nc(path, tmp_path) as ds:
        xr.testing.assert_equal(got, ds.set_coords("spectrum_header")["absorbance"])
    assert got.dims == ("time", "wavelength")
    np.testing.assert_array_equal(got.sel(wavelength=220).values, values[:, 2])
    assert got.time.attrs["units"] == "min" and got.wavelength.attrs["units"] == "nm"


def test_multichannel(tmp_path):
    path = tmp_path / "run.rm"
    channels = np.array([np.arange(20) * 11 - 5, np.arange(20) ** 2, -np.arange(20)], dtype=np.int32)
    spectra = (np.arange(5 * 4).reshape(5, 4) - 3).astype(np.int32)
    vantor.write_multichannel(path, channels, [11, 22, 254], interval=3.0, start_time=0.5, spectra=spectra,
                              spectrum_headers=[0, 6, 12, 18, 24], wavelengths=[250, 260, 270, 280])
    got = vantor.read_multichannel(path).to_xarray()
    with export_nc(path, tmp_path) as ds:
        want = ds[["channel_value", "spectrum", "spectrum_header"]]
        xr.testing.assert_equal(got, want)
    np.testing.assert_array_equal(got.channel_value.sel(channel=1).values, channels[1])
    np.testing.assert_array_equal(got.channel_id.values, [11, 22, 254])


def test_demo_files(tmp_path):
    """The demo's runs, written by the tool's demo, through both paths."""
    if not VANTOR:
        pytest.skip("VANTOR_EXE does not name the vantor tool")
    subprocess.run([VANTOR, "demo", str(tmp_path / "demo")], check=True, capture_output=True)
    d = tmp_path / "demo"
    with export_nc(d / "lc_run.chrom", tmp_path) as ds:
        xr.testing.assert_equal(vantor.read_chromatogram(d / "lc_run.chrom").to_xarray(),
                                ds.set_coords("marker")["value"])
    with export_nc(d / "lc_run.r3", tmp_path) as ds:
        xr.testing.assert_equal(vantor.read_3d(d / "lc_run.r3").to_xarray(),
                                ds.set_coords("spectrum_header")["absorbance"])
    with export_nc(d / "lc_run.rm", tmp_path) as ds:
        xr.testing.assert_equal(vantor.read_multichannel(d / "lc_run.rm").to_xarray(),
                                ds[["channel_value", "spectrum", "spectrum_header"]])
