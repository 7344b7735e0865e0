"""_write -- thin writers over the library's own chromatogram and 3D writers, for making files
to read back (tests, examples)."""

import ctypes

import numpy as np

from . import _capi
from ._capi import lib
from ._codes import IO_BAD_DATA
from ._errors import VantorError, new_status, raise_for

TICKS_PER_TIME_UNIT = 30.0


def _pointer(a):
    return a.ctypes.data_as(ctypes.c_void_p) if a is not None and a.size else None


def _end_time(start_time, interval, end_time, planned):
    """The end time given, or the one that plans that many spectra or time points (at least one)."""
    if end_time is not None:
        return end_time
    return start_time + max((planned or 1) - 1, 0) * interval / TICKS_PER_TIME_UNIT


class _Writer:
    """An open writer; close() (or the end of a with block) completes the file."""

    _close = None

    def __init__(self, path, handle):
        self.path, self._handle = path, handle

    def _check(self, status):
        raise_for(status, self.path)

    def close(self):
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        status = new_status()
        type(self)._close(handle, ctypes.byref(status))
        self._check(status)

    def _open_handle(self):
        if self._handle is None:
            raise VantorError(IO_BAD_DATA, self.path, "the writer is closed")
        return self._handle

    def _put_spectra(self, put, values, headers):
        """Appends spectra (spectra x wavelengths) with one header word each (None: their numbers)."""
        values = np.ascontiguousarray(values, dtype=np.int32).reshape(-1, self.wavelengths.size)
        if headers is not None:
            headers = np.ascontiguousarray(headers, dtype=np.uint32).reshape(-1)
            if headers.size != values.shape[0]:
                raise ValueError("give one header word per spectrum")
        status = new_status()
        put(self._open_handle(), _pointer(headers), _pointer(values), values.shape[0], ctypes.byref(status))
        self._check(status)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class ChromatogramWriter(_Writer):
    """open_chrmt_write / put_chrmt_dt / close_chrmt_write."""

    _close = staticmethod(lib.vantor_chrom_writer_close)

    def __init__(self, path, period):
        status = new_status()
        handle = lib.vantor_chrom_writer_open(_capi.encode_path(path), int(period), ctypes.byref(status))
        raise_for(status, path)
        super().__init__(path, handle)

    def put(self, values, markers=None):
        values = np.ascontiguousarray(values, dtype=np.int32).reshape(-1)
        if markers is not None:
            markers = np.ascontiguousarray(markers, dtype=np.uint8).reshape(-1)
            if markers.size != values.size:
                raise ValueError("give one marker per value")
        status = new_status()
        lib.vantor_chrom_writer_put(self._open_handle(), _pointer(values), _pointer(markers), values.size,
                                    ctypes.byref(status))
        self._check(status)


class Spectra3DWriter(_Writer):
    """open_q5_3d_write / put_q5_3d / close_q5_3d_write.  interval is in ticks (a thirtieth of the
    time unit); start_time and end_time (the planned last spectrum) in the time unit."""

    _close = staticmethod(lib.vantor_3d_writer_close)

    def __init__(self, path, wavelengths, interval, start_time=0.0, end_time=None, planned=None):
        self.wavelengths = np.ascontiguousarray(wavelengths, dtype=np.uint16).reshape(-1)
        end_time = _end_time(start_time, interval, end_time, planned)
        status = new_status()
        n = ctypes.c_int32()
        handle = lib.vantor_3d_writer_open(_capi.encode_path(path), interval, start_time, end_time,
                                           _pointer(self.wavelengths), self.wavelengths.size, ctypes.byref(n),
                                           ctypes.byref(status))
        raise_for(status, path)
        super().__init__(path, handle)
        self.planned = n.value

    def put(self, values, headers=None):
        """Appends spectra: values of shape (spectra, wavelengths) (or one spectrum), headers one word each
        (default: the spectrum's number)."""
        self._put_spectra(lib.vantor_3d_writer_put, values, headers)


class MultichannelWriter(_Writer):
    """open_q5_mc_write / put_q5_mc_chrmt / put_q5_mc_spec / close_q5_mc_write.  Timing as
    Spectra3DWriter's, planned in time points; channel_ids name the channels (at most 8)."""

    _close = staticmethod(lib.vantor_mc_writer_close)

    def __init__(self, path, channel_ids, wavelengths, interval, start_time=0.0, end_time=None, planned=None):
        self.channel_ids = np.ascontiguousarray(channel_ids, dtype=np.uint32).reshape(-1)
        self.wavelengths = np.ascontiguousarray(wavelengths, dtype=np.uint16).reshape(-1)
        end_time = _end_time(start_time, interval, end_time, planned)
        status = new_status()
        n = ctypes.c_int32()
        handle = lib.vantor_mc_writer_open(_capi.encode_path(path), interval, start_time, end_time,
                                           _pointer(self.channel_ids), self.channel_ids.size,
                                           _pointer(self.wavelengths), self.wavelengths.size, ctypes.byref(n),
                                           ctypes.byref(status))
        raise_for(status, path)
        super().__init__(path, handle)
        self.planned = n.value

    def put_points(self, values):
        """Takes time points: values of shape (time points, channels)."""
        values = np.ascontiguousarray(values, dtype=np.int32).reshape(-1, self.channel_ids.size)
        status = new_status()
        lib.vantor_mc_writer_put_points(self._open_handle(), _pointer(values), values.shape[0], ctypes.byref(status))
        self._check(status)

    def put_spectra(self, values, headers):
        """Appends spectra (spectra x wavelengths); headers: their times in ticks, rising."""
        if headers is None:
            raise ValueError("give the header word (the time in ticks) of each spectrum")
        self._put_spectra(lib.vantor_mc_writer_put_spectra, values, headers)


def write_chromatogram(path, values, period, markers=None):
    """Records values (and markers) as a chromatogram file with the given stored sample period."""
    with ChromatogramWriter(path, period) as w:
        w.put(values, markers)


def write_3d(path, values, wavelengths, interval, start_time=0.0, headers=None):
    """Records the spectra in values (spectra x wavelengths) as a 3D data file."""
    values = np.asarray(values)
    with Spectra3DWriter(path, wavelengths, interval, start_time, planned=values.shape[0]) as w:
        w.put(values, headers)


def write_multichannel(path, channels, channel_ids, interval, start_time=0.0, spectra=None, spectrum_headers=None,
                       wavelengths=()):
    """Records channels (channels x time points) and spectra (spectra x wavelengths, headers their
    times in ticks) as a multichannel data file."""
    channels = np.asarray(channels, dtype=np.int32).reshape(len(channel_ids), -1)
    with MultichannelWriter(path, channel_ids, wavelengths, interval, start_time, planned=channels.shape[1]) as w:
        w.put_points(channels.T)
        if spectra is not None:
            w.put_spectra(spectra, spectrum_headers)
