"""_peaks -- the peaks of a trace, found and integrated by the vantor tool's reading layer.

    table = vantor.read_chromatogram("run.dat").peaks()
    table["area"], table["apex_time"]

A pandas DataFrame when pandas imports, else a NumPy structured array with the same fields.
"""

import ctypes

import numpy as np

from ._capi import Status, layout_differences, lib
from ._errors import raise_for


class PeakOptions(ctypes.Structure):
    _fields_ = [("noise", ctypes.c_double), ("threshold", ctypes.c_double), ("smooth", ctypes.c_int32),
                ("min_width", ctypes.c_double), ("skim_ratio", ctypes.c_double), ("negative", ctypes.c_int32)]


_NUMBERS = ("apex_time", "start_time", "end_time", "height", "area", "width50", "width10", "width5",
            "asymmetry", "tailing", "plates", "resolution", "snr", "baseline_start_time",
            "baseline_start_value", "baseline_end_time", "baseline_end_value")
_INDEXES = ("apex_index", "start_index", "end_index")


class PeakRecord(ctypes.Structure):
    _fields_ = ([(n, ctypes.c_double) for n in _NUMBERS] + [(n, ctypes.c_uint32) for n in _INDEXES]
                + [("start_edge", ctypes.c_char), ("end_edge", ctypes.c_char),
                   ("skimmed", ctypes.c_uint8), ("saturated", ctypes.c_uint8)])


class PeaksRecord(ctypes.Structure):
    _fields_ = [("count", ctypes.c_uint32), ("peaks", ctypes.POINTER(PeakRecord)),
                ("baseline_count", ctypes.c_uint32), ("baselines", ctypes.POINTER(ctypes.c_double)),
                ("used", PeakOptions), ("noise_estimated", ctypes.c_int32), ("owner", ctypes.c_void_p)]


# The records of vantor_read.h these mirror, checked as _capi checks its own.
MIRRORS = {"vantor_peak_options": PeakOptions, "vantor_peak": PeakRecord, "vantor_peaks": PeaksRecord}
_differences = layout_differences(lib, MIRRORS)
if _differences:
    raise ImportError(f"the peak records of this package do not match {lib.vantor_path}: " + "; ".join(_differences))

lib.vantor_find_peaks.restype = ctypes.c_int32
lib.vantor_find_peaks.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(PeakOptions),
                                  ctypes.POINTER(PeaksRecord), ctypes.POINTER(Status)]
lib.vantor_free_peaks.restype = None
lib.vantor_free_peaks.argtypes = [ctypes.POINTER(PeaksRecord)]

# The layout of PeakRecord, for a view of the C array.
_RECORD = np.dtype({"names": [f[0] for f in PeakRecord._fields_],
                    "formats": [{ctypes.c_double: "<f8", ctypes.c_uint32: "<u4", ctypes.c_char: "S1",
                                 ctypes.c_uint8: "u1"}[f[1]] for f in PeakRecord._fields_],
                    "offsets": [getattr(PeakRecord, f[0]).offset for f in PeakRecord._fields_],
                    "itemsize": ctypes.sizeof(PeakRecord)})

DTYPE = np.dtype([(n, np.float64) for n in _NUMBERS] + [(n, np.int64) for n in _INDEXES]
                 + [("start_edge", "U1"), ("end_edge", "U1"), ("skimmed", bool), ("saturated", bool)])


def _options(noise, threshold, smooth, min_width, skim_ratio, negative):
    def positive(x, what):
        if x is not None and not x > 0:
            raise ValueError(f"{what} must be above 0, not {x!r}")
        return x
    if smooth is not None and positive(smooth, "smooth") and int(smooth) % 2 == 0:
        raise ValueError(f"smooth is the points of a window with a middle: an odd number, not {smooth!r}")
    return PeakOptions(noise=positive(noise, "noise") or 0.0, threshold=positive(threshold, "threshold") or 0.0,
                       smooth=int(positive(smooth, "smooth") or 0),
                       min_width=-1.0 if min_width is None else float(min_width),
                       skim_ratio=-1.0 if skim_ratio is None else float(skim_ratio), negative=1 if negative else 0)


def find_peaks(times, values, *, noise=None, threshold=None, smooth=None, min_width=None, skim_ratio=None,
               negative=False, as_pandas=None):
    """The peak table of a trace: times (its time unit) and values (stored counts), one each per sample.

    Unset parameters take the defaults the tool derives from the trace (noise estimated, threshold 5 noise
    levels, smoothing from the peak widths, min width 3 sample periods, skim ratio 0.1).  The parameters as
    applied are in the result's attrs (DataFrame) or metadata (structured array: dtype.metadata); the
    baseline segments (t0, v0, t1, v1) likewise under "baselines".  as_pandas: None (when pandas imports),
    True or False.
    """
    times = np.ascontiguousarray(times, dtype=np.float64)
    values = np.ascontiguousarray(values, dtype=np.int32)
    if times.shape != values.shape or times.ndim != 1:
        raise ValueError(f"times and values must be one-dimensional and alike, not {times.shape} and {values.shape}")
    opts = _options(noise, threshold, smooth, min_width, skim_ratio, negative)
    rec, status = PeaksRecord(), Status()
    lib.vantor_find_peaks(times.ctypes.data, values.ctypes.data, times.size, ctypes.byref(opts), ctypes.byref(rec),
                          ctypes.byref(status))
    try:
        raise_for(status, None)
        table = np.zeros(rec.count, dtype=DTYPE)
        if rec.count:
            # The C records as they lie, field by field into the table.
            raw = np.ctypeslib.as_array(ctypes.cast(rec.peaks, ctypes.POINTER(ctypes.c_uint8)),
                                        shape=(rec.count * ctypes.sizeof(PeakRecord),)).view(_RECORD)
            for n in _NUMBERS + _INDEXES + ("skimmed", "saturated"):
                table[n] = raw[n]
            for n in ("start_edge", "end_edge"):
                table[n] = raw[n].astype("U1")
        baselines = np.ctypeslib.as_array(rec.baselines, shape=(rec.baseline_count * 4,)).reshape(-1, 4).copy() \
            if rec.baseline_count else np.zeros((0, 4))
        used = {"noise": rec.used.noise, "noise_estimated": bool(rec.noise_estimated),
                "threshold": rec.used.threshold, "smooth": rec.used.smooth, "min_width": rec.used.min_width,
                "skim_ratio": rec.used.skim_ratio, "negative": bool(rec.used.negative)}
    finally:
        lib.vantor_free_peaks(ctypes.byref(rec))
    if as_pandas is not False:
        try:
            import pandas as pd
        except ImportError:
            if as_pandas:
                raise
        else:
            frame = pd.DataFrame(table)
            frame.index = pd.RangeIndex(1, len(frame) + 1, name="peak")
            frame.attrs["parameters"] = used
            frame.attrs["baselines"] = baselines
            return frame
    return table.view(np.dtype(DTYPE, metadata={"parameters": used, "baselines": baselines}))
