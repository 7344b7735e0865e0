"""_export -- exports and batch conversions through the vantor tool's own writers (libvantor_read)."""

import ctypes
import json
import os

from . import _capi
from ._capi import Status, lib
from ._errors import new_status, raise_for


class ExportOptions(ctypes.Structure):
    _fields_ = [
        ("period_unit", ctypes.c_char_p), ("time_unit", ctypes.c_char_p), ("axis_unit", ctypes.c_char_p),
        ("has_wavelength", ctypes.c_int32), ("wavelength", ctypes.c_double),
        ("has_band", ctypes.c_int32), ("band_from", ctypes.c_double), ("band_to", ctypes.c_double),
        ("has_channel", ctypes.c_int32), ("channel", ctypes.c_int64),
        ("has_spectrum", ctypes.c_int32), ("spectrum", ctypes.c_int64),
        ("has_time", ctypes.c_int32), ("time", ctypes.c_double),
        ("force", ctypes.c_int32),
    ]


_text = ctypes.POINTER(ctypes.c_char)
_SIGNATURES = {
    "vantor_export": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                       ctypes.POINTER(ExportOptions), ctypes.POINTER(Status)]),
    "vantor_convert_one": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                            ctypes.POINTER(ExportOptions), ctypes.POINTER(_text),
                                            ctypes.POINTER(Status)]),
    "vantor_free_text": (None, [_text]),
}
for _name, (_restype, _argtypes) in _SIGNATURES.items():
    _fn = getattr(lib, _name)
    _fn.restype, _fn.argtypes = _restype, _argtypes


def take_text(pointer):
    """The text a call handed out, freed through the interface."""
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer).decode("utf-8", errors="replace")
    finally:
        lib.vantor_free_text(pointer)


def options(wavelength=None, band=None, channel=None, spectrum=None, time=None, period_unit=None,
            time_unit=None, axis_unit=None, force=False):
    o = ExportOptions()
    o.period_unit = period_unit.encode() if period_unit else None
    o.time_unit = time_unit.encode() if time_unit else None
    o.axis_unit = axis_unit.encode() if axis_unit else None
    if wavelength is not None:
        o.has_wavelength, o.wavelength = 1, float(wavelength)
    if band is not None:
        a, b = band
        o.has_band, o.band_from, o.band_to = 1, float(a), float(b)
    if channel is not None:
        o.has_channel, o.channel = 1, int(channel)
    if spectrum is not None:
        o.has_spectrum, o.spectrum = 1, int(spectrum)
    if time is not None:
        o.has_time, o.time = 1, float(time)
    o.force = 1 if force else 0
    return o


def export(path, out, format=None, *, wavelength=None, band=None, channel=None, spectrum=None, time=None,
           period_unit=None, time_unit=None, axis_unit=None, force=False):
    """Exports the file at path to out as `vantor export` does: format "csv", "cdf" or "json" (None: by
    out's extension); wavelength (nm), band (a, b) or channel pick a trace, spectrum (index) or time one
    spectrum.  Never writes over path, nor over an existing out unless force.  Gives out; raises
    VantorError (with the tool's message) when the export fails."""
    o = options(wavelength, band, channel, spectrum, time, period_unit, time_unit, axis_unit, force)
    status = new_status()
    lib.vantor_export(_capi.encode_path(path), _capi.encode_path(out), format.encode() if format else None,
                      ctypes.byref(o), ctypes.byref(status))
    raise_for(status, path)
    return os.fspath(out)


def convert_one(path, out, format, opts=None):
    """One file of a batch conversion by `vantor convert`'s rules; its manifest entry as a dict (status
    "converted", "skipped" or "failed"; a failure is an entry, not an exception)."""
    status = new_status()
    entry = _text()
    lib.vantor_convert_one(_capi.encode_path(path), _capi.encode_path(out), format.encode(),
                           ctypes.byref(opts if opts is not None else options()), ctypes.byref(entry),
                           ctypes.byref(status))
    text = take_text(entry)
    if text is None:
        raise_for(status, path)
        raise RuntimeError(f"{path}: no manifest entry")
    return json.loads(text)
