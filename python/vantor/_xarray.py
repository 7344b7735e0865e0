"""_xarray -- the results as xarray objects, labelled as the tool's netCDF-4 export labels them.

A chromatogram is a DataArray "value" over "time" (its markers a coordinate), a 3D file a
DataArray "absorbance" over ("time", "wavelength") with the spectrum header words as a
coordinate, a multichannel file a Dataset of "channel_value" over ("channel", "time") with
"channel_id" as coordinate and "spectrum" over ("spectrum_time", "wavelength"). Each equals the
same variables of xarray.open_dataset of the `.nc` that `vantor export` writes of the file.
"""

import numpy as np


def _xarray():
    try:
        import xarray
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("to_xarray() needs xarray (Debian: python3-xarray)") from e
    return xarray


def _time(times, unit):
    return ("time", np.asarray(times, dtype=np.float64), {"units": unit, "long_name": "time"})


def _wavelength(wavelengths):
    return ("wavelength", np.asarray(wavelengths, dtype=np.uint16), {"units": "nm", "long_name": "wavelength"})


def _counts(long_name):
    return {"units": "count", "long_name": long_name}


def chromatogram(c):
    xr = _xarray()
    return xr.DataArray(
        c.values, dims=("time",), name="value",
        coords={"time": _time(c.times, c.time_unit), "marker": ("time", c.markers, {"long_name": "marker"})},
        attrs={**_counts("detector signal, the stored integers"), "source_file": c.path, "closed": int(c.closed),
               "period": c.period, "period_unit": c.period_unit})


def trace(t):
    xr = _xarray()
    return xr.DataArray(t.values, dims=("time",), name="value", coords={"time": _time(t.times, t.time_unit)},
                        attrs={**_counts(t.label), "wavelength": t.wavelength})


def spectrum(s):
    xr = _xarray()
    return xr.DataArray(s.values, dims=("wavelength",), name="absorbance",
                        coords={"wavelength": _wavelength(s.wavelengths)},
                        attrs={**_counts(f"spectrum {s.index}"), "time": s.time, "time_unit": s.time_unit,
                               "header": s.header})


def spectra_3d(r):
    xr = _xarray()
    return xr.DataArray(
        r.values, dims=("time", "wavelength"), name="absorbance",
        coords={"time": _time(r.times, r.time_unit), "wavelength": _wavelength(r.wavelengths),
                "spectrum_header": ("time", r.headers.astype(np.int32), {"long_name": "spectrum header word"})},
        attrs={**_counts("absorbance, the stored integers"), "source_file": r.path, "closed": int(r.closed),
               "planned_count": r.planned, "time_unit": r.time_unit, "stored_time_unit": r.stored_time_unit})


def multichannel(m):
    xr = _xarray()
    channels = m.channels if m.channels.size else np.zeros((0, m.times.size), dtype=np.int32)
    ds = xr.Dataset(
        {
            "channel_value": (("channel", "time"), channels, _counts("channel signal, the stored integers")),
            "spectrum": (("spectrum_time", "wavelength"), m.spectra.reshape(-1, m.wavelengths.size),
                         _counts("absorbance, the stored integers")),
            "spectrum_header": ("spectrum_time", m.spectrum_headers.astype(np.uint32),
                                {"long_name": "spectrum header word (its time in ticks)"}),
        },
        coords={
            "time": _time(m.times, m.time_unit),
            "channel_id": ("channel", m.channel_ids.astype(np.uint32), {"long_name": "channel identifier"}),
            "spectrum_time": ("spectrum_time", m.spectrum_times, {"units": m.time_unit, "long_name": "spectrum time"}),
            "wavelength": _wavelength(m.wavelengths),
        },
        attrs={"source_file": m.path, "closed": int(m.closed), "time_unit": m.time_unit},
    )
    return ds
