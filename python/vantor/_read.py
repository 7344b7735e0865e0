"""_read -- the readers: every call goes through libvantor_read.so's reading layer."""

import ctypes
import os
import warnings

import numpy as np

from . import _capi
from ._arrays import Owner, array, record_views, view
from ._capi import lib
from ._errors import NeverClosedWarning, new_status, raise_for
from ._results import Chromatogram, Multichannel, Sections, Spectra3D, Spectrum, Trace, stamp_datetime

DEFAULT_PERIOD_UNIT = "ms"
DEFAULT_TIME_UNIT = "min"
DEFAULT_AXIS_UNIT = "min"


def _unit(name, what):
    if not isinstance(name, str) or not lib.vantor_time_unit_known(name.encode()):
        raise ValueError(f"{what} {name!r} is not a time unit: give 'us', 'ms', 's' or 'min'")
    return name


def _call(read, free, record, path, *args):
    """Runs read(path, *args, &record, &status); raises VantorError on failure, else gives the
    record's Owner, which frees the record when it goes."""
    status = new_status()
    read(_capi.encode_path(path), *args, ctypes.byref(record), ctypes.byref(status))
    owner = Owner(free, record)
    raise_for(status, path)
    return owner


def kind(path):
    """The kind of the file at path, from its first bytes.

    Parameters: path (str or os.PathLike).
    Returns one of "chromatogram", "3d", "multichannel", "method", "calibration", "3d-calibration",
    "sample-table", "spectrum-library", "uv-spectrum", "gpc-method" or "unknown" (no data file).
    Raises VantorError (.code vantor.IO_NOT_FOUND, IO_ACCESS_DENIED, IO_FILE_ERROR, ...) when the file
    cannot be opened or read."""
    name = ctypes.c_char_p()
    status = new_status()
    lib.vantor_read_kind(_capi.encode_path(path), ctypes.byref(name), ctypes.byref(status))
    raise_for(status, path)
    return name.value.decode()


def _never_closed(path, what):
    warnings.warn(f"{os.fspath(path)}: the acquisition was never closed; {what}", NeverClosedWarning, stacklevel=3)


def read_chromatogram(path, period_unit=DEFAULT_PERIOD_UNIT, axis_unit=DEFAULT_AXIS_UNIT, *, time_unit=None):
    """Every sample of a chromatogram file.

    Parameters:
        path         the file.
        period_unit  unit of the stored sample period, which the file does not state: "us", "ms"
                     (default), "s" or "min".
        axis_unit    unit of the returned .times: "s" or "min" (default), or any of the above.
        time_unit    the old name of axis_unit.
    Returns a Chromatogram: .values (int32, the stored integers, unscaled), .markers (uint8),
    .times (float64, i * period in axis_unit), .period (in period_unit), .period_unit, .timestamp
    (datetime of the stored stamp, local time of the recording, or None), .closed (False for a file
    whose writer never closed it: its whole blocks are read, with a NeverClosedWarning);
    .to_pandas(), .to_xarray(), .peaks().
    Raises ValueError for an unknown unit; VantorError for a missing, unreadable, damaged or cut file
    (.code, .name, .meaning, .path, .what say which block, at which byte)."""
    if time_unit is not None:
        warnings.warn("read_chromatogram(time_unit=...) is axis_unit now: the unit of .times", DeprecationWarning,
                      stacklevel=2)
        axis_unit = time_unit
    _unit(period_unit, "period_unit")
    _unit(axis_unit, "axis_unit")
    r = _capi.ChromatogramRecord()
    owner = _call(lib.vantor_read_chromatogram, lib.vantor_free_chromatogram, r, path,
                  period_unit.encode(), axis_unit.encode())
    n = r.count
    return Chromatogram(path=os.fspath(path), values=view(r.values, (n,), np.int32, owner),
                        markers=view(r.markers, (n,), np.uint8, owner), times=view(r.times, (n,), np.float64, owner),
                        period=int(r.period), period_unit=period_unit, axis_unit=axis_unit,
                        timestamp=stamp_datetime(r.stamp), closed=bool(r.closed))


def read_3d(path, time_unit=DEFAULT_TIME_UNIT, axis_unit=None):
    """Every whole spectrum of a 3D (multi-wavelength) data file.

    Parameters:
        path       the file.
        time_unit  unit of the file's stored start and end times (a thirtieth of it is a tick):
                   "ms", "s" or "min" (default).
        axis_unit  unit of the returned times; time_unit unless given.
    Returns a Spectra3D: .values (int32, spectra x wavelengths, the stored integers; a view into the
    records as read, not C-contiguous), .wavelengths (uint16, nm), .times (float64, axis_unit),
    .headers (uint32, each spectrum's header word), .closed, .planned (spectra the timing record
    plans), .interval and .start_time (axis_unit), .timestamp; .chromatogram(nm), .band(a, b) and
    .spectrum_at(time) computed by the library (a wavelength or time outside the file raises
    SelectionError, a ValueError and VantorError, naming the file's range); .to_pandas(), .to_xarray().
    A never-closed acquisition gives its whole spectra and warns (NeverClosedWarning).
    Raises ValueError for an unknown unit; VantorError for a missing, unreadable or damaged file."""
    _unit(time_unit, "time_unit")
    axis_unit = _unit(axis_unit or time_unit, "axis_unit")
    r = _capi.Spectra3DRecord()
    owner = _call(lib.vantor_read_3d, lib.vantor_free_3d, r, path, time_unit.encode(), axis_unit.encode())
    n, w = r.spectrum_count, r.wavelength_count
    values, headers = record_views(r.records, n, w, owner)
    out = Spectra3D(path=os.fspath(path), values=values,
                     wavelengths=array(r.wavelengths, (w,), np.uint16), times=array(r.times, (n,), np.float64),
                     headers=headers, closed=bool(r.closed), planned=int(r.planned),
                     interval=float(r.interval), start_time=float(r.start_time),
                     timestamp=stamp_datetime(r.stamp), time_unit=time_unit, axis_unit=axis_unit,
                     _reads=_LibraryReads)
    if not out.closed and n > out.planned >= 0:
        _never_closed(path, f"{n} whole spectra read, {n - out.planned} of them beyond the {out.planned} its "
                            "timing record plans")
    elif not out.closed:
        _never_closed(path, f"{n} whole spectra read of the {out.planned} its timing record plans")
    return out


def read_multichannel(path, time_unit=DEFAULT_TIME_UNIT, axis_unit=None):
    """The channel chromatograms and the spectra of a multichannel data file.

    Parameters: path, time_unit and axis_unit as read_3d's.
    Returns a Multichannel: .channels (int32, channels x time points), .channel_ids (uint32), .times
    (float64, axis_unit), .spectra (int32, spectra x wavelengths), .spectrum_times (the header words,
    a time in ticks, in axis_unit), .spectrum_headers, .wavelengths (uint16, nm), .closed, .interval,
    .start_time, .timestamp; .peaks(channel), .to_pandas(), .to_xarray().
    A never-closed acquisition holds no channel records (they are written at the close): its spectra
    are read, with a NeverClosedWarning.
    Raises ValueError for an unknown unit; VantorError for a missing, unreadable or damaged file."""
    _unit(time_unit, "time_unit")
    axis_unit = _unit(axis_unit or time_unit, "axis_unit")
    r = _capi.MultichannelRecord()
    owner = _call(lib.vantor_read_multichannel, lib.vantor_free_multichannel, r, path,
                  time_unit.encode(), axis_unit.encode())
    c, t, s, w = r.channel_count, r.time_points, r.spectrum_count, r.wavelength_count
    out = Multichannel(path=os.fspath(path), channels=view(r.channels, (c, t), np.int32, owner),
                        channel_ids=array(r.channel_ids, (c,), np.uint32), times=array(r.times, (t,), np.float64),
                        spectra=view(r.spectra, (s, w), np.int32, owner),
                        spectrum_times=array(r.spectrum_times, (s,), np.float64),
                        spectrum_headers=array(r.spectrum_headers, (s,), np.uint32),
                        wavelengths=array(r.wavelengths, (w,), np.uint16), closed=bool(r.closed),
                        interval=float(r.interval), start_time=float(r.start_time),
                        timestamp=stamp_datetime(r.stamp), time_unit=time_unit, axis_unit=axis_unit)
    if not out.closed:
        _never_closed(path, f"{s} whole spectra read, and no channel records (they were never written)")
    return out


def read_sections(path):
    """The stored sections of a method or tagged record, once the library has loaded the file as
    its kind.

    Parameters: path.
    Returns a Sections dict: tag -> bytes as stored, in file order; .file_id the two id characters;
    .to_pandas().
    Raises VantorError with the library's code for a file it refuses (vantor.IO_BAD_FORMAT, ...)."""
    r = _capi.SectionsRecord()
    owner = _call(lib.vantor_read_sections, lib.vantor_free_sections, r, path)
    out = Sections(r.file_id.decode(errors="replace"), os.fspath(path))
    for i in range(r.count):
        s = r.sections[i]
        tag = s.tag.decode(errors="replace")
        if tag not in out:  # the library finds the first section of a tag
            out[tag] = ctypes.string_at(s.data, s.size) if s.size else b""
    del owner  # the bytes are copies; the record can go
    return out


class _LibraryReads:
    """The 3D reads that the library computes: Spectra3D.chromatogram, .band and .spectrum_at."""

    @staticmethod
    def _trace(read, spectra, *args):
        r = _capi.TraceRecord()
        owner = _call(read, lib.vantor_free_trace, r, spectra.path, *args,
                      spectra.time_unit.encode(), spectra.axis_unit.encode())
        n = r.count
        return Trace(values=view(r.values, (n,), np.int32, owner), times=view(r.times, (n,), np.float64, owner),
                     wavelength=int(r.wavelength), label=r.label.decode(), axis_unit=spectra.axis_unit)

    @staticmethod
    def chromatogram(spectra, nm):
        return _LibraryReads._trace(lib.vantor_read_3d_chromatogram, spectra, float(nm))

    @staticmethod
    def band(spectra, a, b):
        return _LibraryReads._trace(lib.vantor_read_3d_band, spectra, float(a), float(b))

    @staticmethod
    def spectrum_at(spectra, time):
        r = _capi.SpectrumRecord()
        owner = _call(lib.vantor_read_3d_spectrum_at, lib.vantor_free_spectrum, r, spectra.path, float(time),
                      spectra.time_unit.encode(), spectra.axis_unit.encode())
        w = r.count
        return Spectrum(values=view(r.values, (w,), np.int32, owner), wavelengths=array(r.wavelengths, (w,), np.uint16),
                        index=int(r.index), time=float(r.time), header=int(r.header), axis_unit=spectra.axis_unit)
